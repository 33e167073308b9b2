#pragma once
// Visits paired from the detection log, shared by the visit queries and the
// dwell statistics. Nothing is stored: every call pairs the log afresh.
// Implemented in visits.cpp.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DB/database.h"
#include "DB/log_filter.h"

namespace korvane {

using VisitClock = std::chrono::system_clock;

// Copies of the texts read from the log, kept in large blocks so that a
// pairing over a million rows does not allocate per row.
class TextArena {
 public:
  std::string_view add(std::string_view text);

 private:
  static constexpr size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> _blocks;
  size_t _used = kBlock;
  size_t _size = kBlock;
};

struct VisitCamera {
  std::string name;
  sqlite::Value location;
};

// Texts are views into VisitList::text.
struct Visit {
  std::string_view plate_number;
  int64_t camera_id = 0;
  uint32_t camera = 0;  // index into VisitList::cameras
  std::string_view entry_time;
  std::optional<std::string_view> exit_time;
  int64_t dwell_seconds = 0;
  std::string_view entry_log_id;
  std::optional<std::string_view> exit_log_id;
  bool is_active = false;
};

struct VisitList {
  TextArena text;
  std::vector<VisitCamera> cameras;
  // In the order they were built: plate ascending, camera ascending, then
  // by entrance within the plate at the camera.
  std::vector<Visit> visits;
};

// Pairs the log rows of every plate and camera the filter's plate and
// camera select, over their whole history, and keeps the visits whose
// entrance falls in the filter's time window. The owner filter does not
// apply to visits.
VisitList pair_visits(const ALPRDatabase& db, const LogFilter& filter, VisitClock::time_point now);

// The log rows pair_visits reads, unordered.
SqlQuery visit_rows_query(const LogFilter& filter);

// The listing order: entry time text, latest first; equal texts keep the
// build order. True when a comes before b (both in the same list).
inline bool listed_before(const Visit* a, const Visit* b) {
  if (a->entry_time != b->entry_time) return a->entry_time > b->entry_time;
  return a < b;
}

// The visits at positions [offset, offset + count) of the listing order;
// count < 0: every visit from offset on. Sorts only as far as needed.
std::vector<const Visit*> listed_visits(const VisitList& list, int64_t offset, int64_t count);

Record visit_record(const Visit& visit, const VisitList& list);

// The stored time as an ISO-8601 text with its zone ("+00:00" when it has
// none), and as microseconds since the epoch; the time of the call (now)
// when the text cannot be read.
struct ParsedTime {
  std::string iso;
  int64_t micros = 0;
};
ParsedTime parse_visit_time(std::string_view text, VisitClock::time_point now);

}  // namespace korvane
