#include "DB/database.h"
#include "DB/json_text.h"
#include "DB/log_filter.h"

#include <optional>
#include <string_view>

namespace korvane {
namespace {

sqlite::Value optional_value(const std::optional<std::string>& v) { return v ? sqlite::Value(*v) : nullptr; }

// A stored path list as the writer makes it (an array of strings of
// printable ASCII without escapes), read without the JSON parser, which
// cost more than the rest of the row. nullopt for any other text: the
// parser then reads it (or refuses it) as before.
std::optional<nlohmann::ordered_json> plain_path_list(std::string_view text) {
  std::size_t i = 0;
  const auto at = [&](char c) { return i < text.size() && text[i] == c; };
  const auto skip_blanks = [&] {
    while (at(' ')) ++i;
  };
  skip_blanks();
  if (!at('[')) return std::nullopt;
  ++i;
  skip_blanks();
  auto list = nlohmann::ordered_json::array();
  if (at(']')) {
    ++i;
  } else {
    while (true) {
      if (!at('"')) return std::nullopt;
      const std::size_t start = ++i;
      for (; i < text.size() && text[i] != '"'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      }
      if (i == text.size()) return std::nullopt;
      list.push_back(std::string(text.substr(start, i - start)));
      ++i;
      skip_blanks();
      if (at(']')) {
        ++i;
        break;
      }
      if (!at(',')) return std::nullopt;
      ++i;
      skip_blanks();
    }
  }
  skip_blanks();
  if (i != text.size()) return std::nullopt;
  return list;
}

}  // namespace

std::string ALPRDatabase::add_log(const NewPassage& passage) const {
  const auto& [camera_id, plate_number, confidence, image_paths, plate_img_path, direction, log_id] = passage;
  // Encoded before any database work, so a bad path fails the call cleanly.
  sqlite::Value paths = nullptr;
  if (image_paths && !image_paths->empty()) paths = to_json_text(nlohmann::ordered_json(*image_paths));
  sqlite::Value conf = confidence ? sqlite::Value(*confidence) : nullptr;
  _write(
      "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, image_paths, "
      "plate_image_path) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {log_id, camera_id, _clean_plate(plate_number), conf, optional_value(direction), paths,
       optional_value(plate_img_path)});
  return log_id;
}

namespace {

// At most this many trigram candidates are looked up one by one (some
// milliseconds). With more, the plain plans are quicker: the camera or time
// index walked with LIKE on each row, or for the plate alone a scan of the
// plate index, which holds the plate text.
constexpr int64_t kFewCandidates = 10000;

// How the count, and the page unless the plate is the only filter, find
// the plate: through the trigram index when it serves the text and its
// candidates are few.
PlateAccess narrowing_access(sqlite::Connection& c, const LogFilter& filter) {
  if (!uses_trigram_index(filter)) return PlateAccess::by_time;
  SqlQuery q = plate_candidates_query(filter, kFewCandidates + 1);
  return c.query_value(q.sql, q.params).get<int64_t>() <= kFewCandidates ? PlateAccess::by_plate_index
                                                                          : PlateAccess::by_time;
}

int64_t count_logs(sqlite::Connection& c, const LogFilter& filter, PlateAccess access) {
  SqlQuery q = log_count_query(filter, access);
  return c.query_value(q.sql, q.params).get<int64_t>();
}

// The page's rows. `matches`, when known, is the count of the same filter
// read in the same transaction.
std::vector<Record> read_page(sqlite::Connection& c, const LogFilter& filter, int64_t limit, int64_t offset,
                              PlateAccess access, std::optional<int64_t> matches) {
  if (plate_only(filter)) {
    // How selective the plate text is decides the access. The rowids run
    // from the oldest to the newest row, so their span stands for the
    // size of the log without counting it.
    int64_t m = matches ? *matches : count_logs(c, filter, access);
    // (Two subqueries: each of MIN and MAX alone reads one end of the table.)
    int64_t total = c.query_value(
                         "SELECT COALESCE((SELECT MAX(rowid) FROM plate_logs) - (SELECT MIN(rowid) FROM plate_logs) "
                         "+ 1, 0)")
                        .get<int64_t>();
    access = choose_plate_access(m, total, limit, offset);
  }
  SqlQuery q = log_page_query(filter, limit, offset, access);
  auto rows = c.query(q.sql, q.params);
  for (auto& row : rows) {
    auto& paths = row["image_paths"];
    if (paths.is_string() && !paths.get_ref<const std::string&>().empty()) {
      const std::string& text = paths.get_ref<const std::string&>();
      auto plain = plain_path_list(text);
      paths = plain ? std::move(*plain) : nlohmann::ordered_json::parse(text);
    } else
      paths = nlohmann::ordered_json::array();
  }
  return rows;
}

}  // namespace

