// Notices about the system's own state and watchlist alerts.
#include <sodium.h>

#include "DB/database.h"
#include "DB/secret_box.h"

namespace korvane {
namespace {

// The row fields are named by these columns, so a column added here reaches the callers of
// get_notifications.
constexpr const char* kNoticeColumns = "id, event_type, level, category, title, message, read, created_at";

// A random version-4 UUID in its canonical lower-case form.
std::string new_uuid4() {
  ensure_sodium();
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high half of byte 6 becomes the version digit 4: 0xa7 turns into 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10, the variant mark: 0xc5 turns into 0x85, so this digit is
  // 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < sizeof b; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 32 digits and 4 dashes,
    // hence the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 0x0f];
  }
  return out;
}

}  // namespace

// The id is made here, so it can be returned without reading the row back. The table's CHECK
// constraints limit level and category to fixed words; any other word makes the insert fail.
std::string ALPRDatabase::add_notification(const std::string& event_type, const std::string& level,
                                           const std::string& category, const std::string& title,
                                           const std::string& message) const {
  const std::string id = new_uuid4();
  _write(
      "INSERT INTO notifications (id, event_type, level, category, title, message, read, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 0, CURRENT_TIMESTAMP)",
      {id, event_type, level, category, title, message});
  return id;
}

std::vector<Record> ALPRDatabase::get_notifications(bool unread_only, int64_t limit) const {
  // A negative LIMIT is no bound in SQLite.
  const std::string sql = std::string("SELECT ") + kNoticeColumns + " FROM notifications" +
                          (unread_only ? " WHERE read = 0" : "") + " ORDER BY created_at DESC LIMIT ?";
  return _read([&](sqlite::Connection& c) { return c.query(sql, {limit}); });
}

bool ALPRDatabase::mark_notification_read(const std::string& notification_id) const {
  // An already-read row still counts as matched.
  return _write("UPDATE notifications SET read = 1 WHERE id = ?", {notification_id}) > 0;
}

void ALPRDatabase::mark_all_notifications_read() const {
  _write("UPDATE notifications SET read = 1 WHERE read = 0");
}

bool ALPRDatabase::delete_notification(const std::string& notification_id) const {
  return _write("DELETE FROM notifications WHERE id = ?", {notification_id}) > 0;
}

// Removes read and unread notices of the type and returns the count reported by _write, 0 when
// there were none.
int64_t ALPRDatabase::delete_notifications_by_event_type(const std::string& event_type) const {
  return _write("DELETE FROM notifications WHERE event_type = ?", {event_type});
}

// Active means unread: once the notices of a type are marked read, this returns false although the
// rows are still there.
bool ALPRDatabase::has_active_notification(const std::string& event_type) const {
  return _read([&](sqlite::Connection& c) {
    return c.query_value("SELECT COUNT(*) FROM notifications WHERE event_type = ? AND read = 0", {event_type})
               .get<int64_t>() > 0;
  });
}

void ALPRDatabase::clear_notifications() const {
  _write("DELETE FROM notifications");
}

int64_t ALPRDatabase::get_unread_notification_count() const {
  return _read([&](sqlite::Connection& c) {
    return c.query_value("SELECT COUNT(*) FROM notifications WHERE read = 0").get<int64_t>();
  });
}

// Deletes everything outside the newest `keep` rows, read or not: with 120 rows and keep = 100,
// the 20 oldest go. With keep = 0 the subquery is empty, so the whole table is deleted.
int64_t ALPRDatabase::prune_old_notifications(int64_t keep) const {
  // A negative LIMIT keeps every row.
  return _write(
      "DELETE FROM notifications WHERE id NOT IN "
      "(SELECT id FROM notifications ORDER BY created_at DESC LIMIT ?)",
      {keep});
}

}  // namespace korvane
