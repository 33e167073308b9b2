#pragma once
// Notices: stored (de-duplicated by event type while unread), resolved by
// event type, and pushed live to the clients of /ws/notifications.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DB/database.h"
#include "web/event_loop.h"
#include "web/websocket.h"

namespace korvane {

inline constexpr int CAMERAS_PER_CORE_LIMIT = 2;
inline constexpr int CHECK_INTERVAL = 300;  // seconds
inline constexpr int STARTUP_DELAY = 60;    // seconds
inline constexpr int NOTIFICATION_KEEP = 200;

class NotificationService {
 public:
  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Storage the service works on; set once by the application state before use.
  void set_database(std::shared_ptr<const ALPRDatabase> db);
  std::shared_ptr<const ALPRDatabase> database() const;

  // Lifespan: start remembers the loop (idempotent while the task runs) and
  // starts the periodic checks; stop cancels them and returns at once.
  void start(web::EventLoop& loop);
  void stop();

  // Save unless an unread notice of the event type exists; push when saved.
  void _save(const std::string& event_type, const std::string& level, const std::string& category,
             const std::string& title, const std::string& message);
  // Delete every notice of the event type; log and push when any was deleted.
  void _resolve(const std::string& event_type);
  // From any thread: queued onto the loop once it is known, done at once before.
  void _save_from_thread(const std::string& event_type, const std::string& level, const std::string& category,
                         const std::string& title, const std::string& message);
  void _resolve_from_thread(const std::string& event_type);

  int64_t unread_count() const;
  std::vector<Record> get_all(bool unread_only = false, int64_t limit = 100) const;
  bool mark_read(const std::string& notification_id) const;
  void mark_all_read() const;
  void clear() const;

  // The /ws/notifications clients; called on the event loop.
  void add_connection(const std::shared_ptr<web::WebSocketSession>& ws);
  void remove_connection(const std::shared_ptr<web::WebSocketSession>& ws);
  size_t connection_count() const;

  // Camera and camera-service notices. `camera` is a stored camera record.
  void notify_camera_started(const Record& camera);
  void notify_camera_stopped(const Record& camera);
  void notify_camera_crashed(const Record& camera);
  void notify_camera_recovered(const Record& camera);
  void notify_camera_restart_failed(const Record& camera);
  void notify_camera_service_ready();
  void notify_camera_service_init_failed(const std::string& reason);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process-wide instance.
NotificationService& notification_svc();

// The watchlist rule applied to every detection, on the camera's thread.
class AlertService {
 public:
  // `timestamp` is the local wall time of the detection.
  void on_detection(const std::string& camera_name, int64_t camera_id, const std::optional<std::string>& plate_number,
                    std::optional<double> confidence, const std::optional<std::string>& direction,
                    const std::string& log_id, std::chrono::system_clock::time_point timestamp) const;
};

AlertService& alert_svc();

}  // namespace korvane
