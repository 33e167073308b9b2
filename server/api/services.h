#pragma once
// KorvaneApp (app_state.cpp): the application state holding the server's
// long-lived services: settings, tokens, storage, the detection broadcaster
// (streaming_service.h) and the camera service (camera_service.h).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DB/database.h"
#include "api/alert_service.h"
#include "api/auth_service.h"
#include "api/camera_service.h"
#include "api/config.h"
#include "api/notification_service.h"
#include "api/streaming_service.h"
#include "cv_engine/detection.h"
#include "utils/call_gate.h"
#include "web/event_loop.h"

namespace korvane {

// The application state: the long-lived services and their start and stop.
class KorvaneApp {
 public:
  // Opens (and prepares) the database at db_path, or the default path.
  explicit KorvaneApp(Config cfg, std::optional<std::string> db_path = std::nullopt,
                      CameraServiceOptions camera_options = {});
  ~KorvaneApp();
  KorvaneApp(const KorvaneApp&) = delete;
  KorvaneApp& operator=(const KorvaneApp&) = delete;

  const Config cfg;
  AuthService auth;
  const std::shared_ptr<ALPRDatabase> db;
  StreamingService streaming;
  // Notices on this state's storage; the camera service and the alert rule
  // work through it, and it counts this state's active cameras.
  NotificationService notices;
  AlertService alerts{notices};

  // On the event loop, before the port serves; a failing camera service is
  // logged and noticed, and the server serves without cameras.
  void startup(web::EventLoop& loop);
  // Stops the cameras, then closes the detection gate: a camera thread that
  // outlived its stop wait never reaches this state afterwards.
  void shutdown();

  // The camera service, or null when it is not running.
  CameraService* cameras() const { return camera_service().get(); }
  // Stored cameras whose status is "active" (every owner's); nullopt while
  // the camera service is not running. Safe on any thread.
  std::optional<int64_t> active_camera_count() const;

 private:
  friend class ApiProbe;

  void _init_camera_service();
  // On camera threads: the live message, then the alert rule.
  void _handle_detection(const Detection& detection, const std::string& camera_name);

  std::shared_ptr<CameraService> camera_service() const;
  void set_camera_service(std::shared_ptr<CameraService> service);

  const CameraServiceOptions _camera_options;

  // Set on the loop at start-up and read by notification passes on their
  // worker threads as well.
  mutable std::mutex _camera_svc_mutex;
  std::shared_ptr<CameraService> _camera_svc;

  // Start-up and shut-down state, used on the loop only.
  struct Startup {
    bool camera_init_in_progress = false;
    // Every detection callback of the camera service passes through it.
    std::shared_ptr<CallGate> detection_gate = std::make_shared<CallGate>();
  };
  Startup _startup;
};

// The live detection message of one passage (keys in their fixed order).
nlohmann::ordered_json detection_message(const Detection& detection, const std::string& camera_name);

}  // namespace korvane
