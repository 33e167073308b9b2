#pragma once
// The server's only access to its SQLite database. Every operation opens its
// own connection and runs in one transaction; the object keeps nothing but
// the file path, so one instance is shared by every thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DB/sqlite.h"
#include "utils/date_time.h"

namespace korvane {

using Record = sqlite::Record;
using sqlite::SqliteError;

// A refusal meant for the user (duplicate, invalid value). SQLite's own
// failures stay SqliteError.
class DatabaseError : public std::exception {
 public:
  explicit DatabaseError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Trim (Unicode white space) and upper-case (full Unicode mapping); null,
// empty or blank gives "UNREADABLE".
std::string _clean_plate(const std::optional<std::string>& plate_number);

// Removes Unicode white space at both ends; inner white space stays.
std::string strip_text(const std::string& text);

// Filters shared by the detection-log, visit and dwell queries. A filter is
// given when truthy (set and non-zero / non-empty), except user_id and
// camera_id, which are given whenever set.
struct LogFilter {
  std::optional<int64_t> user_id = std::nullopt;
  std::optional<int64_t> camera_id = std::nullopt;
  std::optional<std::string> plate_number = std::nullopt;
  std::optional<DateTime> start_date = std::nullopt;
  std::optional<DateTime> end_date = std::nullopt;
  std::optional<DateTime> day = std::nullopt;
  std::optional<int64_t> month = std::nullopt;
  std::optional<int64_t> year = std::nullopt;
};

class ALPRDatabase {
 public:
  // Without a path the file is APPDATA/Korvane/korvane.db.
  explicit ALPRDatabase(std::optional<std::string> db_path = std::nullopt);

  const std::string db_path;

  static std::string _get_default_db_path();
  sqlite::Connection _get_connection() const;

  // Runs body on a new connection inside the operation's transaction scope:
  // commits what is still open when body returns, rolls back when it throws.
  template <typename F>
  auto _run(F&& body) const -> decltype(body(std::declval<sqlite::Connection&>()));
  // One changing statement as an operation of its own; returns the changed rows.
  int64_t _write(const std::string& sql, const sqlite::Params& params = {}) const;
  // One INSERT as an operation of its own; returns the new rowid. A broken
  // table constraint becomes DatabaseError(refusal).
  int64_t _insert(const std::string& sql, const sqlite::Params& params, const std::string& refusal) const;

  // Schema
  void init_db() const;

  // Users and TOTP secrets
  std::string _hash_password(const std::string& password) const;
  int64_t create_user(const std::string& username, const std::string& password,
                      const std::optional<std::string>& email = std::nullopt) const;
  std::optional<Record> verify_login(const std::string& username_email, const std::string& password) const;
  std::optional<Record> get_user(int64_t user_id) const;
  bool update_password(int64_t user_id, const std::string& new_password) const;
  bool delete_user(int64_t user_id) const;
  std::vector<Record> get_all_users() const;
  std::optional<Record> get_user_by_username(const std::string& username) const;
  bool set_totp_secret(int64_t user_id, const std::string& secret) const;
  bool enable_totp(int64_t user_id) const;
  std::optional<std::string> get_totp_secret(int64_t user_id) const;
  std::optional<Record> get_totp_secret_by_username(const std::string& username) const;

  // Cameras
  int64_t add_camera(int64_t user_id, const std::string& name,
                     const std::optional<std::string>& location = std::nullopt,
                     const std::optional<std::string>& rtsp_url = std::nullopt,
                     const std::optional<nlohmann::ordered_json>& monitoring_line = std::nullopt,
                     const std::optional<std::string>& entrance_direction = std::nullopt) const;
  bool update_camera(int64_t camera_id, const std::optional<std::string>& name = std::nullopt,
                     const std::optional<std::string>& location = std::nullopt,
                     const std::optional<std::string>& rtsp_url = std::nullopt,
                     const std::optional<std::string>& status = std::nullopt,
                     const std::optional<nlohmann::ordered_json>& monitoring_line = std::nullopt,
                     const std::optional<std::string>& entrance_direction = std::nullopt) const;
  bool delete_camera(int64_t camera_id) const;
  std::optional<Record> get_camera(int64_t camera_id) const;
  std::vector<Record> get_user_cameras(int64_t user_id, const std::optional<std::string>& status = std::nullopt) const;
  std::vector<Record> get_all_system_cameras() const;
  std::optional<std::string> get_camera_state(int64_t camera_id) const;
  bool set_camera_state(int64_t camera_id, const std::string& state) const;

