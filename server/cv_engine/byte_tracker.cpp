/*
 * Each step moves every known track forward with the Kalman filter, turns the overlap between
 * tracks and new detections into a cost matrix and solves it greedily, first for strong detections
 * and then for weak ones. A matched detection corrects its track, while an unmatched strong one
 * can itself become a track. A track left without a match waits in the lost list until it is found
 * again or times out. The lists belong to one tracker and have no lock, whereas ids come from an
 * atomic counter shared by all trackers.
 */
#include "cv_engine/byte_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace korvane {

namespace {

bool is_finite_box(const TrackBox& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]);
}

// The pointers are borrowed, so the shared_ptr vector must outlive their use. In
// ByteTracker::update they are needed only during the iou_distance call, which returns a matrix of
// its own.
std::vector<const STrack*> raw(const std::vector<std::shared_ptr<STrack>>& tracks) {
  std::vector<const STrack*> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks) out.push_back(t.get());
  return out;
}

}  // namespace

// ---------------------------------------------------------------- STrack

STrack::STrack(const TrackBox& tlbr, double score) : _tlbr(tlbr), _score(score) {}

// Built on the first call; C++ guarantees that concurrent first callers all get the one fully
// constructed object.
const KalmanFilterXYAH& STrack::kalman_filter() {
  static const KalmanFilterXYAH kf;
  return kf;
}

// Gives centre x, centre y, width over height, and height: (10, 20, 50, 120) becomes (30, 70, 0.4,
// 100). The height is a divisor and must not be zero, so ByteTracker::update drops such boxes
// beforehand.
KalmanMeasurement STrack::tlbr_to_xyah(const TrackBox& tlbr) {
  const float w = tlbr[2] - tlbr[0];
  const float h = tlbr[3] - tlbr[1];
  return {tlbr[0] + w / 2, tlbr[1] + h / 2, w / h, h};
}

// The detected box seeds the motion state and counts as the first hit. With n_init at 3 the track
// starts unconfirmed, which keeps it out of the tracker's output.
void STrack::activate(std::int64_t frame_id) {
  _track_id = _next_id.fetch_add(1);
  _kalman = kalman_filter().initiate(tlbr_to_xyah(_tlbr));
  _hits = 1;
  _state = TrackState::Tracked;
  _frame_id = frame_id;
  _start_frame = frame_id;
  _is_activated = (n_init == 1);
}

void STrack::predict() {
  if (!_kalman) return;
  _kalman = kalman_filter().predict(_kalman->mean, _kalman->covariance);
}

void STrack::update(const STrack& new_track, std::int64_t frame_id) {
  _kalman = kalman_filter().update(_kalman.value().mean, _kalman->covariance,
                                   tlbr_to_xyah(new_track._tlbr));
  // Activation was hit 1, so the second update reaches 3 and confirms the track.
  _hits += 1;
  _frame_id = frame_id;
  _score = new_track._score;
  _state = TrackState::Tracked;
  if (_hits >= n_init) _is_activated = true;
}

// Used for a lost track that is matched again. It confirms the track at once, whatever its hit
// count, and leaves that count as it was.
void STrack::re_activate(const STrack& new_track, std::int64_t frame_id) {
  _kalman = kalman_filter().update(_kalman.value().mean, _kalman->covariance,
                                   tlbr_to_xyah(new_track._tlbr));
  _frame_id = frame_id;
  _state = TrackState::Tracked;
  _is_activated = true;
  _score = new_track._score;
}

// Inverse of tlbr_to_xyah: a mean starting (30, 70, 0.4, 100) gives width 0.4 * 100 = 40 and the
// box (10, 20, 50, 120).
TrackBox STrack::tlbr() const {
  if (!_kalman) return _tlbr;
  const KalmanMean& m = _kalman->mean;
  const float w = m[2] * m[3];
  const float x1 = m[0] - w / 2;
  const float y1 = m[1] - m[3] / 2;
  return {x1, y1, x1 + w, y1 + m[3]};
}

// ---------------------------------------------------------------- association

