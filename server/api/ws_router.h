#pragma once
// The WebSocket channels: /ws/detections, /ws/notifications and
// /ws/cameras/{camera_id}/stream, each opened with the service token as the
// query parameter "token". Every refusal is HTTP 403 before the handshake.
#include "api/camera_streams.h"
#include "api/services.h"
#include "web/router.h"

namespace korvane {

web::Router create_ws_router(KorvaneApp& state);

}  // namespace korvane
