/*
 * Starts, stops and resumes the camera instances held by a manager, and brings back those that go
 * down. initialize creates the manager and must run before a camera is started. Requests and the
 * watchdog thread share the lifecycle record under _lifecycle_lock; the watchdog's thread and
 * cancel flag have a mutex of their own, so it can be told to stop in the middle of a healing
 * pass. Such a pass counts failures per camera, restarts after a threshold and a back-off, and
 * reports recovery only once frames are recognised.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <typeinfo>

#include "api/camera_service.h"
#include "api/notification_service.h"
#include "cv_engine/cctv_recognition.h"
#include "utils/logging.h"

namespace korvane {

namespace {

std::shared_ptr<spdlog::logger> core_log() {
  static const auto logger = get_logger("korvane");
  return logger;
}

std::string error_type(const std::exception& e) {
  int status = 0;
  // The demangled name is allocated with malloc, hence the free as deleter. If demangling fails,
  // the raw type name is used instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

// Calls itself for each nested exception and ends at one that wraps nothing, where
// rethrow_if_nested does nothing. Each entry begins with a newline, so an outer B around an A
// gives "\nB: text\nA: text"; a caller without a message of its own must drop the first character.
void append_causes(std::string& out, const std::exception& e) {
  out += "\n" + error_type(e) + ": " + e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    append_causes(out, inner);
  } catch (...) {
    out += "\nunknown error";
  }
}

// For loops over stored rows, where a row without a name must still be loggable. Code that needs
// the real name calls value(), which throws when there is none.
std::string camera_name_of(const Camera& camera) { return camera.name.value_or("<unknown>"); }

bool is_activated(const Camera& camera) { return camera.state == "activated"; }

// Size and change time of each model file: what tells a replaced file.
std::string models_stamp(const std::string& folder) {
  std::string stamp;
  for (const char* file : MODEL_FILES) {
    // Error codes instead of exceptions: an unreadable file becomes "-;", so its later appearance
    // changes the stamp just as a replacement does. Two files, the second missing, give something
    // like "1000@55;-;".
    std::error_code size_error, time_error;
    const auto path = std::filesystem::path(folder) / file;
    const auto size = std::filesystem::file_size(path, size_error);
    const auto time = std::filesystem::last_write_time(path, time_error);
    if (size_error || time_error)
      stamp += "-;";
    else
      stamp += std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count()) + ";";
  }
  return stamp;
}

// The stored cameras, typed.
std::vector<Camera> all_cameras(const ALPRDatabase& db) {
  std::vector<Camera> cameras;
  for (const auto& row : db.get_all_system_cameras()) cameras.push_back(camera_from_record(row));
  return cameras;
}

}  // namespace

std::string with_trace(const std::string& message, const std::exception& e) {
  std::string out = message;
  append_causes(out, e);
  return out;
}

namespace {

// Records the running state of a camera that did start or stop: a failed
// write is logged rather than raised, since the camera itself changed.
void store_state(const ALPRDatabase& db, const Camera& camera, const std::string& name, const std::string& state) {
  if (!camera.camera_id) return;
  try {
    db.set_camera_state(*camera.camera_id, state);
  } catch (const std::exception& e) {
    core_log()->error(with_trace("Failed to mark camera '" + name + "' as " + state + " in DB", e));
  }
}

// Records the status of a camera that cannot run; a failed write is logged.
void store_status(const ALPRDatabase& db, const Camera& camera, const std::string& name, const std::string& status) {
  if (!camera.camera_id) return;
  try {
    // Only the status changes. The state stays "activated", so the watchdog and a resume still
    // consider the camera.
    db.update_camera(*camera.camera_id, {.status = status});
  } catch (const std::exception& e) {
    core_log()->error(with_trace("Failed to mark camera '" + name + "' as " + status + " in DB", e));
  }
}

}  // namespace

CameraService::CameraService(std::shared_ptr<const ALPRDatabase> db, NotificationService& notices,
                             std::string storage_root, std::string encrypted_models_dir,
                             CameraDetectionHandler on_detection, CameraServiceOptions options)
    : _db(std::move(db)),
      _notices(notices),
      _storage_root(std::move(storage_root)),
      _encrypted_models_dir(std::move(encrypted_models_dir)),
      _on_detection(std::move(on_detection)),
      _options(std::move(options)) {}

CameraService::~CameraService() {
  // A service dropped without shutdown still must not leave a check running.
  stop_watchdog();
  // stop_watchdog only signals. The join makes sure the loop has finished with the members before
  // they are destroyed.
  if (_watchdog.thread.joinable()) _watchdog.thread.join();
}

void CameraService::initialize() {
  _manager = std::make_unique<RizadaDEZAManager>(_db, _encrypted_models_dir, _storage_root, _options.instance_options);
  core_log()->info("CameraService initialised — captures → {}", _storage_root);
}

// Removes an entry; a removed instance is always stopped first, since its
// threads would otherwise keep it running without an owner.
void CameraService::_drop_instance(const std::string& name) {
  // Callers hold _lifecycle_lock. The entry leaves the registry before the stop, so nobody can
  // look up an instance that is going down.
  auto instance = _manager->pop_camera(name);
  if (instance) instance->stop();
}

void CameraService::resume_saved_cameras() {
  if (!_manager) return;
  for (const auto& row : all_cameras(*_db)) {
    const std::string name = camera_name_of(row);
    // Taken per camera, not for the whole loop, so that requests can get in between. That is also
    // why closed is checked every time: a shutdown may have slipped in, and nothing may start
    // after it.
    std::lock_guard lock(_lifecycle_lock);
    if (_lifecycle.closed) return;
    try {
      if (!is_activated(row)) continue;
      auto existing = _manager->get_camera(name);
      if (existing && existing->is_running()) continue;
      // An instance that exists but does not run still occupies the name, so it has to go before a
      // new one is attached.
      if (existing) _drop_instance(name);
      _attach_camera(row);
      _manager->start_camera(name);
      core_log()->info("Resumed camera '{}'", name);
    } catch (const std::exception& e) {
      core_log()->error(with_trace("Failed to resume camera '" + name + "'", e));
    }
  }
}

void CameraService::shutdown() {
  stop_watchdog();
  _watchdog.thread.join();
  // Taken only once the watchdog has ended: a healing pass needs this lock for each camera, so
  // joining the thread while holding it could wait forever.
  std::lock_guard lock(_lifecycle_lock);
  _lifecycle.closed = true;
  if (_manager) _manager->stop_all();
}

void CameraService::add_and_start(const Camera& camera) {
  std::lock_guard lock(_lifecycle_lock);
  const std::string name = camera.name.value();
  auto existing = _manager->get_camera(name);
  // One whose engine gave up is replaced too: a start must try the source again.
  if (existing && !existing->is_capturing()) {
    _drop_instance(name);
    existing.reset();
  }
  if (!_manager->has_camera(name)) _attach_camera(camera);
  _manager->start_camera(name);

  // The record changes only after the start has succeeded. If attaching or starting throws, a
  // camera stopped on purpose stays marked so and the watchdog keeps away from it.
  _lifecycle.intentionally_stopped.erase(name);
  _lifecycle.crash_notified.erase(name);
  _lifecycle.awaiting_recovery.erase(name);
  _notices.notify_camera_started(camera);
  store_state(*_db, camera, name, "activated");
  _lifecycle.fail_counts.erase(name);
  _lifecycle.last_restart.erase(name);
  // Fetched again because existing is empty when the instance was new or replaced.
  if (auto instance = _manager->get_camera(name)) instance->confirm_active();
}

void CameraService::stop(const Camera& camera) {
  std::lock_guard lock(_lifecycle_lock);
  if (!_manager) return;
  const std::string name = camera.name.value();
  if (_manager->has_camera(name)) {
    _manager->stop_camera(name);
    _drop_instance(name);
  }
  // Marked even if no instance existed. The mark also keeps the watchdog from reviving the camera
  // when the write of "deactivated" below fails and the row still says "activated".
  _lifecycle.intentionally_stopped.insert(name);
  _lifecycle.crash_notified.erase(name);
  _lifecycle.awaiting_recovery.erase(name);
  _lifecycle.models_seen.erase(name);
  _notices.notify_camera_stopped(camera);
  store_state(*_db, camera, name, "deactivated");
  _lifecycle.fail_counts.erase(name);
  _lifecycle.last_restart.erase(name);
}

bool CameraService::is_live(const std::string& camera_name) const {
  if (!_manager) return false;
  // Read without _lifecycle_lock, so a status request does not wait for a start or stop in
  // progress.
  auto instance = _manager->get_camera(camera_name);
  return instance && instance->is_live();
}

bool CameraService::is_running(const std::string& camera_name) const {
  if (!_manager) return false;
  auto instance = _manager->get_camera(camera_name);
  return instance && instance->is_capturing();
}

void CameraService::deactivate(const std::string& camera_name) {
  std::lock_guard lock(_lifecycle_lock);
  if (_manager && _manager->has_camera(camera_name)) _manager->deactivate_camera(camera_name);
}

void CameraService::drop_idle_instance(const std::string& camera_name) {
  std::lock_guard lock(_lifecycle_lock);
  // is_running takes no lock itself, which is why it can be called while _lifecycle_lock is held.
  // Checking and dropping under one lock keeps a start from coming in between.
  if (_manager && _manager->has_camera(camera_name) && !is_running(camera_name)) _drop_instance(camera_name);
}

cv::Mat CameraService::get_frame(const std::string& camera_name) const {
  if (!_manager) return {};
  return _manager->get_frame(camera_name);
}

std::optional<std::string> CameraService::get_snapshot(const std::string& camera_name) const {
  if (!_manager) return std::nullopt;
  return _manager->get_latest_snapshot(camera_name);
}

void CameraService::_attach_camera(const Camera& cam) {
  const std::string name = cam.name.value();
  // Stamped before the instance is made: if a file is replaced while the models load, the stamps
  // differ later and a restart is tried. A stamp taken afterwards would hide the change.
  _lifecycle.models_seen[name] = models_stamp(_encrypted_models_dir);
  auto instance = _manager->add_camera(cam.camera_id.value(), name, cam.rtsp_url.value(), cam.monitoring_line,
                                       cam.entrance_direction);
  // The handler and the name are captured by copy, not through this, so the callback does not
  // depend on the service object. An empty handler is allowed.
  instance->set_on_detection([handler = _on_detection, name](const Detection& detection) {
    if (handler) handler(detection, name);
  });
}

// ---- watchdog ----

void CameraService::start_watchdog() {
  std::lock_guard guard(_watchdog_mutex);
  if (_watchdog.thread.joinable() && !_watchdog.cancelled) return;
  if (_watchdog.thread.joinable()) _watchdog.thread.join();  // an earlier, cancelled loop
  // Cleared before the thread starts, or the new loop's first wait would end at once.
  _watchdog.cancelled = false;
  _watchdog.thread = NamedThread("cam_watchdog", [this] { _watchdog_loop(); });
  core_log()->info("Camera watchdog started (interval={}s, threshold={})",
              std::chrono::duration_cast<std::chrono::seconds>(_options.watchdog_interval).count(),
              _options.fail_threshold);
}

void CameraService::stop_watchdog() {
  {
    std::lock_guard guard(_watchdog_mutex);
    if (!_watchdog.thread.joinable()) return;
    // Set under the mutex so that the loop cannot miss it between checking the flag and going to
    // sleep. The call does not wait for the loop to end.
    _watchdog.cancelled = true;
  }
  _watchdog.wake.notify_all();
}

void CameraService::_watchdog_loop() {
  for (;;) {
    {
      std::unique_lock guard(_watchdog_mutex);
      // True means cancelled, false that the interval has passed, so the first pass comes one
      // interval after the start. The mutex is released before healing, and a stop request need
      // not wait for a pass.
      if (_watchdog.wake.wait_for(guard, _options.watchdog_interval, [this] { return _watchdog.cancelled; })) break;
    }
    try {
      _heal_cameras();
    } catch (const std::exception& e) {
      core_log()->error(with_trace("Camera watchdog tick raised", e));
    }
    std::lock_guard guard(_watchdog_mutex);
    if (_watchdog.cancelled) break;
  }
  core_log()->info("Camera watchdog stopped");
}

std::optional<std::string> CameraService::_lasting_failure(const std::string& name) const {
  // Tells whether a fresh instance would fail just as the present one did: model files are missing
  // now, or loading failed and the files are unchanged since the instance was attached. With the
  // stamp still "1000@55;" the failure lasts; once it reads "1200@90;" a restart is worth trying.
  // The caller holds _lifecycle_lock.
  if (auto missing = missing_models_text(_encrypted_models_dir)) return missing;
  const auto instance = _manager->get_camera(name);
  if (!instance || !instance->models_failed()) return std::nullopt;
  const auto seen = _lifecycle.models_seen.find(name);
  if (seen == _lifecycle.models_seen.end() || seen->second != models_stamp(_encrypted_models_dir)) return std::nullopt;
  return instance->failure_reason();
}

void CameraService::_restart_failed(const Camera& row, const std::string& name, const std::string& reason,
                                    const std::string& trace) {
  core_log()->error("Watchdog failed to restart camera '{}'\n{}", name, trace);
  _notices.notify_camera_restart_failed(row, reason);
}

void CameraService::_heal_cameras() {
  if (!_manager) return;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& row : all_cameras(*_db)) {
    const std::string name = camera_name_of(row);
    std::lock_guard lock(_lifecycle_lock);
    if (_lifecycle.closed) return;
    // The rows were read before the lock, so a camera stopped since then can still appear as
    // "activated" here; this mark is what catches it.
    if (_lifecycle.intentionally_stopped.count(name)) continue;
    if (!is_activated(row)) continue;
    if (_lifecycle.awaiting_recovery.count(name)) {
      // A started instance is not yet a recovery: its models may still fail
      // to load, or its source deliver nothing.
      const auto instance = _manager->get_camera(name);
      if (instance && instance->is_recognising()) {
        _lifecycle.awaiting_recovery.erase(name);
        _lifecycle.fail_counts.erase(name);
        _lifecycle.crash_notified.erase(name);
        core_log()->info("Camera '{}' successfully restarted by watchdog", name);
        _notices.notify_camera_recovered(row);
        continue;
      }
      // Still coming up: capturing, and no attempt has been refused yet.
      const auto refused = instance ? instance->source_failure() : std::nullopt;
      if (instance && instance->is_capturing() && !refused) continue;
      _lifecycle.awaiting_recovery.erase(name);
      // The instance's own reason comes first, then the refusal of its source, then a general
      // text, so the notice is never without a reason.
      auto reason = instance ? instance->failure_reason() : std::nullopt;
      if (!reason && refused) reason = refused->reason;
      const std::string why = reason.value_or("The camera stopped before it recognised a frame");
      _restart_failed(row, name, why, why);
      // Then counted as dead like any other: the count was kept, so the next
      // attempt follows the back-off.
    } else if (is_live(name)) {
      if (_lifecycle.crash_notified.count(name)) {
        // Back through its engine's own attempts after its outage was
        // announced: a recovery too, once it recognises frames.
        const auto instance = _manager->get_camera(name);
        if (!instance || !instance->is_recognising()) continue;
        core_log()->info("Camera '{}' is up again", name);
        _notices.notify_camera_recovered(row);
      }
      // last_restart is kept on purpose: a camera that dies again soon after a recovery still has
      // to sit out the back-off.
      _lifecycle.fail_counts.erase(name);
      _lifecycle.crash_notified.erase(name);
      continue;
    }
    // With a threshold of 3, two passes only count and the third acts. The count is not reset by a
    // restart, so from then on the back-off alone sets the pace: with 60 s, a restart at 30 s
    // allows the next at 90 s.
    const int failures = ++_lifecycle.fail_counts[name];
    if (failures < _options.fail_threshold) continue;
    if (auto it = _lifecycle.last_restart.find(name);
        it != _lifecycle.last_restart.end() && now - it->second < _options.restart_backoff)
      continue;
    core_log()->warn("Camera '{}' is down (failures={}) — attempting self-heal", name, failures);
    // insert reports true only the first time, so one outage is announced once however many
    // attempts follow.
    if (_lifecycle.crash_notified.insert(name).second) _notices.notify_camera_crashed(row);
    // Set before the attempt, so that one which fails or is skipped also delays the next.
    _lifecycle.last_restart[name] = now;
    // A fresh instance would fail the same way: the failed one stays, and
    // so does its stored "error".
    if (const auto lasting = _lasting_failure(name)) {
      if (row.status != "error") store_status(*_db, row, name, "error");
      _restart_failed(row, name, *lasting, *lasting);
      continue;
    }
    try {
      // Taken out of the registry before it is stopped, so the name is free for the new instance
      // even if the stop throws.
      if (auto old = _manager->pop_camera(name)) {
        try {
          old->stop();
        } catch (...) {
          // A failing stop does not hold up the restart.
        }
      }
      _attach_camera(row);
      _manager->start_camera(name);
      // Reached only when the start did not throw. Otherwise the camera is not awaited and the
      // next pass counts it as down again.
      _lifecycle.awaiting_recovery.insert(name);
      core_log()->info("Camera '{}' restarted by watchdog; waiting for it to recognise frames", name);
    } catch (const std::exception& e) {
      std::string trace;
      append_causes(trace, e);
      // Drops the newline that append_causes puts in front of its first entry.
      _restart_failed(row, name, e.what(), trace.substr(1));
    }
  }
}

}  // namespace korvane
