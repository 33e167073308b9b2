#pragma once
// The selection shared by the detection-log, visit and dwell queries.
//
// Only one time filter applies: `day`, else `month` with `year`, else
// `year`, else the `start_date`/`end_date` range. Each comes down to a window
// of whole calendar dates, both ends included, compared with the stored UTC
// text ("YYYY-MM-DD HH:MM:SS") without any zone conversion. As a half-open
// text range on the stored time, the comparison can use the time indexes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DB/database.h"

namespace korvane {

// Conditions joined by AND, built only from fixed fragments; every value
// travels in params, in the order of the "?" in the terms.
struct SqlConditions {
  std::vector<std::string> terms;
  sqlite::Params params;

  void add(std::string term, sqlite::Params values = {});
  // " WHERE a AND b", or "" without terms.
  std::string where() const;
};

// Stored times t with from <= t < to; a missing side is open. `empty`
// selects nothing (a month or year that no stored time can have).
struct TimeWindow {
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool empty = false;

  bool contains(std::string_view stored_time) const;
  // Adds the window's conditions on the given stored-time column.
  void add_to(SqlConditions& conditions, const std::string& column) const;
};

// The one time filter of the filter that applies, or nullopt when none does.
std::optional<TimeWindow> time_window(const LogFilter& filter);

// Whether a text filter is given: set and not empty.
bool given(const std::optional<std::string>& value);

// How the plate substring is looked up. By time, the page query walks the
// time (or camera) index and tests each row with LIKE: quick when many rows
// match. Through the plate index, the candidate rows are found first and
// then sorted: quick when few rows match, as a search for one plate usually
// does. A text of three to kMaxTrigramSearchLength characters without "%"
// or "_" finds its candidates in the trigram index plate_logs_fts, which
// then drives the query; the LIKE condition is still applied to every
// candidate, so the rows are exactly those of the plain scan. Other texts
// scan the plate index with LIKE.
enum class PlateAccess { by_time, by_plate_index };

// The longest cleaned plate text looked up in the trigram index. Every
// character adds a term to the full-text query, whose time and memory grow
// with them; a longer text takes the plain scan, whoever passes it.
inline constexpr std::size_t kMaxTrigramSearchLength = 64;

// Whether a cleaned plate text can be looked up in the trigram index.
bool trigram_searchable(std::string_view cleaned_plate);
// The full-text query for a cleaned plate text: one phrase, quotes doubled.
std::string trigram_phrase(std::string_view cleaned_plate);

// Detection-log selection over plate_logs p joined with cameras c: owner,
// camera, plate substring (LIKE, cleaned text), then the time window.
// Through the trigram index, the candidates are part of the FROM clause of
// log_page_query and log_count_query instead.
SqlConditions log_conditions(const LogFilter& filter, PlateAccess access = PlateAccess::by_time);

// Whether the plate is the only filter that narrows the log (no owner,
// camera or time filter), so the plate index is worth weighing.
bool plate_only(const LogFilter& filter);

struct SqlQuery {
  std::string sql;
  sqlite::Params params;
};

// The page of log rows, newest first; limit <= 0 gives every row and
// ignores the offset.
SqlQuery log_page_query(const LogFilter& filter, int64_t limit, int64_t offset,
                        PlateAccess access = PlateAccess::by_time);
// The number of rows the page query selects without a limit.
SqlQuery log_count_query(const LogFilter& filter, PlateAccess access = PlateAccess::by_time);

// Whether the filter's plate text can be looked up in the trigram index.
bool uses_trigram_index(const LogFilter& filter);
// The number of trigram candidates of the filter's plate text (rows that
// contain it in any letter case, whatever the other filters), counted up to
// `up_to` at most.
SqlQuery plate_candidates_query(const LogFilter& filter, int64_t up_to);

// The page query's access: through the plate index when the matches are
// fewer than the rows a walk in time order would visit to fill the page
// (matches^2 < wanted * total, wanted being offset + limit, or every match),
// and always when nothing matches.
PlateAccess choose_plate_access(int64_t matches, int64_t total, int64_t limit, int64_t offset);

}  // namespace korvane
