#pragma once
// Test access to the internals of the api services: the start-up and
// detection steps of KorvaneApp, the notice steps and checks of
// NotificationService, and the camera registry and watchdog check of
// CameraService.
#include <cstdint>
#include <string>

#include "api/services.h"

namespace korvane {

class ApiProbe {
 public:
  // KorvaneApp
  static void init_camera_service(KorvaneApp& app) { app._init_camera_service(); }
  static void handle_detection(KorvaneApp& app, const Detection& detection, const std::string& camera_name) {
    app._handle_detection(detection, camera_name);
  }

  // NotificationService
  static void save(NotificationService& notices, const std::string& event_type, const std::string& level,
                   const std::string& category, const std::string& title, const std::string& message) {
    notices._save(event_type, level, category, title, message);
  }
  static void resolve(NotificationService& notices, const std::string& event_type) { notices._resolve(event_type); }
  static void run_polling_checks(NotificationService& notices) { notices._run_polling_checks(); }
  static void check_hardware_capacity(NotificationService& notices, int64_t active) {
    notices._check_hardware_capacity(active);
  }

  // CameraService
  static RizadaDEZAManager* manager(const CameraService& cameras) { return cameras._manager.get(); }
};

}  // namespace korvane
