#include "api/app.h"

#include "api/auth_router.h"
#include "api/camera_logs.h"
#include "api/deps.h"

namespace korvane {

web::App create_app(const Config& cfg, AuthService& auth, const ALPRDatabase& db) {
  web::App app(kAppTitle, kAppVersion);
  app.allow_cross_origin();

  // Routers in their fixed order: accounts, cameras, WebSocket channels,
  // notifications, detection log, report export, alerts, dwell.
  app.include(create_auth_router(cfg, auth, db));
  app.include(create_logs_router(db, require_auth(auth, cfg.ADMIN_USERNAME)));

  web::Router own;
  own.get("/", [](web::Request&) { return web::Response::json({{"name", kAppTitle}}); });
  own.get("/api/health", [&db](web::Request&) {
    web::Json body = web::Json::object();
    body["status"] = "healthy";
    body["unread_notifications"] = db.get_unread_notification_count();
    return web::Response::json(body);
  });
  app.include(own);
  return app;
}

}  // namespace korvane
