#include "cv_engine/cctv_frame_source.h"

#include <stdexcept>

namespace korvane {

std::unique_ptr<CameraFrameSource> make_capture_engine(const EngineSettings&) {
  throw std::runtime_error("The capture engine is not available in this build");
}

}  // namespace korvane
