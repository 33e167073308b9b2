#pragma once
// The server's only access to its SQLite database, one instance shared by
// every thread: each operation runs in one transaction on a connection from a
// small pool (all opened with the same settings). Implemented in database.cpp
// (connections, helpers) and one file per family: schema, cameras, users,
// settings, watchlist, logs, visits, dwell, notifications (.cpp each).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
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
  explicit DatabaseError(std::string message) : _message(std::move(message)) {}
  const char* what() const noexcept override { return _message.c_str(); }

 private:
  std::string _message;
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

// The columns update_camera assigns: each one that is set, in this order.
// A column left unset keeps its stored value; none can be set back to null.
struct CameraChanges {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> location = std::nullopt;
  std::optional<std::string> rtsp_url = std::nullopt;
  std::optional<std::string> status = std::nullopt;
  std::optional<nlohmann::ordered_json> monitoring_line = std::nullopt;
  std::optional<std::string> entrance_direction = std::nullopt;
};

// One accepted passage as the pipeline hands it to the detection log.
struct NewPassage {
  int64_t camera_id = 0;
  std::optional<std::string> plate_number = std::nullopt;
  std::optional<double> confidence = std::nullopt;
  std::optional<std::vector<std::string>> image_paths = std::nullopt;
  std::optional<std::string> plate_img_path = std::nullopt;
  std::optional<std::string> direction = std::nullopt;
  std::string log_id;
};

// A stored camera as the services use it. Storage always gives camera_id
// and name; they stay optional because callers may hand over records that
// lack them, and each reader decides what a missing one means. Every field
// has its empty default, so a record may name only the fields it sets.
struct Camera {
  std::optional<int64_t> camera_id{};
  std::optional<int64_t> user_id{};
  std::optional<std::string> name{};
  std::optional<std::string> location{};
  std::optional<std::string> rtsp_url{};
  std::optional<std::string> status{};       // "active", "inactive" or "error"
  std::optional<std::string> state{};        // "activated" or "deactivated"
  nlohmann::ordered_json monitoring_line{};  // the decoded list, or null
  std::optional<std::string> entrance_direction{};
  std::optional<std::string> created_at{};
  std::optional<std::string> updated_at{};
};

// The typed camera of a camera record (get_camera, get_user_cameras,
// get_all_system_cameras). A key that is missing, null or of another type
// is left unset.
Camera camera_from_record(const Record& record);

// One page of the detection log and the number of rows its filter selects,
// read from one snapshot.
struct LogPage {
  std::vector<Record> logs;
  int64_t total = 0;
};

struct VisitList;

class ALPRDatabase {
 public:
  // Without a path the file is APPDATA/Korvane/korvane.db.
  explicit ALPRDatabase(std::optional<std::string> db_path = std::nullopt);

  const std::string db_path;

  static std::string _get_default_db_path();

  // Schema. Runs in one transaction: a file is upgraded whole or not at all.
  void init_db() const;

  // Users and TOTP secrets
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
  // Records `step` as the account's last accepted TOTP time step when it is
  // later than the recorded one; false when it is not (a replayed code) or
  // the account does not exist. One statement, so of two concurrent uses of
  // one code only one is accepted.
  bool accept_totp_step(int64_t user_id, int64_t step) const;

  // Cameras
  int64_t add_camera(int64_t user_id, const std::string& name,
                     const std::optional<std::string>& location = std::nullopt,
                     const std::optional<std::string>& rtsp_url = std::nullopt,
                     const std::optional<nlohmann::ordered_json>& monitoring_line = std::nullopt,
                     const std::optional<std::string>& entrance_direction = std::nullopt) const;
  bool update_camera(int64_t camera_id, const CameraChanges& changes) const;
  bool delete_camera(int64_t camera_id) const;
  std::optional<Record> get_camera(int64_t camera_id) const;
  std::vector<Record> get_user_cameras(int64_t user_id, const std::optional<std::string>& status = std::nullopt) const;
  std::vector<Record> get_all_system_cameras() const;
  std::optional<std::string> get_camera_state(int64_t camera_id) const;
  bool set_camera_state(int64_t camera_id, const std::string& state) const;

