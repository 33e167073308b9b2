#include "DB/log_filter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvane {
namespace {

// YYYY-MM-DD of a civil date; nullopt past year 9999, where stored times
// (four-digit years) always sort lower, so the bound is open.
std::optional<std::string> date_text(std::chrono::year_month_day ymd) {
  int y = static_cast<int>(ymd.year());
  if (y > 9999) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return std::string(buf);
}

std::chrono::year_month_day civil(int y, int m, int d) {
  return {std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
          std::chrono::day{static_cast<unsigned>(d)}};
}

std::optional<std::string> day_start(const DateTime& dt) { return date_text(civil(dt.year, dt.month, dt.day)); }

std::optional<std::string> next_day_start(const DateTime& dt) {
  return date_text(std::chrono::sys_days{civil(dt.year, dt.month, dt.day)} + std::chrono::days{1});
}

// A text that names its zone, in the stored UTC form, as SQLite's date
// functions read it; nullopt for a text without a zone (the stored form),
// which compares as written.
std::optional<std::string> utc_form(std::string_view text) {
  if (text.size() <= 19) return std::nullopt;  // no room for a zone after the seconds
  auto dt = DateTime::parse(std::string(text));
  if (!dt || !dt->offset_minutes) return std::nullopt;
  using namespace std::chrono;
  const sys_seconds local = sys_days{civil(dt->year, dt->month, dt->day)} + hours{dt->hour} + minutes{dt->minute} +
                            seconds{dt->second};
  const sys_seconds utc = local - minutes{*dt->offset_minutes};
  const auto day = floor<days>(utc);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{utc - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return std::string(buf);
}

}  // namespace

void SqlConditions::add(std::string term, sqlite::Params values) {
  terms.push_back(std::move(term));
  for (auto& v : values) params.push_back(std::move(v));
}

std::string SqlConditions::where() const {
  std::string out;
  for (size_t i = 0; i < terms.size(); ++i) {
    out += i == 0 ? " WHERE " : " AND ";
    out += terms[i];
  }
  return out;
}

bool TimeWindow::contains(std::string_view stored_time) const {
  if (empty) return false;
  const auto utc = utc_form(stored_time);
  const std::string_view t = utc ? std::string_view(*utc) : stored_time;
  if (from && t < std::string_view(*from)) return false;
  if (to && t >= std::string_view(*to)) return false;
  return true;
}

void TimeWindow::add_to(SqlConditions& conditions, const std::string& column) const {
  if (empty) {
    conditions.add("0");
    return;
  }
  if (from) conditions.add(column + " >= ?", {*from});
  if (to) conditions.add(column + " < ?", {*to});
}

std::optional<TimeWindow> time_window(const LogFilter& f) {
  bool month_given = f.month && *f.month != 0;
  bool year_given = f.year && *f.year != 0;
  TimeWindow w;
  if (f.day) {
    w.from = day_start(*f.day);
    w.to = next_day_start(*f.day);
  } else if (month_given && year_given) {
    if (*f.year < 1 || *f.year > 9999 || *f.month < 1 || *f.month > 12) {
      w.empty = true;
    } else {
      auto first = civil(static_cast<int>(*f.year), static_cast<int>(*f.month), 1);
      w.from = date_text(first);
      w.to = date_text(first + std::chrono::months{1});
    }
  } else if (year_given) {
    if (*f.year < 1 || *f.year > 9999) {
      w.empty = true;
    } else {
      w.from = date_text(civil(static_cast<int>(*f.year), 1, 1));
      w.to = date_text(civil(static_cast<int>(*f.year) + 1, 1, 1));
    }
  } else if (f.start_date || f.end_date) {
    // Whole calendar dates, both included.
    if (f.start_date) w.from = day_start(*f.start_date);
    if (f.end_date) w.to = next_day_start(*f.end_date);
  } else {
    return std::nullopt;
  }
  return w;
}

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

bool plate_only(const LogFilter& f) { return given(f.plate_number) && !f.user_id && !f.camera_id && !time_window(f); }

bool trigram_searchable(std::string_view cleaned) {
  if (cleaned.find_first_of(std::string_view("%_\0", 3)) != std::string_view::npos) return false;
  // Characters, not bytes: UTF-8 continuation bytes do not count.
  size_t characters = 0;
  for (unsigned char ch : cleaned)
    if ((ch & 0xC0) != 0x80) ++characters;
  return characters >= 3 && characters <= kMaxTrigramSearchLength;
}

std::string trigram_phrase(std::string_view cleaned) {
  std::string out = "\"";
  for (char ch : cleaned) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

bool uses_trigram_index(const LogFilter& f) {
  return given(f.plate_number) && trigram_searchable(_clean_plate(f.plate_number));
}

namespace {

bool through_trigrams(const LogFilter& f, PlateAccess access) {
  return access == PlateAccess::by_plate_index && uses_trigram_index(f);
}

// FROM of the log queries. Through the trigram index, the candidates drive
// the join (CROSS JOIN keeps that order, so neither the camera nor the time
// index is walked instead); their parameter comes first.
std::string log_from(const LogFilter& f, PlateAccess access, bool with_cameras, sqlite::Params& params) {
  std::string from = " FROM ";
  if (through_trigrams(f, access)) {
    from += "(SELECT rowid AS id FROM plate_logs_fts WHERE plate_logs_fts MATCH ?) m CROSS JOIN plate_logs p "
            "ON p.rowid = m.id";
    params.push_back(trigram_phrase(_clean_plate(f.plate_number)));
  } else {
    from += "plate_logs p";
  }
  if (with_cameras) from += " JOIN cameras c ON c.camera_id = p.camera_id";
  return from;
}

}  // namespace

SqlConditions log_conditions(const LogFilter& f, PlateAccess access) {
  SqlConditions c;
  if (f.user_id) c.add("c.user_id = ?", {*f.user_id});
  if (f.camera_id) c.add("p.camera_id = ?", {*f.camera_id});
  // A substring match; "%" and "_" in the text stay wildcards. Through the
  // trigram index the candidates (found in any letter case) come from the
  // FROM clause and LIKE still decides.
  if (given(f.plate_number)) {
    std::string pattern = "%" + _clean_plate(f.plate_number) + "%";
    if (access == PlateAccess::by_plate_index && !uses_trigram_index(f))
      c.add("p.rowid IN (SELECT rowid FROM plate_logs WHERE plate_number LIKE ?)", {pattern});
    else
      c.add("p.plate_number LIKE ?", {pattern});
  }
  if (auto w = time_window(f)) w->add_to(c, "p.timestamp");
  return c;
}

SqlQuery log_page_query(const LogFilter& filter, int64_t limit, int64_t offset, PlateAccess access) {
  SqlQuery q;
  std::string from = log_from(filter, access, true, q.params);
  SqlConditions cond = log_conditions(filter, access);
  q.sql =
      "SELECT p.log_id, p.camera_id, p.plate_number, p.confidence, p.direction, p.image_paths, "
      "p.plate_image_path, p.timestamp, c.name AS camera_name, c.location AS camera_location, c.user_id" +
      from + cond.where() + " ORDER BY p.timestamp DESC";
  for (auto& v : cond.params) q.params.push_back(std::move(v));
  if (limit > 0) {
    q.sql += " LIMIT ? OFFSET ?";
    q.params.push_back(limit);
    q.params.push_back(offset);
  }
  return q;
}

SqlQuery log_count_query(const LogFilter& filter, PlateAccess access) {
  SqlQuery q;
  // Every row has its camera (deleted with it), so the join only matters
  // for the owner filter; without it the count stays on plate_logs and its
  // indexes.
  std::string from = log_from(filter, access, filter.user_id.has_value(), q.params);
  SqlConditions cond = log_conditions(filter, access);
  q.sql = "SELECT COUNT(*)" + from + cond.where();
  for (auto& v : cond.params) q.params.push_back(std::move(v));
  return q;
}

SqlQuery plate_candidates_query(const LogFilter& filter, int64_t up_to) {
  return {"SELECT COUNT(*) FROM (SELECT 1 FROM plate_logs_fts WHERE plate_logs_fts MATCH ? LIMIT ?)",
          {trigram_phrase(_clean_plate(filter.plate_number)), up_to}};
}

PlateAccess choose_plate_access(int64_t matches, int64_t total, int64_t limit, int64_t offset) {
  if (matches == 0) return PlateAccess::by_plate_index;  // a walk in time order would visit every row
  // Clamped before adding: offset and limit come from the request as they are.
  const int64_t skip = std::clamp<int64_t>(offset, 0, matches);
  const int64_t wanted = limit > 0 ? std::min(matches, skip + std::min(limit, matches)) : matches;
  // In time order, filling the page visits about wanted * total / matches rows;
  // through the plate index, the matches themselves.
  double m = static_cast<double>(matches);
  return m * m < static_cast<double>(wanted) * static_cast<double>(total) ? PlateAccess::by_plate_index
                                                                          : PlateAccess::by_time;
}

}  // namespace korvane
