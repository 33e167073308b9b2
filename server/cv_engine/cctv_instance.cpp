// Construction, lifecycle, configuration and statistics of a camera instance.
#include "cv_engine/cctv_instance.h"

#include <stdexcept>
#include <thread>

#include "DB/database.h"
#include "cv_engine/cctv_names.h"
#include "utils/console.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

nlohmann::ordered_json effective_config(const std::optional<nlohmann::ordered_json>& given) {
  nlohmann::ordered_json config = RizadaDEZAInstance::default_config();
  if (!given || given->is_null()) return config;
  if (!given->is_object()) throw std::invalid_argument("Camera configuration must be an object");
  // A given value replaces its default whole and its type is not checked here: {"fps": 10} keeps
  // width at 1280, while {"fps": null} stores null and makes config_double throw later in the
  // constructor.
  for (const auto& [key, value] : given->items()) config[key] = value;
  return config;
}

fs::path camera_folder(const fs::path& storage_root, const std::string& camera_name) {
  std::string folder = sanitize_camera_name(camera_name);
  // Joining an empty name would leave a trailing separator on the path, so a name that sanitises
  // to nothing uses the root itself.
  return folder.empty() ? storage_root : storage_root / folder;
}

// Creates missing parents too and accepts a folder that already exists; a failure throws and so
// ends the construction of the instance.
fs::path made(fs::path dir) {
  fs::create_directories(dir);
  return dir;
}

}  // namespace

nlohmann::ordered_json RizadaDEZAInstance::default_config() {
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  config["width"] = 1280;
  config["height"] = 720;
  config["fps"] = 25;
  config["buffer_size"] = 30;
  config["max_images_per_vehicle"] = 3;
  config["confidence_threshold"] = 0.3;
  config["ocr_min_length"] = 3;
  config["track_ttl_seconds"] = 2.0;
  config["detection_skip_frames"] = 3;
  config["snapshot_interval_seconds"] = SNAPSHOT_INTERVAL_SECONDS;
  config["snapshot_min_count"] = SNAPSHOT_MIN_COUNT;
  config["snapshot_max_count"] = SNAPSHOT_MAX_COUNT;
  return config;
}

std::string RizadaDEZAInstance::_sanitize_name(const std::string& name) { return sanitize_camera_name(name); }

// Members are initialised in the order the class declares them, not the order written here.
// storage_root reads the camera_name member and the three folders read storage_root, so those
// declarations must stay in that order.
RizadaDEZAInstance::RizadaDEZAInstance(int64_t _camera_id, std::string _camera_name, std::string _rtsp_url,
                                       nlohmann::ordered_json _monitoring_line,
                                       std::shared_ptr<const ALPRDatabase> _db,
                                       std::optional<std::string> _entrance_direction,
                                       fs::path _encrypted_models_dir, const fs::path& _storage_root,
                                       const std::optional<nlohmann::ordered_json>& _config, InstanceOptions _options)
    : rtsp_url(std::move(_rtsp_url)),
      monitoring_line(std::move(_monitoring_line)),
      camera_id(_camera_id),
      camera_name(std::move(_camera_name)),
      entrance_direction(std::move(_entrance_direction)),
      db(std::move(_db)),
      encrypted_models_dir(std::move(_encrypted_models_dir)),
      config(effective_config(_config)),
      storage_root(camera_folder(_storage_root, camera_name)),
      // Each folder is made as soon as its field is set; ones made before a
      // failure stay.
      images_dir(made(storage_root / "detections")),
      plates_dir(made(storage_root / "plates")),
      snapshots_dir(made(storage_root / "snapshots")),
      options(std::move(_options)) {
  // Checked only after the initialisers have run, so a null db is refused with the camera folders
  // already made.
  if (!db) throw std::invalid_argument("A camera instance needs the storage object");
  EngineSettings settings{rtsp_url, static_cast<int>(config_int("width")), static_cast<int>(config_int("height")),
                          config_double("fps"), static_cast<int>(config_int("buffer_size"))};
  engine = options.engine_factory ? options.engine_factory(settings) : make_capture_engine(settings);
  if (!engine) throw std::runtime_error("No capture engine for camera '" + camera_name + "'");
}