CostMatrix iou_distance(std::span<const STrack* const> tracks,
                        std::span<const STrack* const> detections) {
  const int rows = static_cast<int>(tracks.size());
  const int cols = static_cast<int>(detections.size());
  CostMatrix cost(rows, cols);
  // An empty matrix still carries its row and column counts, from which linear_assignment lists
  // everything as unmatched.
  if (cost.empty()) return cost;

  constexpr float never = std::numeric_limits<float>::infinity();
  std::vector<TrackBox> det_boxes;
  det_boxes.reserve(detections.size());
  for (const STrack* d : detections) det_boxes.push_back(d->detected_tlbr());

  for (int i = 0; i < rows; ++i) {
    const TrackBox a = tracks[i]->tlbr();
    const bool a_finite = is_finite_box(a);
    const float area_a = (a[2] - a[0]) * (a[3] - a[1]);
    for (int j = 0; j < cols; ++j) {
      const TrackBox& b = det_boxes[j];
      if (!a_finite || !is_finite_box(b)) {
        cost(i, j) = never;
        continue;
      }
      // Boxes (0, 0, 10, 10) and (5, 0, 15, 10) share 5 * 10 = 50 of a union of 150, so the IoU is
      // about 0.33 and the cost about 0.67, just inside the default match_thresh of 0.7.
      const float xx1 = std::max(a[0], b[0]);
      const float yy1 = std::max(a[1], b[1]);
      const float xx2 = std::min(a[2], b[2]);
      const float yy2 = std::min(a[3], b[3]);
      // Each side is clamped before multiplying; otherwise two boxes apart in both directions
      // would turn two negative sides into a positive overlap.
      const float inter = std::max(0.0f, xx2 - xx1) * std::max(0.0f, yy2 - yy1);
      const float area_b = (b[2] - b[0]) * (b[3] - b[1]);
      const float iou = inter / (area_a + area_b - inter + 1e-6f);
      const float c = 1.0f - iou;
      // Huge finite boxes can still overflow into NaN; such a pair never matches.
      cost(i, j) = std::isnan(c) ? never : c;
    }
  }
  return cost;
}

Assignment linear_assignment(const CostMatrix& cost, double thresh) {
  Assignment out;
  if (cost.empty()) {
    for (int r = 0; r < cost.rows; ++r) out.unmatched_rows.push_back(r);
    for (int c = 0; c < cost.cols; ++c) out.unmatched_cols.push_back(c);
    return out;
  }
  // Narrowed to float so that the limit has the same precision as the costs it is compared with.
  const auto limit = static_cast<float>(thresh);
  std::vector<bool> used(static_cast<std::size_t>(cost.cols), false);
  for (int r = 0; r < cost.rows; ++r) {
    // Stays -1 when every cost in the row is NaN, which leaves the row unmatched.
    int best = -1;
    float best_cost = 0.0f;
    for (int c = 0; c < cost.cols; ++c) {
      const float v = cost(r, c);
      if (std::isnan(v)) continue;
      if (best < 0 || v < best_cost) {
        best = c;
        best_cost = v;
      }
    }
    // With rows (0.2, 0.4) and (0.1, 0.3), row 0 takes column 0; row 1 also prefers column 0,
    // finds it used and stays unmatched. Row order therefore decides who wins a contested column.
    if (best >= 0 && best_cost < limit && !used[best]) {
      used[best] = true;
      out.matches.emplace_back(r, best);
    } else {
      out.unmatched_rows.push_back(r);
    }
  }
  for (int c = 0; c < cost.cols; ++c)
    if (!used[c]) out.unmatched_cols.push_back(c);
  return out;
}

// ---------------------------------------------------------------- ByteTracker

ByteTracker::ByteTracker(const ByteTrackerSettings& settings)
    : _track_high_thresh(settings.track_high_thresh),
      _track_low_thresh(settings.track_low_thresh),
      _new_track_thresh(settings.new_track_thresh),
      _match_thresh(settings.match_thresh),
      _max_time_lost(static_cast<int>(settings.frame_rate / 30.0 * settings.track_buffer)) {}