  // Detection log and statistics
  std::string add_log(int64_t camera_id, const std::optional<std::string>& plate_number,
                      std::optional<double> confidence, const std::optional<std::vector<std::string>>& image_paths,
                      const std::optional<std::string>& plate_img_path, const std::optional<std::string>& direction,
                      const std::string& log_id) const;
  std::vector<Record> get_logs(const LogFilter& filter = {}, int64_t limit = 100, int64_t offset = 0) const;
  int64_t get_log_count(const LogFilter& filter = {}) const;
  Record get_stats(std::optional<int64_t> user_id = std::nullopt) const;
  Record get_camera_stats(int64_t camera_id) const;

  // Settings and maintenance
  std::optional<std::string> get_setting(const std::string& key,
                                         const std::optional<std::string>& default_value = std::nullopt) const;
  // A null value is stored as null (get_setting then gives null, not its default).
  void set_setting(const std::string& key, const std::optional<std::string>& value) const;
  int64_t prune_old_logs(std::optional<int64_t> days = std::nullopt) const;
  void vacuum() const;
  double get_db_size() const;

  // Notifications
  std::string add_notification(const std::string& event_type, const std::string& level, const std::string& category,
                               const std::string& title, const std::string& message) const;
  std::vector<Record> get_notifications(bool unread_only = false, int64_t limit = 100) const;
  bool mark_notification_read(const std::string& notification_id) const;
  void mark_all_notifications_read() const;
  bool delete_notification(const std::string& notification_id) const;
  int64_t delete_notifications_by_event_type(const std::string& event_type) const;
  bool has_active_notification(const std::string& event_type) const;
  void clear_notifications() const;
  int64_t get_unread_notification_count() const;
  int64_t prune_old_notifications(int64_t keep = 200) const;

  // Visits and dwell statistics, derived from the detection log
  // `now` is the time active visits run to (the current time when absent).
  // The time filter selects visits by their entrance; pairing always sees
  // the whole log of the plate at the camera.
  std::vector<Record> get_visits(const LogFilter& filter = {}, int64_t limit = 100, int64_t offset = 0,
                                 std::optional<std::chrono::system_clock::time_point> now = std::nullopt) const;
  std::vector<Record> get_active_vehicles(std::optional<int64_t> camera_id = std::nullopt,
                                          std::optional<std::chrono::system_clock::time_point> now = std::nullopt) const;
  Record get_dwell_stats_from_logs(const LogFilter& filter = {}) const;
  std::vector<Record> get_avg_dwell_per_vehicle(const LogFilter& filter = {}, int64_t limit = 50) const;

  // Watchlist and alert configuration
  Record get_watchlist_config() const;
  void set_watchlist_config(const std::optional<std::string>& mode = std::nullopt,
                            std::optional<int64_t> active = std::nullopt) const;
  int64_t add_to_watchlist(const std::string& plate_number, const std::optional<std::string>& label = std::nullopt,
                           const std::optional<std::string>& notes = std::nullopt) const;
  bool remove_from_watchlist(const std::string& plate_number) const;
  std::vector<Record> get_watchlist() const;
  // A null plate is looked up as "UNREADABLE".
  std::optional<Record> is_on_watchlist(const std::optional<std::string>& plate_number) const;
  bool update_watchlist_entry(const std::string& plate_number, const std::optional<std::string>& label = std::nullopt,
                              const std::optional<std::string>& notes = std::nullopt) const;
};

template <typename F>
auto ALPRDatabase::_run(F&& body) const -> decltype(body(std::declval<sqlite::Connection&>())) {
  sqlite::Connection conn = _get_connection();
  try {
    if constexpr (std::is_void_v<decltype(body(conn))>) {
      body(conn);
      conn.commit();
    } else {
      auto result = body(conn);
      conn.commit();
      return result;
    }
  } catch (...) {
    conn.rollback();
    throw;
  }
}

inline int64_t ALPRDatabase::_write(const std::string& sql, const sqlite::Params& params) const {
  return _run([&](sqlite::Connection& conn) {
    int64_t changed = conn.execute(sql, params);
    conn.commit();
    return changed;
  });
}

inline int64_t ALPRDatabase::_insert(const std::string& sql, const sqlite::Params& params,
                                     const std::string& refusal) const {
  return _run([&](sqlite::Connection& conn) {
    try {
      conn.execute(sql, params);
    } catch (const SqliteError& e) {
      if (e.is_constraint()) throw DatabaseError(refusal);
      throw;
    }
    int64_t id = conn.last_insert_rowid();
    conn.commit();
    return id;
  });
}

}  // namespace korvane
