/*
 * Stores and reads the cameras table. Changes go through _insert or _write and reads through
 * _read, each call being one transaction on a pooled connection. The monitoring line is kept as
 * JSON text: it is serialised on the way in and decoded again after the read has finished. Values
 * the user may not store are refused with DatabaseError, while other SQLite failures pass through.
 * Readers return generic records, which camera_from_record turns into the typed Camera.
 */
#include "DB/database.h"
#include "DB/json_text.h"
#include "utils/logging.h"
#include "utils/url_mask.h"

namespace korvane {
namespace {

// Ends right after the table name, so each reader appends its own clause with a leading space.
const char* const kSelectCamera =
    "SELECT camera_id, user_id, name, location, rtsp_url, status, state, monitoring_line, "
    "entrance_direction, created_at, updated_at FROM cameras";

// Numbers and booleans are never empty here, not even 0 or false.
bool is_empty_line(const nlohmann::ordered_json& line) {
  return line.is_null() || ((line.is_array() || line.is_object() || line.is_string()) && line.empty());
}

// Stored null or empty text passes through; anything else is parsed.
// Throws the parser's error on text that is not JSON.
void decode_line(Record& rec) {
  auto& line = rec["monitoring_line"];
  // The parser reads the string that line itself holds; this works because the result is complete
  // before the assignment replaces that string.
  if (line.is_string() && !line.get_ref<const std::string&>().empty())
    line = nlohmann::ordered_json::parse(line.get_ref<const std::string&>());
}

// Any T other than std::string is read as a 64-bit integer. A floating-point value does not count
// as one and gives nullopt.
template <typename T>
std::optional<T> field(const Record& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->template get<std::string>();
  } else {
    if (it->is_number_integer()) return it->template get<int64_t>();
  }
  return std::nullopt;
}

}  // namespace

Camera camera_from_record(const Record& record) {
  Camera camera;
  camera.camera_id = field<int64_t>(record, "camera_id");
  camera.user_id = field<int64_t>(record, "user_id");
  camera.name = field<std::string>(record, "name");
  camera.location = field<std::string>(record, "location");
  camera.rtsp_url = field<std::string>(record, "rtsp_url");
  camera.status = field<std::string>(record, "status");
  camera.state = field<std::string>(record, "state");
  // Copied as it stands, without a type check, so the record should come from a reader that has
  // already decoded it.
  if (const auto it = record.find("monitoring_line"); it != record.end()) camera.monitoring_line = *it;
  camera.entrance_direction = field<std::string>(record, "entrance_direction");
  camera.created_at = field<std::string>(record, "created_at");
  camera.updated_at = field<std::string>(record, "updated_at");
  return camera;
}

int64_t ALPRDatabase::add_camera(int64_t user_id, const std::string& name, const std::optional<std::string>& location,
                                 const std::optional<std::string>& rtsp_url,
                                 const std::optional<nlohmann::ordered_json>& monitoring_line,
                                 const std::optional<std::string>& entrance_direction) const {
  sqlite::Value line = nullptr;
  // A missing or empty line is stored as null, so a new camera has one form of "no line".
  if (monitoring_line && !is_empty_line(*monitoring_line)) line = to_json_text(*monitoring_line);
  // Only an unset value becomes null; an empty string is stored as an empty string.
  auto opt = [](const std::optional<std::string>& v) -> sqlite::Value { return v ? sqlite::Value(*v) : nullptr; };
  // The table decides duplicates (and a missing owner), so concurrent
  // inserts of one name or address cannot both pass.
  int64_t id = _insert(
      "INSERT INTO cameras (user_id, name, location, rtsp_url, monitoring_line, entrance_direction) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {user_id, strip_text(name), opt(location), opt(rtsp_url), line, opt(entrance_direction)},
      // The answer reaches the operator's screen: the address's credentials stay hidden.
      "Camera '" + name + "' or RTSP URL '" + (rtsp_url ? mask_url(*rtsp_url) : "None") +
          "' already exists for this user");
  // Reached only after the insert has committed, since _insert throws on failure.
  get_logger("DB.database")->info("Camera '{}' added for user {}", name, user_id);
  return id;
}