TrackerOutput ByteTracker::update(std::span<const TrackBox> boxes, std::span<const float> scores) {
  if (boxes.size() != scores.size())
    throw std::invalid_argument("tracker update: " + std::to_string(boxes.size()) +
                                " boxes but " + std::to_string(scores.size()) + " scores");

  // Advances even when there are no detections, because lost tracks age by this counter. The size
  // check comes first, so a rejected call changes nothing.
  _frame_id += 1;

  // Split by score, compared in the detector's 32-bit precision.
  const auto high = static_cast<float>(_track_high_thresh);
  // In float, a score of 0.1f equals the default limit and is dropped; against the double 0.1 it
  // would count as slightly above.
  const auto low = static_cast<float>(_track_low_thresh);
  std::vector<std::shared_ptr<STrack>> high_dets;
  std::vector<std::shared_ptr<STrack>> low_dets;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const TrackBox& b = boxes[i];
    // A box without height has no aspect ratio for the motion model, and a
    // box that is not finite none at all; any other box becomes a track,
    // even one drawn upside down.
    if (!is_finite_box(b) || b[3] == b[1]) continue;
    // A NaN score fails both comparisons below, so its detection is dropped.
    const float s = scores[i];
    if (s >= high)
      high_dets.push_back(std::make_shared<STrack>(b, s));
    else if (s > low)
      low_dets.push_back(std::make_shared<STrack>(b, s));
  }

  // Prediction must precede the matching, since iou_distance reads the moved boxes through tlbr().
  // Lost tracks move too, so they can be found further along their path.
  for (const auto& t : _tracked) t->predict();
  for (const auto& t : _lost) t->predict();

  // Tracked entries come before lost ones, and because rows are served in order they get first
  // claim on a detection.
  std::vector<std::shared_ptr<STrack>> strack_pool;
  strack_pool.reserve(_tracked.size() + _lost.size());
  strack_pool.insert(strack_pool.end(), _tracked.begin(), _tracked.end());
  strack_pool.insert(strack_pool.end(), _lost.begin(), _lost.end());

  std::vector<std::shared_ptr<STrack>> activated_tracks;
  std::vector<std::shared_ptr<STrack>> refind_tracks;
  std::vector<std::shared_ptr<STrack>> lost_tracks;

  // First association: every track against the confident detections.
  const Assignment first =
      linear_assignment(iou_distance(raw(strack_pool), raw(high_dets)), _match_thresh);
  for (const auto& [i, j] : first.matches) {
    const auto& track = strack_pool[i];
    if (track->state() == TrackState::Tracked) {
      track->update(*high_dets[j], _frame_id);
      activated_tracks.push_back(track);
    } else {
      track->re_activate(*high_dets[j], _frame_id);
      refind_tracks.push_back(track);
    }
  }

  // Second association: tracked tracks still unmatched against the weak ones.
  std::vector<std::shared_ptr<STrack>> remaining_tracked;
  // Lost tracks are left out here, so only a strong detection can bring one back.
  for (int i : first.unmatched_rows)
    if (strack_pool[i]->state() == TrackState::Tracked) remaining_tracked.push_back(strack_pool[i]);
  // A cost below 0.5 asks for an overlap above one half, stricter than the default first round.
  // Weak detections left over are discarded and never start a track.
  const Assignment second =
      linear_assignment(iou_distance(raw(remaining_tracked), raw(low_dets)), 0.5);
  for (const auto& [i, j] : second.matches) {
    remaining_tracked[i]->update(*low_dets[j], _frame_id);
    activated_tracks.push_back(remaining_tracked[i]);
  }
  for (int i : second.unmatched_rows) {
    remaining_tracked[i]->mark_lost();
    lost_tracks.push_back(remaining_tracked[i]);
  }

  for (int j : first.unmatched_cols) {
    // By default a detection scoring 0.55 can continue a track but not start one, as that takes
    // 0.6. The wrapper object itself becomes the track.
    if (high_dets[j]->score() >= _new_track_thresh) {
      high_dets[j]->activate(_frame_id);
      activated_tracks.push_back(high_dets[j]);
    }
  }

  // Time-out, over the lost list as it stood before this step.
  for (const auto& t : _lost)
    if (t->state() == TrackState::Lost && _frame_id - t->frame_id() > _max_time_lost)
      t->mark_removed();

  std::vector<std::shared_ptr<STrack>> new_tracked;
  std::unordered_set<const STrack*> in_tracked;
  // Tracks updated in this step are in both `_tracked` and `activated_tracks`; the set keeps the
  // first occurrence, so existing tracks hold their list order.
  auto add_tracked = [&](const std::shared_ptr<STrack>& t) {
    if (in_tracked.insert(t.get()).second) new_tracked.push_back(t);
  };
  for (const auto& t : _tracked)
    if (t->state() == TrackState::Tracked) add_tracked(t);
  for (const auto& t : activated_tracks) add_tracked(t);
  for (const auto& t : refind_tracks) add_tracked(t);

  // Found and timed-out tracks fail the state test and leave the list. With the default limit of
  // 30, a track last matched in frame 10 is still kept in frame 40 and goes in frame 41.
  std::vector<std::shared_ptr<STrack>> new_lost;
  for (const auto& t : _lost)
    if (t->state() == TrackState::Lost) new_lost.push_back(t);
  new_lost.insert(new_lost.end(), lost_tracks.begin(), lost_tracks.end());

  _tracked = std::move(new_tracked);
  _lost = std::move(new_lost);

  TrackerOutput out;
  // Every track here was matched or started in this step. Unconfirmed ones stay in the list to
  // collect hits but are not reported.
  for (const auto& t : _tracked) {
    if (!t->is_activated()) continue;
    out.boxes.push_back(t->tlbr());
    out.ids.push_back(t->track_id());
  }
  return out;
}

}  // namespace korvane
