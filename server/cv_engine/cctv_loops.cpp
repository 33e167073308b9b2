// Bodies of the recognition thread and the capture-job thread.
//
// For now the recognition thread only takes the newest frames and offers them
// to the snapshot scheduler, and a capture job only gives back its pending
// count; model loading, tracking, line crossing and plate reading come here.
#include <thread>

#include "cv_engine/cctv_instance.h"

namespace korvane {

void RizadaDEZAInstance::_ml_processing_loop() {
  while (_running) {
    auto [frame, sequence] = engine->get_frame_backend(_last_sequence);
    if (frame.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    _last_sequence = sequence;
    _maybe_enqueue_snapshot(frame);
  }
}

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
    std::lock_guard guard(_vehicles_lock);
    if (auto* found = _active_vehicles.find(job.vehicle_id)) vehicle = *found;
  }
  if (!vehicle) return;
  std::lock_guard guard(vehicle->lock);
  --vehicle->pending_jobs;
}

}  // namespace korvane
