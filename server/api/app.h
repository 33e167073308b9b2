#pragma once
// The HTTP application of the server: identity, cross-origin policy, the
// routers in their fixed order, then GET / and GET /api/health.
#include "DB/database.h"
#include "api/services.h"
#include "web/router.h"

namespace korvane {

inline constexpr const char* kAppTitle = "Korvane Unified API";
inline constexpr const char* kAppVersion = "1.0.0";

// The application without the services of the application state (no
// WebSocket channels, no start/stop steps); the notification routes work
// through `notices`.
web::App create_app(const Config& cfg, AuthService& auth, const ALPRDatabase& db, NotificationService& notices);
// The whole server: every router, and the start and stop steps of the
// application state and the notification service.
web::App create_app(KorvaneApp& state);

}  // namespace korvane
