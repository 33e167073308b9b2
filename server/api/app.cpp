/*
 * Builds the web application from the routers and two small routes of its own. Both create_app
 * overloads go through assemble: the one given the application state also gets the WebSocket
 * channels and the start and stop steps, while the other passes a null state and gets neither.
 * Handlers keep references to the services handed in, so these must outlive the application.
 */
#include "api/app.h"

#include "api/alert_router.h"
#include "api/auth_router.h"
#include "api/camera_logs.h"
#include "api/deps.h"
#include "api/dwell_router.h"
#include "api/export_router.h"
#include "api/notification_router.h"
#include "api/notification_service.h"
#include "api/camera_router.h"
#include "api/ws_router.h"

namespace korvane {

namespace {

web::App assemble(const Config& cfg, AuthService& auth, const ALPRDatabase& db, NotificationService& notices,
                  KorvaneApp* state) {
  web::App app(kAppTitle, kAppVersion);
  app.allow_cross_origin();

  // Routers in their fixed order: accounts, cameras, WebSocket channels,
  // notifications, detection log, report export, alerts, dwell.
  app.include(create_auth_router(cfg, auth, db));
  // The service is looked up at call time, since it is created during startup, after the routers
  // are built; with a null state the lookup gives nullptr.
  app.include(create_camera_router(db, [state] { return state ? state->cameras() : nullptr; },
                                   require_auth(auth, cfg.ADMIN_USERNAME)));
  if (state) app.include(create_ws_router(*state));
  app.include(create_notification_router(notices, require_auth(auth, cfg.ADMIN_USERNAME)));
  app.include(create_logs_router(db, require_auth(auth, cfg.ADMIN_USERNAME)));
  app.include(create_export_router(db, require_auth(auth, cfg.ADMIN_USERNAME)));
  app.include(create_alert_router(db, require_auth(auth, cfg.ADMIN_USERNAME)));
  app.include(create_dwell_router(db, require_auth(auth, cfg.ADMIN_USERNAME)));

  web::Router own;
  own.get("/", [](web::Request&) { return web::Response::json({{"name", kAppTitle}}); });
  // Polled often by monitors: one indexed count, answered without a worker.
  own.get("/api/health", {.quick = true}, [&db](web::Request&) {
    web::Json body = web::Json::object();
    body["status"] = "healthy";
    body["unread_notifications"] = db.get_unread_notification_count();
    return web::Response::json(body);
  });
  app.include(own);
  return app;
}

}  // namespace

web::App create_app(const Config& cfg, AuthService& auth, const ALPRDatabase& db, NotificationService& notices) {
  return assemble(cfg, auth, db, notices, nullptr);
}

web::App create_app(KorvaneApp& state) {
  web::App app = assemble(state.cfg, state.auth, *state.db, state.notices, &state);
  // Start: application state, then notices; stop runs in reverse.
  app.add_lifespan({.start = [&state](web::EventLoop& loop) { state.startup(loop); },
                    .stop = [&state] { state.shutdown(); }});
  // startup has finished by the time the notices receive the loop, so the ready or failure notice
  // raised in it is issued before this start. On the way down the notices stop while the cameras
  // still run.
  app.add_lifespan({.start = [&state](web::EventLoop& loop) { state.notices.start(loop); },
                    .stop = [&state] { state.notices.stop(); }});
  return app;
}

}  // namespace korvane
