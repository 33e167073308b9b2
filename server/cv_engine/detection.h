#pragma once
// The record of one stored passage handed to the detection callback.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/date_time.h"

namespace korvane {

// One stored passage, as the detection callback receives it. Shares nothing
// with the vehicle it came from.
struct Detection {
  std::string log_id;
  std::optional<std::string> plate_number;  // null when no plate was read
  double confidence = 0.0;                  // 0.0 when no plate was read
  std::vector<std::string> image_paths;
  std::optional<std::string> plate_img_path;
  DateTime timestamp;  // server local time, no zone, microseconds
  int64_t vehicle_id = 0;
  std::string direction_action;
  // The same moment on the wall clock: local times repeat when the clocks go
  // back, so `timestamp` cannot be turned back into a moment.
  std::chrono::system_clock::time_point detected_at{};
};

}  // namespace korvane
