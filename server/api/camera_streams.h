#pragma once
// Live video of running cameras for /ws/cameras/{camera_id}/stream.
//
// Every camera that has viewers has one feed, ticking on the event loop once
// per period. At a tick the feed asks for the camera's newest frame and, on
// the worker pool, encodes it (JPEG, then base64) unless it is the frame it
// encoded last, and builds the frame message; back on the loop the one
// message goes to every viewer whose previous frame has been written. So a
// camera costs at most one encoding per tick however many watch it, the loop
// only sends, and a slow viewer skips frames instead of queueing them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "web/websocket.h"

namespace korvane {

inline constexpr auto CAMERA_STREAM_PERIOD = std::chrono::milliseconds(50);
inline constexpr int CAMERA_STREAM_JPEG_QUALITY = 60;

// The frame as a JPEG file at quality 60 (colours as seen: the encoder takes
// blue-green-red), in standard base64. Throws when encoding fails.
std::string frame_jpeg_base64(const cv::Mat& bgr_frame);

// {"type":"frame","data":<jpeg_base64>,"timestamp":<seconds since the epoch>}
std::string frame_message(const std::string& jpeg_base64, double timestamp);

class CameraStreams {
 public:
  // The newest frame of the named camera: an empty image when it has none
  // now, nullopt when no camera service runs (its viewers are then closed).
  // Called on worker threads.
  using FrameSource = std::function<std::optional<cv::Mat>(const std::string& camera_name)>;

  explicit CameraStreams(FrameSource source, std::chrono::milliseconds period = CAMERA_STREAM_PERIOD);
  ~CameraStreams();
  CameraStreams(const CameraStreams&) = delete;
  CameraStreams& operator=(const CameraStreams&) = delete;

  // On the event loop. The viewer gets the camera's frames until it is
  // removed, a send to it fails or the feed fails (it is then closed with
  // code 1000). The first viewer of a camera starts its feed at once.
  void add(const std::string& camera_name, const std::shared_ptr<web::WebSocketSession>& ws);
  // On the event loop; the last viewer to go stops the camera's feed.
  void remove(const std::string& camera_name, const std::shared_ptr<web::WebSocketSession>& ws);

  // What the feeds did so far (for tests and benchmarks).
  struct Counts {
    std::int64_t ticks = 0;            // ticks that asked for a frame
    std::int64_t encodings = 0;        // frames encoded
    std::int64_t encodings_on_loop = 0;  // of those, on the event-loop thread
    std::int64_t messages = 0;         // frame messages handed to viewers
  };
  Counts counts() const;

  struct Shared;
  struct Feed;

 private:
  std::shared_ptr<Shared> _shared;
};

}  // namespace korvane