std::vector<Record> ALPRDatabase::get_logs(const LogFilter& filter, int64_t limit, int64_t offset) const {
  return _read([&](sqlite::Connection& c) {
    return read_page(c, filter, limit, offset, narrowing_access(c, filter), std::nullopt);
  });
}

int64_t ALPRDatabase::get_log_count(const LogFilter& filter) const {
  return _read([&](sqlite::Connection& c) { return count_logs(c, filter, narrowing_access(c, filter)); });
}

LogPage ALPRDatabase::get_log_page(const LogFilter& filter, int64_t limit, int64_t offset) const {
  return _read([&](sqlite::Connection& c) {
    LogPage page;
    const PlateAccess access = narrowing_access(c, filter);
    page.total = count_logs(c, filter, access);
    page.logs = read_page(c, filter, limit, offset, access, page.total);
    return page;
  });
}

Record ALPRDatabase::get_stats(std::optional<int64_t> user_id) const {
  return _read([&](sqlite::Connection& c) {
    auto count = [&](const std::string& sql, const sqlite::Params& params = {}) {
      return c.query_value(sql, params).get<int64_t>();
    };
    Record stats = Record::object();
    if (user_id && *user_id != 0) {
      int64_t uid = *user_id;
      stats["total_cameras"] = count("SELECT COUNT(*) FROM cameras WHERE user_id = ?", {uid});
      stats["active_cameras"] = count("SELECT COUNT(*) FROM cameras WHERE user_id = ? AND status = 'active'", {uid});
      stats["total_logs"] = count(
          "SELECT COUNT(*) FROM plate_logs p JOIN cameras c ON c.camera_id = p.camera_id WHERE c.user_id = ?", {uid});
      stats["unique_plates"] = count(
          "SELECT COUNT(DISTINCT p.plate_number) FROM plate_logs p JOIN cameras c ON c.camera_id = p.camera_id "
          "WHERE c.user_id = ?",
          {uid});
    } else {
      stats["total_users"] = count("SELECT COUNT(*) FROM users");
      stats["total_cameras"] = count("SELECT COUNT(*) FROM cameras");
      stats["active_cameras"] = count("SELECT COUNT(*) FROM cameras WHERE status = 'active'");
      stats["total_logs"] = count("SELECT COUNT(*) FROM plate_logs");
      stats["unique_plates"] = count("SELECT COUNT(DISTINCT plate_number) FROM plate_logs");
    }
    // Always system-wide: rows stored on the current UTC date.
    stats["logs_today"] =
        count("SELECT COUNT(*) FROM plate_logs WHERE timestamp >= date('now') AND timestamp < date('now', '+1 day')");
    return stats;
  });
}

Record ALPRDatabase::get_camera_stats(int64_t camera_id) const {
  auto row = _read([&](sqlite::Connection& c) {
    return *c.query_one(
        "SELECT COUNT(*) AS total_detections, COUNT(DISTINCT plate_number) AS unique_plates, "
        "MIN(timestamp) AS first_detection, MAX(timestamp) AS last_detection, "
        "AVG(confidence) AS avg_confidence FROM plate_logs WHERE camera_id = ?",
        {camera_id});
  });
  if (!row["avg_confidence"].is_number()) row["avg_confidence"] = 0.0;
  row["avg_confidence"] = row["avg_confidence"].get<double>();
  return row;
}

}  // namespace korvane
