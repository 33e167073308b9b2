#pragma once
// Notices: stored (de-duplicated by event type while unread), resolved by
// event type, and pushed live to the clients of /ws/notifications.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DB/database.h"
#include "api/alert_service.h"
#include "web/event_loop.h"
#include "web/websocket.h"

namespace korvane {

inline constexpr int CAMERAS_PER_CORE_LIMIT = 2;
inline constexpr int CHECK_INTERVAL = 300;  // seconds
inline constexpr int STARTUP_DELAY = 60;    // seconds
inline constexpr int NOTIFICATION_KEEP = 200;

// When the periodic checks run; tests shorten the waits and replace the pass.
struct NotificationSchedule {
  std::chrono::milliseconds startup_delay = std::chrono::seconds(STARTUP_DELAY);
  // From the end of one pass to the start of the next.
  std::chrono::milliseconds check_interval = std::chrono::seconds(CHECK_INTERVAL);
  // One pass, on a worker thread; the service's own checks when empty.
  std::function<void()> pass = nullptr;
  // Logical processors the capacity check counts (0: unknown); the
  // operating system's count when empty.
  std::function<unsigned()> processor_count = nullptr;
};

class NotificationService {
 public:
  explicit NotificationService(NotificationSchedule schedule = {});
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Storage the service works on; set once by the application state before use.
  void set_database(std::shared_ptr<const ALPRDatabase> db);
  std::shared_ptr<const ALPRDatabase> database() const;

  // Lifespan: start remembers the loop (idempotent while the task runs) and
  // starts the periodic checks; stop cancels them and returns at once. When
  // the loop is owned by a shared_ptr (the server's is) the service keeps it
  // alive, so work handed over after the server ended runs in the caller.
  void start(web::EventLoop& loop);
  void stop();
  // The periodic task is waiting or running a pass.
  bool running() const;

  // From any thread, without waiting: once the loop is known, run in order on
  // a strand of the server's worker pool (the push then goes to the loop);
  // before that, and after the pool has stopped, done at once in the caller.
  void _save_from_thread(const std::string& event_type, const std::string& level, const std::string& category,
                         const std::string& title, const std::string& message);
  void _resolve_from_thread(const std::string& event_type);

  int64_t unread_count() const;
  std::vector<Record> get_all(bool unread_only = false, int64_t limit = 100) const;
  bool mark_read(const std::string& notification_id) const;
  void mark_all_read() const;
  void clear() const;
  // Deletes one notice; false when none has that id.
  bool delete_notification(const std::string& notification_id) const;

  // The /ws/notifications clients; called on the event loop.
  void add_connection(const std::shared_ptr<web::WebSocketSession>& ws);
  void remove_connection(const std::shared_ptr<web::WebSocketSession>& ws);
  size_t connection_count() const;

  // Camera and camera-service notices.
  void notify_camera_started(const Camera& camera);
  void notify_camera_stopped(const Camera& camera);
  void notify_camera_crashed(const Camera& camera);
  void notify_camera_recovered(const Camera& camera);
  // `reason`, when known, is added to the message ("Reason: …").
  void notify_camera_restart_failed(const Camera& camera, const std::optional<std::string>& reason = std::nullopt);
  void notify_camera_service_ready();
  void notify_camera_service_init_failed(const std::string& reason);

  // How many cameras are active, for the capacity check; nullopt while no
  // camera service runs (no check then). Replacing it (or clearing it with
  // null) waits for a pass that is using the old one.
  using ActiveCameraCount = std::function<std::optional<int64_t>()>;
  void set_active_camera_count(ActiveCameraCount count);

 private:
  friend class ApiProbe;

  // Save unless an unread notice of the event type exists; push when saved.
  void _save(const std::string& event_type, const std::string& level, const std::string& category,
             const std::string& title, const std::string& message);
  // Delete every notice of the event type; log and push when any was deleted.
  void _resolve(const std::string& event_type);
  // One pass of the periodic checks, on a worker thread: the capacity check
  // when a count is set and gives one, then the pruning.
  void _run_polling_checks();
  // Raises or clears the capacity notices for `active` cameras.
  void _check_hardware_capacity(int64_t active);

  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace korvane
