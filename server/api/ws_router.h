#pragma once
// The WebSocket channels: /ws/detections, /ws/notifications and
// /ws/cameras/{camera_id}/stream, each opened with the service token as the
// query parameter "token". Every refusal is HTTP 403 before the handshake.
#include "api/services.h"
#include "web/router.h"

namespace korvane {

inline constexpr auto CAMERA_STREAM_PERIOD = std::chrono::milliseconds(50);
inline constexpr int CAMERA_STREAM_JPEG_QUALITY = 60;

web::Router create_ws_router(KorvaneApp& state);

// The camera stream's frame message: {"type":"frame","data":<base64 JPEG>,"timestamp":<seconds>}.
std::string frame_message(const cv::Mat& bgr_frame);

}  // namespace korvane
