#pragma once
// CameraService (camera_service.cpp): the only way the server reaches running
// cameras, with its watchdog.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <opencv2/core.hpp>

#include "DB/database.h"
#include "cv_engine/cctv_instance.h"
#include "cv_engine/cctv_manager.h"
#include "cv_engine/detection.h"
#include "utils/named_thread.h"

namespace korvane {

class NotificationService;

// Watchdog timing (seconds, dead findings).
inline constexpr int CAMERA_WATCHDOG_INTERVAL = 30;
inline constexpr int CAMERA_FAIL_THRESHOLD = 3;
inline constexpr int CAMERA_RESTART_BACKOFF = 60;

// "<message>\n<error type>: <text>" with the nested causes: the stand-in for
// a trace in error log lines.
std::string with_trace(const std::string& message, const std::exception& e);

using CameraDetectionHandler = std::function<void(const Detection&, const std::string& camera_name)>;

// Timings and seams of the camera service. Defaults are the system's own;
// tests shorten the watchdog and may replace the capture engine.
struct CameraServiceOptions {
  std::chrono::milliseconds watchdog_interval{CAMERA_WATCHDOG_INTERVAL * 1000};
  int fail_threshold = CAMERA_FAIL_THRESHOLD;
  std::chrono::milliseconds restart_backoff{CAMERA_RESTART_BACKOFF * 1000};
  InstanceOptions instance_options = {};
  // Called before each step of building the service at start-up
  // ("initialize", "resume", "watchdog", "ready"); a throw fails that step.
  std::function<void(std::string_view step)> before_init_step = {};
};

// The only way the server reaches running cameras. Lifecycle operations are
// serialised by _lifecycle_lock; liveness, frames and snapshots do not take it.
class CameraService {
 public:
  // `notices` receives the camera notices and must outlive the service.
  CameraService(std::shared_ptr<const ALPRDatabase> db, NotificationService& notices, std::string storage_root,
                std::string encrypted_models_dir, CameraDetectionHandler on_detection,
                CameraServiceOptions options = {});
  ~CameraService();
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;

  void initialize();
  void resume_saved_cameras();
  // Stops the watchdog (waiting for a running check) and every camera; the
  // stored states stay, so the same cameras resume at the next start.
  void shutdown();

  // Starts the camera (or keeps it running) and stores it "activated". Its
  // status reads "active" only once frames arrive: "inactive" until then,
  // and an "error" found meanwhile stays.
  void add_and_start(const Camera& camera);
  void stop(const Camera& camera);
  // Running with frames arriving: a camera whose source refuses it, or that
  // has not delivered its first frame yet, is not live.
  bool is_live(const std::string& camera_name) const;
  // Started and still trying to capture, live or not.
  bool is_running(const std::string& camera_name) const;
  void deactivate(const std::string& camera_name);
  // Removes and stops a registered instance that is not running, so a renamed
  // or re-addressed camera does not collide with its stale instance later.
  void drop_idle_instance(const std::string& camera_name);
  cv::Mat get_frame(const std::string& camera_name) const;  // empty when none
  std::optional<std::string> get_snapshot(const std::string& camera_name) const;

  // Watchdog: the first check one interval after the start, then one
  // interval after the end of each check, on a thread of its own.
  void start_watchdog();
  void stop_watchdog();

  const CameraServiceOptions& options() const { return _options; }

 private:
  friend class ApiProbe;

  // Caller holds _lifecycle_lock.
  void _attach_camera(const Camera& cam);
  // One watchdog check: restarts activated cameras found down often enough.
  void _heal_cameras();
  void _watchdog_loop();
  void _drop_instance(const std::string& name);
  // Why a fresh instance of the camera could not run either: model files
  // missing, or the ones its instance failed to load still unchanged.
  // Caller holds _lifecycle_lock.
  std::optional<std::string> _lasting_failure(const std::string& name) const;
  // A restart attempt that failed: logged with its trace, notified with its
  // reason. Caller holds _lifecycle_lock.
  void _restart_failed(const Camera& row, const std::string& name, const std::string& reason,
                       const std::string& trace);

  const std::shared_ptr<const ALPRDatabase> _db;
  NotificationService& _notices;
  const std::string _storage_root;
  const std::string _encrypted_models_dir;
  const CameraDetectionHandler _on_detection;
  const CameraServiceOptions _options;
  // Set once by initialize, before any camera is reached; the registry
  // locks itself.
  std::unique_ptr<RizadaDEZAManager> _manager;

  // What lifecycle operations and the watchdog's check share.
  struct Lifecycle {
    std::unordered_map<std::string, int> fail_counts;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_restart;
    std::set<std::string> intentionally_stopped;
    std::set<std::string> crash_notified;
    // Restarted by the watchdog, not yet seen recognising frames: the
    // recovery is announced only then.
    std::set<std::string> awaiting_recovery;
    // The model files (sizes and times) as each camera's instance was built:
    // one that failed to load them fails again until they change.
    std::unordered_map<std::string, std::string> models_seen;
    bool closed = false;  // set by shutdown: no camera starts afterwards
  };
  std::mutex _lifecycle_lock;
  Lifecycle _lifecycle;

  // The watchdog thread and its cancellation.
  struct Watchdog {
    std::condition_variable wake;
    NamedThread thread;
    bool cancelled = false;
  };
  std::mutex _watchdog_mutex;
  Watchdog _watchdog;
};

}  // namespace korvane
