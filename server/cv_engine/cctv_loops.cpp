// The recognition thread (models, liveness, detection, tracking, line
// crossing, capture jobs, the sweep of vehicles that left) and the
// capture-job thread (plate search, reading, crops, vote, logging).
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "DB/database.h"
#include "cv_engine/cctv_instance.h"
#include "cv_engine/cctv_recognition.h"

namespace korvane {
namespace {

using Seconds = std::chrono::duration<double>;

// Longest wait of the recognition thread for start() to finish its writes.
constexpr std::chrono::seconds START_WAIT{30};

}  // namespace

// ---------------------------------------------------------------------------
// Recognition thread

void RizadaDEZAInstance::_ml_processing_loop() {
  // The status start() stores must come before any status of ours.
  _start_done.wait_for(START_WAIT);
  if (!_load_models()) return;
  try {
    _begin_recognition();
  } catch (const std::exception& e) {
    _halt_on_error(std::string("Recognition error: ") + e.what());
    return;
  }
  while (_running) {
    // One bad pass (a frame the detector refuses, a busy database) must not
    // end the thread while the camera still shows "active".
    try {
      _recognition_pass();
    } catch (const std::exception& e) {
      _print(std::string("Recognition error: ") + e.what());
      _sleep(options.error_pause);
    }
  }
}

bool RizadaDEZAInstance::_load_models() {
  try {
    _recognition.vehicle_detector = std::make_unique<SecureONNXDetector>(
        (encrypted_models_dir / VEHICLE_MODEL_FILE).string(), config_double("confidence_threshold"));
    _capture.plate_detector =
        std::make_unique<SecureONNXDetector>((encrypted_models_dir / PLATE_MODEL_FILE).string(), PLATE_CONF_THRESHOLD);
    _recognition.tracker = std::make_unique<ByteTracker>();
    _capture.ocr = std::make_unique<SecureLocalPlateOCR>(encrypted_models_dir / READER_MODEL_FILE,
                                                encrypted_models_dir / READER_CONFIG_FILE);
  } catch (const std::exception& e) {
    _halt_on_error(std::string("Model load failed: ") + e.what(), true);
    return false;
  }
  return true;
}

void RizadaDEZAInstance::_halt_on_error(const std::string& line, bool models) {
  _print(line);
  // A camera being stopped meanwhile ends as "inactive" from stop().
  if (_running) {
    try {
      _store_status("error");
    } catch (const std::exception& e) {
      _print(std::string("Recognition error: ") + e.what());
    }
  }
  {
    std::lock_guard guard(_failure.lock);
    _failure.reason = line;
    _failure.models = models;
  }
  // Without its recognition the camera is not running: the flag tells the
  // other threads to end and the camera service to restart it.
  _failed = true;
  _running = false;
  std::lock_guard guard(_engine_start_stop_lock);
  engine->stop();
}

void RizadaDEZAInstance::_begin_recognition() {
  std::tie(_recognition.line_p1, _recognition.line_p2) = _resolve_line_pixels();
  RecognitionLoopState& loop = _recognition.loop;
  loop = RecognitionLoopState{};
  loop.last_frame_time = _monotonic_now();
  loop.connection_active = false;
  loop.max_images = config_int("max_images_per_vehicle");
  loop.ocr_min_length = static_cast<int>(config_int("ocr_min_length"));
  loop.track_ttl = config.contains("track_ttl_seconds") ? config_double("track_ttl_seconds") : 2.0;
  // Below 1 the detector would never run; it then runs on every frame.
  loop.detection_skip =
      std::max<int64_t>(1, config.contains("detection_skip_frames") ? config_int("detection_skip_frames") : 3);
  loop.frame_count = 0;
}

void RizadaDEZAInstance::_recognition_pass() {
  auto [frame, sequence] = engine->get_frame_backend(_recognition.last_sequence);
  if (frame.empty()) {
    RecognitionLoopState& loop = _recognition.loop;
    if (const auto failure = engine->source_failure(); failure && failure->serial != loop.failure_serial) {
      loop.failure_serial = failure->serial;
      _note_source_failure(*failure);
      // The next frame stores "active" again.
      loop.connection_active = false;
    }
    if (_monotonic_now() - loop.last_frame_time > options.connection_timeout && loop.connection_active) {
      _store_status("inactive");
      loop.connection_active = false;
    }
    _sleep(options.poll_interval);
    return;
  }
  _process_frame(frame, sequence);
}

void RizadaDEZAInstance::_note_source_failure(const SourceFailure& failure) {
  // A camera being stopped meanwhile ends as "inactive" from stop().
  const bool stored = _store_status_unless_failed("error");
  // Once per outage, and again when the reason changes (refused, then
  // credentials rejected); the engine's own lines tell each attempt.
  if (stored || failure.reason != _recognition.loop.failure_shown)
    _print("Stream unavailable: " + failure.reason);
  _recognition.loop.failure_shown = failure.reason;
}

void RizadaDEZAInstance::_process_frame(const cv::Mat& frame, int64_t sequence) {
  RecognitionThreadState& r = _recognition;
  if (!r.loop.connection_active) {
    // Over a refused attempt's "error" too: the source answers now.
    _store_status("active");
    r.loop.connection_active = true;
    r.loop.failure_shown.clear();
  }
  r.loop.last_frame_time = _monotonic_now();
  if (r.last_sequence >= 0 && sequence > r.last_sequence + 1) _stats.frames_skipped += sequence - r.last_sequence - 1;
  r.last_sequence = sequence;
  ++_stats.frames_processed;

  _maybe_enqueue_snapshot(frame);

  ++r.loop.frame_count;
  Detections detections;
  if (r.loop.frame_count % r.loop.detection_skip == 0) detections = (*r.vehicle_detector)(frame, VEHICLE_CLASSES);
  const TrackerOutput tracks = r.tracker->update(detections.boxes, detections.scores);

  const Clock::time_point now = _monotonic_now();
  const size_t reported = std::min(tracks.boxes.size(), tracks.ids.size());
  for (size_t i = 0; i < reported; ++i) _track_vehicle(tracks.boxes[i], tracks.ids[i], frame, now);
  _sweep_stale(now);
  _stats.active_vehicles = static_cast<int64_t>(_vehicles.active.size());
}

void RizadaDEZAInstance::_track_vehicle(const TrackBox& box, int64_t track_id, const cv::Mat& frame,
                                        Clock::time_point now) {
  const IntBox b = truncate_box(box);
  const PixelPoint anchor = anchor_point(b);
  const RecognitionThreadState& r = _recognition;

  std::shared_ptr<VehicleTracker> vehicle;
  {
    std::lock_guard guard(_vehicles.lock);
    if (auto* found = _vehicles.active.find(track_id)) {
      vehicle = *found;
    } else {
      vehicle = std::make_shared<VehicleTracker>(track_id, _point_above_line(anchor, r.line_p1, r.line_p2),
                                                 r.loop.ocr_min_length, now);
      _vehicles.active.put(track_id, vehicle);
      ++_stats.total_vehicles;
    }
  }
  vehicle->last_seen_time = now;

  const bool current = _point_above_line(anchor, r.line_p1, r.line_p2);
  if (current != vehicle->start_state && !vehicle->crossed) {
    const cv::Rect region = frozen_crop_region(b, frame.cols, frame.rows);
    {
      // Under the lock as well, so a stop() that logs what is left never
      // reads them half written.
      std::lock_guard guard(vehicle->lock);
      vehicle->crossed = true;
      vehicle->direction_action = crossing_direction(current, entrance_direction);
      // A box 10 pixels or more beyond the frame leaves an empty crop; its
      // jobs still go out, and the worker gives each one's count back.
      if (!region.empty()) vehicle->snapshot = frame(region).clone();
    }
    if (options.on_crossing) options.on_crossing(track_id);
  }

  if (!vehicle->crossed) return;
  std::lock_guard guard(vehicle->lock);
  if (vehicle->images_captured + vehicle->pending_jobs >= r.loop.max_images) return;
  ++vehicle->pending_jobs;
  CaptureJob job{track_id, vehicle->snapshot, vehicle->images_captured + vehicle->pending_jobs - 1};
  if (!_capture_queue.try_put(std::move(job))) --vehicle->pending_jobs;
}

void RizadaDEZAInstance::_sweep_stale(Clock::time_point now) {
  std::vector<std::pair<int64_t, std::shared_ptr<VehicleTracker>>> entries;
  {
    std::lock_guard guard(_vehicles.lock);
    entries = _vehicles.active.entries();
  }
  const Seconds ttl(_recognition.loop.track_ttl);
  std::vector<int64_t> stale;
  for (const auto& [tid, vehicle] : entries) {
    bool to_log = false;
    {
      std::lock_guard guard(vehicle->lock);
      if (!(now - vehicle->last_seen_time > ttl && vehicle->pending_jobs == 0)) continue;
      stale.push_back(tid);
      if (vehicle->crossed && !vehicle->logged) {
        vehicle->logged = true;
        to_log = true;
      }
    }
    if (to_log && _claim_track(tid)) _log_detection(vehicle);
  }
  if (stale.empty()) return;
  std::lock_guard guard(_vehicles.lock);
  for (int64_t tid : stale) _vehicles.active.erase(tid);
}

void RizadaDEZAInstance::_log_remaining_crossings() {
  std::vector<std::pair<int64_t, std::shared_ptr<VehicleTracker>>> entries;
  {
    std::lock_guard guard(_vehicles.lock);
    entries = _vehicles.active.entries();
  }
  for (const auto& [tid, vehicle] : entries) {
    {
      std::lock_guard guard(vehicle->lock);
      if (!vehicle->crossed || vehicle->logged) continue;
      vehicle->logged = true;
    }
    if (_claim_track(tid)) _log_detection(vehicle);
  }
}

// ---------------------------------------------------------------------------
// Capture-job thread

void RizadaDEZAInstance::_capture_worker() {
  _capture_queue.consume_while(_running, options.queue_wait, [this](const CaptureJob& job) {
    try {
      _process_capture_job(job);
    } catch (const std::exception& e) {
      _print(std::string("Worker error: ") + e.what());
    }
  });
}

void RizadaDEZAInstance::_process_capture_job(const CaptureJob& job) {
  std::shared_ptr<VehicleTracker> vehicle;
  {
    std::lock_guard guard(_vehicles.lock);
    if (auto* found = _vehicles.active.find(job.vehicle_id)) vehicle = *found;
  }
  if (!vehicle) return;

  const cv::Mat& crop = job.frame;
  bool count_given_back = false;
  try {
    if (crop.empty()) {
      std::lock_guard guard(vehicle->lock);
      --vehicle->pending_jobs;
      return;
    }

    // The first readable box wins; otherwise the first candidate read is
    // kept as the plate picture.
    std::string plate_text = UNREADABLE_PLATE;
    cv::Mat plate_crop;
    try {
      const Detections plates = (*_capture.plate_detector)(crop);
      for (const auto& box : plates.boxes) {
        const cv::Rect region = plate_region(box, crop.cols, crop.rows);
        if (region.empty()) continue;
        const cv::Mat candidate = crop(region);
        const std::string text = normalize_plate_reading(_capture.ocr->run(candidate, true));
        if (!text.empty() && text != UNREADABLE_PLATE) {
          plate_text = text;
          plate_crop = candidate;
          break;
        }
        if (plate_crop.empty()) plate_crop = candidate;
      }
    } catch (const std::exception& e) {
      _print(std::string("OCR error: ") + e.what());
    }

    const std::optional<std::string> vehicle_path =
        _save_vehicle_crop(crop, plate_text, job.vehicle_id, job.capture_index);
    std::optional<std::string> plate_path;
    if (!plate_crop.empty()) plate_path = _save_plate_crop(plate_crop, plate_text, job.vehicle_id, job.capture_index);

    bool due;
    {
      std::lock_guard guard(vehicle->lock);
      vehicle->add_plate_read(plate_text);
      if (vehicle_path) vehicle->image_paths.push_back(*vehicle_path);
      if (plate_path && !vehicle->plate_img_path) vehicle->plate_img_path = plate_path;
      ++vehicle->images_captured;
      --vehicle->pending_jobs;
      count_given_back = true;
      due = vehicle->images_captured >= config_int("max_images_per_vehicle") ||
            vehicle->best_plate != UNREADABLE_PLATE;
    }
    if (!due || !_claim_track(job.vehicle_id)) return;
    {
      std::lock_guard guard(vehicle->lock);
      vehicle->logged = true;
    }
    _log_detection(vehicle);
  } catch (...) {
    if (!count_given_back) {
      std::lock_guard guard(vehicle->lock);
      --vehicle->pending_jobs;
    }
    throw;
  }
}

}  // namespace korvane
