/*
 * Holds the server's services together: it opens the database, ties the notification service to it
 * and takes the camera service up and down. Detections arrive on camera threads through a handler
 * that passes a gate, go out as a live message and then reach the watchlist check. The camera
 * service pointer is shared between threads, so it is read and replaced under its own mutex. A
 * failed camera start is logged and reported as a notice, and the rest of the server carries on.
 */
#include "api/notification_service.h"
#include "api/services.h"
#include "utils/logging.h"

namespace korvane {

namespace {

std::shared_ptr<spdlog::logger> core_log() {
  static const auto logger = get_logger("korvane");
  return logger;
}

}  // namespace

nlohmann::ordered_json detection_message(const Detection& detection, const std::string& camera_name) {
  nlohmann::ordered_json data;
  data["camera_name"] = camera_name;
  data["plate_number"] = detection.plate_number ? nlohmann::ordered_json(*detection.plate_number) : nullptr;
  // Without a plate the confidence goes out as 0.0, whatever value the detection carries.
  data["confidence"] = detection.plate_number ? detection.confidence : 0.0;
  // A copy, so that dropping the offset for the local wall time leaves the caller's detection
  // unchanged.
  DateTime local = detection.timestamp;
  local.offset_minutes.reset();
  data["timestamp"] = local.iso_text();
  data["vehicle_image"] = detection.image_paths.empty() ? std::string() : detection.image_paths.back();
  return data;
}

KorvaneApp::KorvaneApp(Config config, std::optional<std::string> db_path, CameraServiceOptions camera_options)
    : cfg(std::move(config)),
      auth(cfg.TOKEN_TTL_SECONDS),
      db(std::make_shared<ALPRDatabase>(std::move(db_path))),
      _camera_options(std::move(camera_options)) {
  notices.set_database(db);
  notices.set_active_camera_count([this] { return active_camera_count(); });
}

KorvaneApp::~KorvaneApp() {
  // Waits for a periodic pass that is counting this state's cameras.
  notices.set_active_camera_count(nullptr);
  // A service still running (no shutdown ran) must not outlive its callbacks' target.
  shutdown();
}

// Hands out a shared pointer, so a caller's service stays alive even if the member is replaced
// meanwhile.
std::shared_ptr<CameraService> KorvaneApp::camera_service() const {
  std::lock_guard lock(_camera_svc_mutex);
  return _camera_svc;
}

void KorvaneApp::set_camera_service(std::shared_ptr<CameraService> service) {
  std::lock_guard lock(_camera_svc_mutex);
  _camera_svc = std::move(service);
}

std::optional<int64_t> KorvaneApp::active_camera_count() const {
  // No service gives nullopt, which differs from 0: a service exists but no stored camera has the
  // status "active".
  if (!camera_service()) return std::nullopt;
  int64_t active = 0;
  for (const auto& row : db->get_all_system_cameras())
    if (camera_from_record(row).status == "active") ++active;
  return active;
}

// The order matters: resuming cameras reads the database, and their threads broadcast through the
// loop captured here.
void KorvaneApp::startup(web::EventLoop& loop) {
  db->init_db();
  streaming.capture_loop(loop);
  _init_camera_service();
}

void KorvaneApp::_init_camera_service() {
  // A call made while another is under way returns at once; the flag is cleared after success and
  // failure alike.
  if (_startup.camera_init_in_progress) return;
  _startup.camera_init_in_progress = true;
  const auto step = [this](std::string_view name) {
    if (_camera_options.before_init_step) _camera_options.before_init_step(name);
  };
  std::shared_ptr<CameraService> svc;
  try {
    // Camera threads hold the handler, and one that overran its stop wait may
    // call it late: the gate, closed by shutdown, keeps such calls away.
    auto& gate = _startup.detection_gate;
    // A gate closed by an earlier shutdown is replaced, not reopened: late threads of the old
    // service hold their own copy of the closed one and stay shut out.
    if (gate->closed()) gate = std::make_shared<CallGate>();
    svc = std::make_shared<CameraService>(
        db, notices, cfg.STORAGE_ROOT, cfg.ENCRYPTED_MODELS_DIR,
        [this, gate](const Detection& detection, const std::string& name) {
          gate->run([&] { _handle_detection(detection, name); });
        },
        _camera_options);
    // Published before initialize, so camera_service() already finds it during the start; the
    // failure path takes it out again.
    set_camera_service(svc);
    step("initialize");
    svc->initialize();
    step("resume");
    svc->resume_saved_cameras();
    step("watchdog");
    svc->start_watchdog();
    core_log()->info("CameraService ready");
    step("ready");
    notices.notify_camera_service_ready();
  } catch (const std::exception& e) {
    core_log()->error(with_trace("Camera service failed to start", e));
    // What was started before the failure is wound down, not left running
    // without an owner.
    if (svc) {
      // A wind-down that throws is caught here, so the pointer is still cleared and the failure
      // notice still sent.
      try {
        svc->shutdown();
      } catch (const std::exception& inner) {
        core_log()->error(with_trace("Camera service wind-down failed", inner));
      }
    }
    set_camera_service(nullptr);
    try {
      notices.notify_camera_service_init_failed(e.what());
    } catch (const std::exception& inner) {
      core_log()->error(with_trace("Camera service failure notice could not be stored", inner));
    }
  }
  _startup.camera_init_in_progress = false;
}

// The gate closes only after the service has stopped, so detections delivered during the stop are
// still handled. The pointer stays set, so the destructor after a normal stop shuts the same
// service down again; that call must tolerate repetition.
void KorvaneApp::shutdown() {
  if (const auto svc = camera_service()) svc->shutdown();
  _startup.detection_gate->close();
}

void KorvaneApp::_handle_detection(const Detection& detection, const std::string& camera_name) {
  streaming.broadcast_from_thread(detection_message(detection, camera_name));
  try {
    std::optional<int64_t> camera_id;
    // The handler is given only a name while the alert needs the id, so the first stored camera
    // with that name supplies it. The live message has gone out by then, even for an unknown
    // camera.
    for (const auto& row : db->get_all_system_cameras()) {
      const Camera camera = camera_from_record(row);
      if (camera.name == camera_name) {
        camera_id = camera.camera_id.value();
        break;
      }
    }
    if (!camera_id) {
      core_log()->warn("Detection from unknown camera '{}' — alert skipped", camera_name);
      return;
    }
    alerts.on_detection(camera_name, *camera_id, detection.plate_number,
                        detection.plate_number ? detection.confidence : 0.0, detection.direction_action,
                        detection.log_id, detection.detected_at);
  } catch (const std::exception& e) {
    core_log()->error(with_trace("Alert service error on detection", e));
  }
}

}  // namespace korvane
