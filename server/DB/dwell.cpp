/*
 * Turns paired visits into dwell figures: one summary for a whole filter, or one record per plate.
 * Both methods pass the current time to pair_visits, drop the visits still active and make a
 * single pass over the rest. They work through pointers into the returned list, so it has to stay
 * alive and unchanged until the last record is built.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "DB/visit_pairing.h"

namespace korvane {
namespace {

// Closed visits only: a vehicle still present adds nothing to any figure.
std::vector<const Visit*> closed_visits(const VisitList& list) {
  std::vector<const Visit*> out;
  for (const auto& v : list.visits)
    if (!v.is_active) out.push_back(&v);
  return out;
}

}  // namespace

Record ALPRDatabase::get_dwell_stats_from_logs(const LogFilter& filter) const {
  VisitList list = pair_visits(*this, filter, VisitClock::now());
  auto closed = closed_visits(list);
  Record stats = Record::object();
  stats["total_visits"] = static_cast<int64_t>(closed.size());
  // With no closed visit, front() below would be undefined and the average would divide by zero,
  // so the three durations are null.
  if (closed.empty()) {
    stats["unique_plates"] = 0;
    stats["avg_dwell"] = nullptr;
    stats["min_dwell"] = nullptr;
    stats["max_dwell"] = nullptr;
    return stats;
  }
  std::unordered_set<std::string_view> plates;
  // Starting from a real visit instead of 0 keeps out a false minimum: dwells of 40 and 65 give
  // min 40, max 65 and average 52.5.
  int64_t sum = 0, min = closed.front()->dwell_seconds, max = min;
  for (const Visit* v : closed) {
    plates.insert(v->plate_number);
    sum += v->dwell_seconds;
    min = std::min(min, v->dwell_seconds);
    max = std::max(max, v->dwell_seconds);
  }
  stats["unique_plates"] = static_cast<int64_t>(plates.size());
  stats["avg_dwell"] = static_cast<double>(sum) / static_cast<double>(closed.size());
  stats["min_dwell"] = min;
  stats["max_dwell"] = max;
  return stats;
}

std::vector<Record> ALPRDatabase::get_avg_dwell_per_vehicle(const LogFilter& filter, int64_t limit) const {
  // Per vehicle over every plate: no plate (and no owner) filter here.
  LogFilter visits_filter = filter;
  visits_filter.plate_number.reset();
  visits_filter.user_id.reset();
  VisitList list = pair_visits(*this, visits_filter, VisitClock::now());

  struct Group {
    std::string_view plate;
    int64_t count = 0, sum = 0, min = 0, max = 0;
    std::string_view first_seen;
    const Visit* newest;  // its first visit in the listing order
  };
  std::vector<Group> groups;
  // Holds positions in groups, not pointers, because push_back can move the elements.
  std::unordered_map<std::string_view, size_t> index;
  for (const Visit* v : closed_visits(list)) {
    auto [it, added] = index.try_emplace(v->plate_number, groups.size());
    // Count and sum start at 0 because the lines below add this first visit as well.
    if (added) groups.push_back({v->plate_number, 0, 0, v->dwell_seconds, v->dwell_seconds, v->entry_time, v});
    Group& g = groups[it->second];
    ++g.count;
    g.sum += v->dwell_seconds;
    g.min = std::min(g.min, v->dwell_seconds);
    g.max = std::max(g.max, v->dwell_seconds);
    g.first_seen = std::min(g.first_seen, v->entry_time);
    if (listed_before(v, g.newest)) g.newest = v;
  }
  // Most visits first; among equal counts, the plate met first in the
  // listing of visits (latest entry first) comes first.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.count != b.count) return a.count > b.count;
    // Spelled out because std::sort does not keep the order of equal elements.
    return listed_before(a.newest, b.newest);
  });

  std::vector<Record> out;
  // A limit of zero or less yields no records; testing it before the cast stops a negative value
  // from becoming a huge size_t.
  size_t n = limit > 0 ? std::min(groups.size(), static_cast<size_t>(limit)) : 0;
  for (size_t i = 0; i < n; ++i) {
    const Group& g = groups[i];
    Record r = Record::object();
    r["plate_number"] = std::string(g.plate);
    r["total_visits"] = g.count;
    // Halves go to the even neighbour (the default rounding mode).
    r["avg_dwell_seconds"] =
        static_cast<int64_t>(std::nearbyint(static_cast<double>(g.sum) / static_cast<double>(g.count)));
    r["min_dwell_seconds"] = g.min;
    r["max_dwell_seconds"] = g.max;
    r["first_seen"] = std::string(g.first_seen);
    // The entry time of the newest visit, not the time it ended.
    r["last_seen"] = std::string(g.newest->entry_time);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace korvane