// Threads hold a reference to the instance, so by now none is running; a
// thread still wrapping up after its body let go of the instance is handled
// by NamedThread.
RizadaDEZAInstance::~RizadaDEZAInstance() = default;

int64_t RizadaDEZAInstance::config_int(const std::string& key) const {
  const auto& value = config.at(key);
  if (!value.is_number()) throw std::invalid_argument("Camera setting '" + key + "' must be a number");
  // Fractions are cut toward zero, so 12.9 reads as 12. A key missing from the configuration
  // throws from at() above, as a JSON exception rather than std::invalid_argument.
  return value.is_number_float() ? static_cast<int64_t>(value.get<double>()) : value.get<int64_t>();
}

double RizadaDEZAInstance::config_double(const std::string& key) const {
  const auto& value = config.at(key);
  if (!value.is_number()) throw std::invalid_argument("Camera setting '" + key + "' must be a number");
  return value.get<double>();
}

// The lock spans both the write and the note of it, so _status.last follows the order of the
// stored values. If the write throws, last keeps the earlier status.
void RizadaDEZAInstance::_store_status(const char* status) {
  std::lock_guard guard(_status.lock);
  db->update_camera(camera_id, {.status = status});
  _status.last = status;
}

bool RizadaDEZAInstance::_store_status_unless_failed(const char* status) {
  std::lock_guard guard(_status.lock);
  // Tested under the same lock as the write, so no "error" can slip in between. stop() clears
  // _running before it stores "inactive", so a late call from a thread cannot overwrite that final
  // status.
  if (!_running || _status.last == "error") return false;
  db->update_camera(camera_id, {.status = status});
  _status.last = status;
  return true;
}

void RizadaDEZAInstance::confirm_active() {
  std::lock_guard guard(_status.lock);
  // Only frames make a camera "active": one still waiting for its first
  // frame, or found failing, keeps what it has.
  if (!_running || _status.last != "active") return;
  db->update_camera(camera_id, {.status = "active"});
}

// Starts the engine first, then the threads, then stores the status. A call on a running instance
// does nothing, and the lifecycle lock makes a concurrent stop() wait until the whole sequence is
// over.
void RizadaDEZAInstance::start() {
  std::lock_guard lifecycle(_lifecycle.lock);
  if (_running) return;
  // Stuck threads of the earlier run may still hold this instance's queues
  // and records; the server builds a new instance instead.
  if (_lifecycle.stopped || _failed)
    throw std::logic_error("Camera '" + camera_name + "' was stopped; build a new instance to run it again");
  // Throws std::bad_weak_ptr when no shared_ptr owns the instance; taken before the engine starts,
  // so nothing has to be undone then.
  std::shared_ptr<RizadaDEZAInstance> self = shared_from_this();
  {
    std::lock_guard engine_guard(_engine_start_stop_lock);
    engine->start();
  }
  _sleep(options.start_settle);
  // Set before the threads are made, so that none of them can find the flag still false on its
  // first look.
  _running = true;
  _lifecycle.ml_thread = NamedThread("ML_" + camera_name, [self] { self->_ml_processing_loop(); });
  _lifecycle.worker_thread = NamedThread("Capture_" + camera_name, [self] { self->_capture_worker(); });
  _lifecycle.snapshot_thread = NamedThread("Snap_" + camera_name, [self] { self->_snapshot_worker(); });
  try {
    // "active" waits for the first frame (recognition thread): a source
    // that accepts the connection and sends nothing never reads as active.
    _store_status("inactive");
    db->set_camera_state(camera_id, "activated");
  } catch (...) {
    // The event is set on failure as well, or a thread waiting for it would stay blocked. The
    // threads are already running and _running stays true, so the caller still has to call stop().
    _start_done.set();
    throw;
  }
  _start_done.set();
}