  // Detection log and statistics
  // Returns the passage's log_id.
  std::string add_log(const NewPassage& passage) const;
  std::vector<Record> get_logs(const LogFilter& filter = {}, int64_t limit = 100, int64_t offset = 0) const;
  int64_t get_log_count(const LogFilter& filter = {}) const;
  // get_logs and get_log_count of one filter in one snapshot, so a passage
  // written meanwhile cannot make the total disagree with the page.
  LogPage get_log_page(const LogFilter& filter = {}, int64_t limit = 100, int64_t offset = 0) const;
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
  // The same page of visits and, from the same pairing, how many visits the
  // filter matches before paging.
  struct VisitPage {
    std::vector<Record> visits;
    int64_t total = 0;
  };
  VisitPage get_visit_page(const LogFilter& filter = {}, int64_t limit = 100, int64_t offset = 0,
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
  // One entry of add_many_to_watchlist.
  struct WatchlistAddition {
    std::string plate_number;
    std::optional<std::string> label = std::nullopt;
    std::optional<std::string> notes = std::nullopt;
  };
  // Entries per transaction of add_many_to_watchlist: few enough that a
  // transaction holds the write lock for milliseconds only.
  static constexpr std::size_t kWatchlistBatch = 1000;
  // Adds the entries in order as add_to_watchlist would, `batch` of them per
  // transaction; gives for each whether it was added (false: its cleaned
  // plate was listed already, an earlier entry of the call included).
  // before_batch runs before each transaction and stops the call by
  // throwing; so does any other failure. Either way the transactions
  // committed before stay, and so do the entries of the failing transaction
  // that came before the failure, when SQLite kept that transaction open.
  std::vector<bool> add_many_to_watchlist(const std::vector<WatchlistAddition>& entries,
                                          const std::function<void()>& before_batch = {},
                                          std::size_t batch = kWatchlistBatch) const;
  bool remove_from_watchlist(const std::string& plate_number) const;
  std::vector<Record> get_watchlist() const;
  // A null plate is looked up as "UNREADABLE".
  std::optional<Record> is_on_watchlist(const std::optional<std::string>& plate_number) const;
  bool update_watchlist_entry(const std::string& plate_number, const std::optional<std::string>& label = std::nullopt,
                              const std::optional<std::string>& notes = std::nullopt) const;

 private:
  // Tests reach the connections and transactions through it.
  friend class DatabaseProbe;
  // Reads the cameras and log rows of its pairing in one snapshot.
  friend VisitList pair_visits(const ALPRDatabase& db, const LogFilter& filter,
                               std::chrono::system_clock::time_point now);

  // A new connection to the file with the storage settings; the pool's
  // connections are made by it.
  sqlite::Connection _get_connection() const;

  // Runs an operation that changes rows: body gets a pooled connection
  // inside a write transaction, committed once when body returns and rolled
  // back when it throws. A connection that failed (SQLite error) is closed,
  // not pooled again.
  template <typename F>
  auto _run(F&& body) const -> decltype(body(std::declval<sqlite::Connection&>()));
  // Runs a read-only operation the same way: every statement of body reads
  // one snapshot of the database; a statement that would change it is refused.
  template <typename F>
  auto _read(F&& body) const -> decltype(body(std::declval<sqlite::Connection&>()));
  // One changing statement as an operation of its own; returns the changed rows.
  int64_t _write(const std::string& sql, const sqlite::Params& params = {}) const;
  // One INSERT as an operation of its own; returns the new rowid. A broken
  // table constraint becomes DatabaseError(refusal).
  int64_t _insert(const std::string& sql, const sqlite::Params& params, const std::string& refusal) const;

  // Fills the plate search index again from plate_logs (after VACUUM, which
  // may renumber the rows it refers to).
  static void _rebuild_plate_search(sqlite::Connection& conn);

  std::string _hash_password(const std::string& password) const;

  // Counters of the connection pool.
  sqlite::ConnectionPool::Stats _pool_stats() const { return _pool->stats(); }

  template <typename F>
  auto in_transaction(sqlite::Transaction::Mode mode, F&& body) const
      -> decltype(body(std::declval<sqlite::Connection&>()));

  std::shared_ptr<sqlite::ConnectionPool> _pool;
};

template <typename F>
auto ALPRDatabase::in_transaction(sqlite::Transaction::Mode mode, F&& body) const
    -> decltype(body(std::declval<sqlite::Connection&>())) {
  auto lease = _pool->acquire();
  try {
    sqlite::Transaction tx(*lease, mode);
    if constexpr (std::is_void_v<decltype(body(*lease))>) {
      body(*lease);
      tx.commit();
    } else {
      auto result = body(*lease);
      tx.commit();
      return result;
    }
  } catch (const SqliteError&) {
    lease.discard();
    throw;
  }
}

template <typename F>
auto ALPRDatabase::_run(F&& body) const -> decltype(body(std::declval<sqlite::Connection&>())) {
  return in_transaction(sqlite::Transaction::Mode::write, std::forward<F>(body));
}

template <typename F>
auto ALPRDatabase::_read(F&& body) const -> decltype(body(std::declval<sqlite::Connection&>())) {
  return in_transaction(sqlite::Transaction::Mode::read, std::forward<F>(body));
}

inline int64_t ALPRDatabase::_write(const std::string& sql, const sqlite::Params& params) const {
  return _run([&](sqlite::Connection& conn) { return conn.execute(sql, params); });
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
    return conn.last_insert_rowid();
  });
}

}  // namespace korvane
