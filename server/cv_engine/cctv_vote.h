#pragma once
// One tracked vehicle of a camera and the vote over its readings
// (VehicleTracker, implemented in cctv_vote.cpp).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace korvane {

// Defaults of the per-camera snapshot settings.
inline constexpr int SNAPSHOT_MIN_COUNT = 3;
inline constexpr int SNAPSHOT_MAX_COUNT = 10;
inline constexpr double SNAPSHOT_INTERVAL_SECONDS = 300.0;

inline constexpr const char* UNREADABLE_PLATE = "UNREADABLE";

// One tracked vehicle. Shared (std::shared_ptr) by the instance's vehicle map,
// capture jobs and the log step; `lock` guards the fields both camera threads
// touch (vote, paths, counts, logged, frozen crop). crossed, direction_action,
// start_state and last_seen_time belong to the recognition thread alone.
class VehicleTracker {
 public:
  using Clock = std::chrono::steady_clock;

  VehicleTracker(int64_t vehicle_id, bool start_state, int ocr_min_length = 3,
                 Clock::time_point last_seen_time = Clock::now());

  VehicleTracker(const VehicleTracker&) = delete;
  VehicleTracker& operator=(const VehicleTracker&) = delete;

  // Offers one reading to the vote. The caller holds `lock`.
  void add_plate_read(const std::string& text);

  const int64_t vehicle_id;
  const bool start_state;
  std::vector<std::string> plate_reads;
  std::string best_plate = UNREADABLE_PLATE;
  bool crossed = false;
  std::optional<std::string> direction_action;
  int images_captured = 0;
  double confidence = 0.0;
  std::vector<std::string> image_paths;
  std::optional<std::string> plate_img_path;
  const int ocr_min_length;
  cv::Mat snapshot;  // frozen crop of the crossing frame; empty until the crossing
  std::mutex lock;
  int pending_jobs = 0;
  bool logged = false;
  Clock::time_point last_seen_time;  // monotonic: only ever compared with the same clock
};

}  // namespace korvane