bool ALPRDatabase::update_camera(int64_t camera_id, const CameraChanges& changes) const {
  // The names bind by position, so they must follow the field order of CameraChanges. Swapping two
  // fields of the same type there would still compile and write each value to the wrong column.
  const auto& [name, location, rtsp_url, status, monitoring_line, entrance_direction] = changes;
  // Column names come from this fixed list only; values are bound.
  std::vector<std::string> assignments;
  // Placeholders are positional, so each branch adds its text and its value together. Name and
  // status set give "SET name = ?, status = ?, updated_at = CURRENT_TIMESTAMP WHERE camera_id = ?"
  // with three parameters, the id last.
  sqlite::Params params;
  if (name) assignments.push_back("name = ?"), params.push_back(strip_text(*name));
  if (location) assignments.push_back("location = ?"), params.push_back(*location);
  if (rtsp_url) assignments.push_back("rtsp_url = ?"), params.push_back(*rtsp_url);
  if (status) {
    // Thrown before any SQL runs, so the other changes of the call are not applied either.
    if (*status != "active" && *status != "inactive" && *status != "error") throw DatabaseError("Invalid status");
    assignments.push_back("status = ?"), params.push_back(*status);
  }
  // Unlike in add_camera, an empty list is written and not turned into null; a null leaves the
  // stored line alone.
  if (monitoring_line && !monitoring_line->is_null())
    assignments.push_back("monitoring_line = ?"), params.push_back(to_json_text(*monitoring_line));
  if (entrance_direction) assignments.push_back("entrance_direction = ?"), params.push_back(*entrance_direction);
  // Without this an empty change would still touch updated_at.
  if (assignments.empty()) return false;

  std::string sql = "UPDATE cameras SET ";
  // The comma after the last assignment is needed, because updated_at follows.
  for (const auto& a : assignments) sql += a + ", ";
  sql += "updated_at = CURRENT_TIMESTAMP WHERE camera_id = ?";
  params.push_back(camera_id);
  try {
    return _write(sql, params) > 0;
  } catch (const SqliteError& e) {
    // By now _write has rolled back and discarded its connection. _insert instead translates the
    // error inside the transaction body, so its connection is not discarded.
    if (!e.is_constraint()) throw;
    throw DatabaseError("Camera name already exists for this user");
  }
}

// False means that no camera has this id.
bool ALPRDatabase::delete_camera(int64_t camera_id) const {
  return _write("DELETE FROM cameras WHERE camera_id = ?", {camera_id}) > 0;
}

std::optional<Record> ALPRDatabase::get_camera(int64_t camera_id) const {
  auto rec = _read([&](sqlite::Connection& c) {
    return c.query_one(std::string(kSelectCamera) + " WHERE camera_id = ?", {camera_id});
  });
  // Decoding runs after _read, so the connection is already released and a parse error cannot
  // disturb the transaction.
  if (rec) decode_line(*rec);
  return rec;
}

std::vector<Record> ALPRDatabase::get_user_cameras(int64_t user_id, const std::optional<std::string>& status) const {
  auto rows = _read([&](sqlite::Connection& c) {
    // An empty status counts as no filter. The id in the sort order decides between cameras with
    // the same created_at.
    if (status && !status->empty())
      return c.query(
          std::string(kSelectCamera) + " WHERE user_id = ? AND status = ? ORDER BY created_at DESC, camera_id DESC",
          {user_id, *status});
    return c.query(std::string(kSelectCamera) + " WHERE user_id = ? ORDER BY created_at DESC, camera_id DESC",
                   {user_id});
  });
  // One line that is not JSON makes the whole call throw, unlike in get_all_system_cameras.
  for (auto& rec : rows) decode_line(rec);
  return rows;
}

std::vector<Record> ALPRDatabase::get_all_system_cameras() const {
  auto rows = _read([&](sqlite::Connection& c) {
    return c.query(std::string(kSelectCamera) + " ORDER BY created_at DESC, camera_id DESC");
  });
  // One damaged line must not hide every camera from the service that resumes them.
  for (auto& rec : rows) {
    // The try sits inside the loop, so only the damaged camera gets an empty list and the others
    // keep their lines.
    try {
      decode_line(rec);
    } catch (const nlohmann::json::parse_error&) {
      rec["monitoring_line"] = nlohmann::ordered_json::array();
    }
  }
  return rows;
}

std::optional<std::string> ALPRDatabase::get_camera_state(int64_t camera_id) const {
  auto v = _read([&](sqlite::Connection& c) {
    return c.query_value("SELECT state FROM cameras WHERE camera_id = ?", {camera_id});
  });
  // A null state gives nullopt, not an empty string.
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

bool ALPRDatabase::set_camera_state(int64_t camera_id, const std::string& state) const {
  // Only these two words reach the column through this method; the check comes before the write.
  if (state != "activated" && state != "deactivated") throw DatabaseError("Invalid state");
  return _write("UPDATE cameras SET state = ?, updated_at = CURRENT_TIMESTAMP WHERE camera_id = ?",
                {state, camera_id}) > 0;
}

}  // namespace korvane
