#include "cv_engine/cctv_frame_source.h"

#include <atomic>

#include "camera_pipeline/camera_engine.h"

namespace korvane {
namespace {

// The instance's view of the real capture engine.
class CaptureEngineSource : public CameraFrameSource {
 public:
  explicit CaptureEngineSource(const EngineSettings& s)
      : _engine(s.source, s.width, s.height, s.fps, s.buffer_size) {}

  void start() override {
    _engine.start();
    _started = true;
  }
  void stop() override { _engine.stop(); }
  bool is_running() const override { return _engine.is_running(); }
  bool is_connected() const override { return _engine.is_connected(); }
  std::optional<SourceFailure> source_failure() const override { return _engine.source_failure(); }
  cv::Mat get_frame_ui() override { return _engine.get_frame_ui(); }
  std::pair<cv::Mat, int64_t> get_frame_backend(int64_t last_sequence) override {
    return _engine.get_frame_backend(last_sequence);
  }
  nlohmann::ordered_json get_stats() const override {
    // Before its first start the engine has nothing to measure from: its
    // rate and uptime are left out (the instance reports 0 for them).
    if (!_started) return nlohmann::ordered_json::object();
    return _engine.get_stats().to_json();
  }

 private:
  ParallelCameraEngine _engine;
  std::atomic<bool> _started{false};
};

}  // namespace

std::unique_ptr<CameraFrameSource> make_capture_engine(const EngineSettings& settings) {
  return std::make_unique<CaptureEngineSource>(settings);
}

}  // namespace korvane
