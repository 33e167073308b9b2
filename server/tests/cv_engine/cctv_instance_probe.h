/*
 * Wraps a reference to a camera instance and forwards calls and reads straight to its members. It
 * adds no locking, copying or checking of its own, so a test that shares the instance with running
 * threads must take the exposed locks itself. The probe() helpers build a wrapper on the spot for
 * a single expression. References obtained through it point into the instance and stay usable
 * after the wrapper is gone, but not after the instance is.
 */
#pragma once
// The tests' view of a camera instance: its steps, driven one at a time
// without its threads, and the private state they read and change.
#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "cv_engine/cctv_instance.h"

namespace korvane {

// Private members can be reached from here only if the instance class names this class as a
// friend, so its name and namespace must stay in step with that declaration.
class RizadaDEZAInstanceProbe {
 public:
  using Instance = RizadaDEZAInstance;
  using Vehicles = InsertionOrderedMap<int64_t, std::shared_ptr<VehicleTracker>>;

  explicit RizadaDEZAInstanceProbe(Instance& instance) : i_(instance) {}

  // Steps of the recognition thread.
  bool _load_models() { return i_._load_models(); }
  void _begin_recognition() { i_._begin_recognition(); }
  void _recognition_pass() { i_._recognition_pass(); }
  void _process_frame(const cv::Mat& frame, int64_t sequence) { i_._process_frame(frame, sequence); }
  // The time is a parameter, so a test can choose the moment of a sighting instead of waiting for
  // a clock.
  void _track_vehicle(const TrackBox& box, int64_t track_id, const cv::Mat& frame, Instance::Clock::time_point now) {
    i_._track_vehicle(box, track_id, frame, now);
  }
  std::pair<PixelPoint, PixelPoint> _resolve_line_pixels() const { return i_._resolve_line_pixels(); }
  Instance::Clock::time_point _monotonic_now() const { return i_._monotonic_now(); }
  void _maybe_enqueue_snapshot(const cv::Mat& frame) { i_._maybe_enqueue_snapshot(frame); }

  // Steps of the capture-job and snapshot threads, and the log step.
  void _process_capture_job(const CaptureJob& job) { i_._process_capture_job(job); }
  std::optional<std::string> _save_vehicle_crop(const cv::Mat& frame, const std::string& plate_text,
                                                int64_t vehicle_id, int64_t images_captured) {
    return i_._save_vehicle_crop(frame, plate_text, vehicle_id, images_captured);
  }
  std::optional<std::string> _save_plate_crop(const cv::Mat& plate_crop, const std::string& plate_text,
                                              int64_t vehicle_id, int64_t capture_index) {
    return i_._save_plate_crop(plate_crop, plate_text, vehicle_id, capture_index);
  }
  void _snapshot_worker() { i_._snapshot_worker(); }
  // Called without logged_ids_lock(), even from competing threads, unlike the next two, which
  // expect the caller to hold it.
  bool _claim_track(int64_t tid) { return i_._claim_track(tid); }
  bool _is_logged(int64_t tid) const { return i_._is_logged(tid); }   // caller holds logged_ids_lock()
  void _mark_logged(int64_t tid) { i_._mark_logged(tid); }            // caller holds logged_ids_lock()
  void _log_detection(const std::shared_ptr<VehicleTracker>& vehicle) { i_._log_detection(vehicle); }

  // Fixed at construction.
  const nlohmann::ordered_json& config() const { return i_.config; }
  const std::filesystem::path& storage_root() const { return i_.storage_root; }
  const std::filesystem::path& images_dir() const { return i_.images_dir; }
  const std::filesystem::path& plates_dir() const { return i_.plates_dir; }
  const std::filesystem::path& snapshots_dir() const { return i_.snapshots_dir; }
  CameraFrameSource& engine() const { return *i_.engine; }

  // Shared state.
  std::atomic<bool>& running() const { return i_._running; }
  // Const covers only the wrapper: i_ is a reference, so these const methods can still hand out
  // state that a test may change.
  InstanceCounters& stats() const { return i_._stats; }
  BoundedQueue<CaptureJob>& capture_queue() const { return i_._capture_queue; }
  BoundedQueue<SnapshotItem>& snapshot_queue() const { return i_._snapshot_queue; }
  std::mutex& vehicles_lock() const { return i_._vehicles.lock; }
  Vehicles& active_vehicles() const { return i_._vehicles.active; }  // under vehicles_lock() while threads run
  std::mutex& logged_ids_lock() const { return i_._logged.lock; }
  const std::unordered_set<int64_t>& logged_ids() const { return i_._logged.ids; }
  // Holds the same ids as logged_ids() in order of age, which decides the one to forget first. The
  // two must keep equal sizes.
  const std::deque<int64_t>& logged_ids_order() const { return i_._logged.order; }
  // Returned as a copy; -1 on an instance that has not yet taken a frame.
  int64_t last_sequence() const { return i_._recognition.last_sequence; }
  const NamedThread& ml_thread() const { return i_._lifecycle.ml_thread; }
  const NamedThread& worker_thread() const { return i_._lifecycle.worker_thread; }
  const NamedThread& snapshot_thread() const { return i_._lifecycle.snapshot_thread; }

 private:
  // Not owned: the instance must outlive the wrapper, and copies of the wrapper share the same
  // instance.
  Instance& i_;
};

inline RizadaDEZAInstanceProbe probe(RizadaDEZAInstance& instance) { return RizadaDEZAInstanceProbe(instance); }
// The pointer must not be null. No share is kept, so probing does not prolong the instance's life
// and a test can still watch it expire.
inline RizadaDEZAInstanceProbe probe(const std::shared_ptr<RizadaDEZAInstance>& instance) {
  return RizadaDEZAInstanceProbe(*instance);
}

}  // namespace korvane
