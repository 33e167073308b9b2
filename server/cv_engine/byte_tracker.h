#pragma once
// Multi-object tracker for one camera: keeps each detected vehicle's identity
// from frame to frame. Tracks are followed by a Kalman filter on their boxes
// and paired with detections by box overlap in two rounds (confident, then
// weak detections).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cv_engine/kalman_filter.h"

namespace korvane {

// x1, y1, x2, y2 (left, top, right, bottom) in full-frame pixels.
using TrackBox = std::array<float, 4>;

enum class TrackState : int { Tracked = 0, Lost = 1, Removed = 2 };

// One followed object. Built from a detection it is a plain wrapper (box and
// score, no id, no motion state); `activate` makes it a track.
class STrack {
 public:
  // Hits at which `update` confirms a track.
  static constexpr int n_init = 3;

  STrack(const TrackBox& tlbr, double score);

  static KalmanMeasurement tlbr_to_xyah(const TrackBox& tlbr);

  // Takes the next process-wide id and starts the motion state.
  void activate(std::int64_t frame_id);
  // One motion step; nothing for a wrapper.
  void predict();
  // Fold in a matched detection wrapper (only on an activated track).
  void update(const STrack& new_track, std::int64_t frame_id);
  void re_activate(const STrack& new_track, std::int64_t frame_id);
  void mark_lost() { _state = TrackState::Lost; }
  void mark_removed() { _state = TrackState::Removed; }

  // The reported box: from the motion state, or the detected box for a wrapper.
  TrackBox tlbr() const;
  // The box of construction; never changes.
  const TrackBox& detected_tlbr() const { return _tlbr; }

  double score() const { return _score; }
  // 0 until activated; ids start at 1.
  std::int64_t track_id() const { return _track_id; }
  TrackState state() const { return _state; }
  bool is_activated() const { return _is_activated; }
  int hits() const { return _hits; }
  std::int64_t frame_id() const { return _frame_id; }
  std::int64_t start_frame() const { return _start_frame; }
  const std::optional<KalmanState>& kalman_state() const { return _kalman; }

  // The id the next activation will take (tests use it to read ids relatively).
  static std::int64_t peek_next_id() { return _next_id.load(); }
  // The one filter shared by all tracks.
  static const KalmanFilterXYAH& kalman_filter();

 private:
  static inline std::atomic<std::int64_t> _next_id{1};

  TrackBox _tlbr;
  double _score;
  std::optional<KalmanState> _kalman;
  std::int64_t _track_id = 0;
  TrackState _state = TrackState::Tracked;
  bool _is_activated = false;
  int _hits = 0;
  std::int64_t _frame_id = 0;
  std::int64_t _start_frame = 0;
};

// Row-major cost matrix, one row per track and one column per detection.
struct CostMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<float> values;

  CostMatrix() = default;
  CostMatrix(int r, int c, float fill = 0.0f)
      : rows(r), cols(c), values(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), fill) {}
  float& operator()(int r, int c) { return values[static_cast<std::size_t>(r) * cols + c]; }
  float operator()(int r, int c) const { return values[static_cast<std::size_t>(r) * cols + c]; }
  bool empty() const { return rows == 0 || cols == 0; }
};

struct Assignment {
  std::vector<std::pair<int, int>> matches;  // (row, column), ascending rows
  std::vector<int> unmatched_rows;
  std::vector<int> unmatched_cols;
};

// 1 - IoU of each track's reported box against each detection's box. A pair
// where either box is not finite costs +infinity, so it never matches.
CostMatrix iou_distance(std::span<const STrack* const> tracks,
                        std::span<const STrack* const> detections);

// Greedy: each row in turn takes its cheapest column (lowest index on ties)
// when that costs strictly less than `thresh` and is still free; a refused row
// tries no other column. NaN costs are never chosen.
Assignment linear_assignment(const CostMatrix& cost, double thresh);

struct ByteTrackerSettings {
  double track_high_thresh = 0.5;
  double track_low_thresh = 0.1;
  double new_track_thresh = 0.6;
  double match_thresh = 0.7;
  int track_buffer = 30;
  int frame_rate = 30;
};

// Confirmed tracks of one step, in list order; boxes[k] belongs to ids[k].
struct TrackerOutput {
  std::vector<TrackBox> boxes;
  std::vector<std::int64_t> ids;
};

class ByteTracker {
 public:
  explicit ByteTracker(const ByteTrackerSettings& settings = {});

  // One tracking step. `boxes[i]` belongs to `scores[i]`; both may be empty.
  // Detections whose box is not finite or has no height are ignored: they
  // cannot be followed. Throws std::invalid_argument when the sizes differ.
  TrackerOutput update(std::span<const TrackBox> boxes, std::span<const float> scores);

  double track_high_thresh() const { return _track_high_thresh; }
  double track_low_thresh() const { return _track_low_thresh; }
  double new_track_thresh() const { return _new_track_thresh; }
  double match_thresh() const { return _match_thresh; }
  int max_time_lost() const { return _max_time_lost; }
  std::int64_t frame_id() const { return _frame_id; }
  const std::vector<std::shared_ptr<STrack>>& tracked() const { return _tracked; }
  const std::vector<std::shared_ptr<STrack>>& lost() const { return _lost; }

 private:
  double _track_high_thresh;
  double _track_low_thresh;
  double _new_track_thresh;
  double _match_thresh;
  int _max_time_lost;
  std::vector<std::shared_ptr<STrack>> _tracked;
  std::vector<std::shared_ptr<STrack>> _lost;
  std::int64_t _frame_id = 0;
};

}  // namespace korvane
