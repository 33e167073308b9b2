// The log step: one detection-log row and one callback per claimed track.
#include "DB/database.h"
#include "cv_engine/cctv_instance.h"
#include "utils/local_time.h"

namespace korvane {

bool RizadaDEZAInstance::_is_logged(int64_t tid) const { return _logged.ids.count(tid) != 0; }

void RizadaDEZAInstance::_mark_logged(int64_t tid) {
  if (_logged.ids.count(tid) != 0) return;  // already remembered: keep one entry per id
  if (_logged.order.size() >= LOGGED_IDS_CAPACITY) {
    _logged.ids.erase(_logged.order.front());
    _logged.order.pop_front();
  }
  _logged.order.push_back(tid);
  _logged.ids.insert(tid);
}

bool RizadaDEZAInstance::_claim_track(int64_t tid) {
  std::lock_guard guard(_logged.lock);
  if (_is_logged(tid)) return false;
  _mark_logged(tid);
  return true;
}

void RizadaDEZAInstance::set_on_detection(DetectionCallback callback) {
  std::lock_guard guard(_passage.lock);
  _passage.on_detection = std::move(callback);
}

void RizadaDEZAInstance::_log_detection(const std::shared_ptr<VehicleTracker>& vehicle) {
  // The row is written under _passage.lock; the callback gets a copy of the
  // Detection and runs after the lock is released, so a slow or failing
  // callback neither holds up this camera's next passage nor counts as a
  // failed write.
  std::optional<Detection> detection;
  DetectionCallback callback;
  try {
    std::unique_lock db_guard(_passage.lock);
    using namespace std::chrono;
    const int64_t millis = duration_cast<milliseconds>(_wall_now().time_since_epoch()).count();
    const std::string log_id = std::to_string(millis) + "_" + std::to_string(vehicle->vehicle_id);

    // One copy under the vehicle's lock feeds both the row and the Detection.
    std::string best_plate;
    double vote_confidence;
    std::vector<std::string> image_paths;
    std::optional<std::string> plate_img_path;
    std::optional<std::string> direction;
    {
      std::lock_guard vehicle_guard(vehicle->lock);
      best_plate = vehicle->best_plate;
      vote_confidence = vehicle->confidence;
      image_paths = vehicle->image_paths;
      plate_img_path = vehicle->plate_img_path;
      direction = vehicle->direction_action;
    }
    std::optional<std::string> plate_number;
    if (!best_plate.empty() && best_plate != UNREADABLE_PLATE) plate_number = best_plate;
    const double confidence = plate_number ? vote_confidence : 0.0;

    // A busy or briefly failing database gets a few more tries with the same
    // log id; a refusal of the values (DatabaseError) will not change. The
    // wait between tries is made without the lock.
    for (int attempt = 1;; ++attempt) {
      try {
        db->add_log({.camera_id = camera_id,
                     .plate_number = plate_number,
                     .confidence = confidence,
                     .image_paths = image_paths,
                     .plate_img_path = plate_img_path,
                     .direction = direction,
                     .log_id = log_id});
        break;
      } catch (const DatabaseError&) {
        throw;
      } catch (const std::exception&) {
        if (attempt >= options.log_attempts) throw;
      }
      db_guard.unlock();
      _sleep(options.log_retry_delay);
      db_guard.lock();
    }
    ++_stats.total_detections;

    const auto detected_at = _wall_now();
    detection = Detection{log_id,         plate_number,
                          confidence,     image_paths,
                          plate_img_path, local_date_time(detected_at),
                          vehicle->vehicle_id, direction.value_or(""),
                          detected_at};
    callback = _passage.on_detection;
  } catch (const std::exception& e) {
    _print(std::string("Logging error: ") + e.what());
    return;
  } catch (...) {
    _print("Logging error: unknown error");
    return;
  }

  if (!callback) return;
  try {
    callback(*detection);
  } catch (const std::exception& e) {
    _print("Passage " + detection->log_id + " stored; detection callback failed: " + e.what());
  } catch (...) {
    _print("Passage " + detection->log_id + " stored; detection callback failed: unknown error");
  }
}

}  // namespace korvane