// Winds down from producer to consumers: the recognition thread, which queues the capture jobs, is
// joined before the end markers go in, so they land behind its last job. Each join has its own
// limit; at the default 3000 ms the three together can take 9 s.
void RizadaDEZAInstance::stop() {
  std::lock_guard lifecycle(_lifecycle.lock);
  // An instance whose recognition thread gave up has cleared its flag but
  // still needs its threads joined and its engine stopped.
  if (_lifecycle.stopped || (!_running && !_failed)) return;
  _running = false;
  // Set before the waits, so a further stop() returns at once and start() refuses from here on.
  _lifecycle.stopped = true;
  _lifecycle.ml_thread.join_for(options.join_timeout);
  if (_lifecycle.worker_thread.joinable()) {
    _capture_queue.put_end_marker();
    _lifecycle.worker_thread.join_for(options.join_timeout);
  }
  if (_lifecycle.snapshot_thread.joinable()) {
    _snapshot_queue.put_end_marker();
    _lifecycle.snapshot_thread.join_for(options.join_timeout);
  }
  // Comes after the joins, so that the threads have had their chance to log a passage themselves
  // before the leftovers are taken.
  _log_remaining_crossings();
  {
    // The recognition thread also stops the engine when it halts on an error, and may still be
    // doing so if its join timed out.
    std::lock_guard engine_guard(_engine_start_stop_lock);
    engine->stop();
  }
  // Unconditional, so a camera that had failed goes from "error" to "inactive" once it is stopped.
  _store_status("inactive");
}

// stop() returns early for an instance that never ran or was stopped before; the "deactivated"
// state is stored even then.
void RizadaDEZAInstance::deactivate() {
  stop();
  db->set_camera_state(camera_id, "deactivated");
}

std::optional<std::string> RizadaDEZAInstance::failure_reason() const {
  std::lock_guard guard(_failure.lock);
  return _failure.reason;
}

bool RizadaDEZAInstance::models_failed() const {
  std::lock_guard guard(_failure.lock);
  return _failure.models;
}

cv::Mat RizadaDEZAInstance::get_frame_ui() const { return engine->get_frame_ui(); }

// Each counter is loaded on its own, so the figures can come from slightly different moments while
// the threads run.
nlohmann::ordered_json RizadaDEZAInstance::get_stats() const {
  nlohmann::ordered_json engine_stats = engine->get_stats();
  // A missing or non-numeric figure becomes 0; before its first start the capture engine gives an
  // empty object, so both its rate and uptime read 0.
  auto engine_value = [&](const char* key) -> nlohmann::ordered_json {
    auto it = engine_stats.find(key);
    return it != engine_stats.end() && it->is_number() ? *it : nlohmann::ordered_json(0);
  };
  nlohmann::ordered_json stats = nlohmann::ordered_json::object();
  stats["total_detections"] = _stats.total_detections.load();
  stats["total_vehicles"] = _stats.total_vehicles.load();
  stats["active_vehicles"] = _stats.active_vehicles.load();
  stats["engine_fps"] = engine_value("fps");
  stats["engine_uptime"] = engine_value("uptime");
  stats["storage_path"] = storage_root.string();
  stats["snapshots_path"] = snapshots_dir.string();
  stats["snapshot_count"] = get_snapshot_paths().size();
  return stats;
}

std::pair<PixelPoint, PixelPoint> RizadaDEZAInstance::_resolve_line_pixels() const {
  // Uses the configured size, the same one passed to the engine, so the points only fit frames of
  // that size. At width 1280, an x of 0.25 becomes 320.
  return resolve_line_pixels(monitoring_line, config_int("width"), config_int("height"));
}

void RizadaDEZAInstance::_print(const std::string& text) const {
  emit_line(options.lines, "[" + camera_name + "] " + text);
}

// For measuring intervals: this clock does not jump when the system time is changed, unlike the
// one behind _wall_now, which serves names and stamps.
RizadaDEZAInstance::Clock::time_point RizadaDEZAInstance::_monotonic_now() const {
  return options.monotonic_now ? options.monotonic_now() : Clock::now();
}

std::chrono::system_clock::time_point RizadaDEZAInstance::_wall_now() const {
  return options.wall_now ? options.wall_now() : std::chrono::system_clock::now();
}

void RizadaDEZAInstance::_sleep(std::chrono::milliseconds duration) const {
  // A zero or negative wait returns before the replacement sleep is consulted, so options.sleep is
  // called with positive durations only.
  if (duration <= std::chrono::milliseconds::zero()) return;
  if (options.sleep)
    options.sleep(duration);
  else
    std::this_thread::sleep_for(duration);
}

}  // namespace korvane
