#include "cv_engine/cctv_vote.h"

#include <algorithm>

#include <unicode/unistr.h>

namespace korvane {
namespace {

// Length in code points, as the vote counts characters.
int32_t code_point_count(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  return u.countChar32();
}

}  // namespace

VehicleTracker::VehicleTracker(int64_t id, bool start, int min_length, Clock::time_point seen)
    : vehicle_id(id), start_state(start), ocr_min_length(min_length), last_seen_time(seen) {}

void VehicleTracker::add_plate_read(const std::string& text) {
  if (text.empty() || text == UNREADABLE_PLATE || code_point_count(text) <= ocr_min_length) return;
  plate_reads.push_back(text);
  // A vehicle gets a handful of readings, so recounting is cheap. Scanning in
  // arrival order and replacing only on a strictly higher count lets the
  // earliest reading win a tie.
  size_t best_count = 0;
  for (const auto& candidate : plate_reads) {
    size_t count = static_cast<size_t>(std::count(plate_reads.begin(), plate_reads.end(), candidate));
    if (count > best_count) {
      best_count = count;
      best_plate = candidate;
    }
  }
  confidence = static_cast<double>(best_count) / static_cast<double>(plate_reads.size());
}

}  // namespace korvane
