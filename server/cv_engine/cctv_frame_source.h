#pragma once
// What a camera instance needs of its capture engine. The instance reaches
// the engine only through this interface, so tests can feed it frames.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "camera_pipeline/camera_engine.h"

namespace korvane {

// What the instance hands to its engine (the rest are the engine's defaults).
struct EngineSettings {
  std::string source;
  int width = 1280;
  int height = 720;
  double fps = 25;
  int buffer_size = 30;
};

class CameraFrameSource {
 public:
  virtual ~CameraFrameSource() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Started and still trying to deliver, whether or not frames arrive.
  virtual bool is_running() const = 0;
  // Running, with frames arriving from the source. A source that cannot be
  // refused counts as connected while it runs.
  virtual bool is_connected() const { return is_running(); }
  // Why the latest attempt to reach the source got no frame; none once
  // frames arrive.
  virtual std::optional<SourceFailure> source_failure() const { return std::nullopt; }
  // The newest frame when it is at most 0.5 s old, else empty. Shared with the
  // engine's buffer: not to be changed.
  virtual cv::Mat get_frame_ui() = 0;
  // The newest frame whose sequence number is above `last_sequence`, with its
  // number; (empty, last_sequence) when there is none or the engine is not
  // running. Shared with the engine's buffer: not to be changed.
  virtual std::pair<cv::Mat, int64_t> get_frame_backend(int64_t last_sequence) = 0;
  // At least "fps" and "uptime" once the engine has started.
  virtual nlohmann::ordered_json get_stats() const = 0;
};

using FrameSourceFactory = std::function<std::unique_ptr<CameraFrameSource>(const EngineSettings&)>;

// The capture engine for a stream address (ffmpeg child process, ring buffer).
std::unique_ptr<CameraFrameSource> make_capture_engine(const EngineSettings& settings);

}  // namespace korvane
