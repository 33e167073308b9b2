#pragma once
// The processing pipeline of one camera: its capture engine, camera folder,
// work queues, shared records and the three threads that run them.
// RizadaDEZAInstance is implemented in cctv_instance.cpp (construction,
// lifecycle, configuration), cctv_loops.cpp (recognition and capture-job
// threads), cctv_crops.cpp (crop files), cctv_snapshots.cpp (snapshot thread)
// and cctv_logging.cpp (passage logging).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "cv_engine/byte_tracker.h"
#include "cv_engine/cctv_frame_source.h"
#include "cv_engine/cctv_geometry.h"
#include "cv_engine/cctv_ordered_map.h"
#include "cv_engine/cctv_threads.h"
#include "cv_engine/cctv_vote.h"
#include "cv_engine/detection.h"
#include "cv_engine/onnx_detector.h"
#include "cv_engine/plate_ocr.h"
#include "utils/console.h"
#include "utils/named_thread.h"
#include "utils/stop_event.h"

namespace korvane {

class ALPRDatabase;
class RizadaDEZAInstanceProbe;  // the tests' view of the private steps and state

// How many logged track ids an instance remembers.
inline constexpr size_t LOGGED_IDS_CAPACITY = 10000;
inline constexpr size_t CAPTURE_QUEUE_CAPACITY = 30;
inline constexpr size_t SNAPSHOT_QUEUE_CAPACITY = 4;

using DetectionCallback = std::function<void(const Detection&)>;

// Clocks, waits and seams of an instance. The defaults are the system's own;
// tests shorten the waits and replace the clocks and the capture engine.
struct InstanceOptions {
  FrameSourceFactory engine_factory;                                     // empty: the real capture engine
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;  // empty: steady_clock
  std::function<std::chrono::system_clock::time_point()> wall_now;       // empty: system_clock (names, stamps)
  std::function<void(std::chrono::milliseconds)> sleep;                  // empty: this_thread::sleep_for
  LineSink lines;                                                        // empty: standard output
  std::chrono::milliseconds start_settle{500};  // between engine start and threads
  std::chrono::milliseconds join_timeout{3000};
  std::chrono::milliseconds queue_wait{500};
  // A passage whose write fails is tried this many times in all.
  int log_attempts = 3;
  std::chrono::milliseconds log_retry_delay{500};
  // Recognition loop: wait between polls for a frame, time without a frame
  // after which the camera counts as inactive, pause after a failed pass.
  std::chrono::milliseconds poll_interval{10};
  std::chrono::milliseconds connection_timeout{10000};
  std::chrono::milliseconds error_pause{100};
  // Called on the recognition thread when a vehicle crosses the line
  // (measurements); empty: nothing.
  std::function<void(int64_t vehicle_id)> on_crossing;
};

// A capture job: read the plate of one vehicle from its frozen crop.
struct CaptureJob {
  int64_t vehicle_id = 0;
  cv::Mat frame;  // the vehicle's frozen crop, shared by all its jobs
  int64_t capture_index = 0;
};

struct SnapshotItem {
  cv::Mat frame;  // the item's own copy
  std::filesystem::path path;
};

// Counters read by get_stats from other threads.
struct InstanceCounters {
  std::atomic<int64_t> total_detections{0};
  std::atomic<int64_t> total_vehicles{0};
  std::atomic<int64_t> active_vehicles{0};
  // Frames the recognition loop took, and newer frames it never saw because
  // it was busy (not part of get_stats).
  std::atomic<int64_t> frames_processed{0};
  std::atomic<int64_t> frames_skipped{0};
};

// Always owned through std::shared_ptr (std::make_shared): each of its threads
// holds a reference, so an instance dropped by its owner stays whole until a
// thread that did not end within stop()'s wait has finished. A running
// instance must be stopped before it is dropped.
class RizadaDEZAInstance : public std::enable_shared_from_this<RizadaDEZAInstance> {
 public:
  using Clock = std::chrono::steady_clock;

  RizadaDEZAInstance(int64_t camera_id, std::string camera_name, std::string rtsp_url,
                     nlohmann::ordered_json monitoring_line, std::shared_ptr<const ALPRDatabase> db,
                     std::optional<std::string> entrance_direction,
                     std::filesystem::path encrypted_models_dir = "model_encrypted",
                     const std::filesystem::path& storage_root = "storage",
                     const std::optional<nlohmann::ordered_json>& config = std::nullopt, InstanceOptions options = {});
  ~RizadaDEZAInstance();
  RizadaDEZAInstance(const RizadaDEZAInstance&) = delete;
  RizadaDEZAInstance& operator=(const RizadaDEZAInstance&) = delete;

  // Lifecycle. start and stop of one instance are serialised; a stopped
  // instance is not started again (std::logic_error): build a new one.
  void start();
  void stop();
  void deactivate();

  // Started and neither stopped nor halted by an error.
  bool is_running() const { return _running; }
  // Running, and frames arriving from its source: a started ffmpeg that the
  // camera refuses is not live.
  bool is_live() const { return _running && engine->is_connected(); }
  // Running, and its capture engine still trying, whether or not frames arrive.
  bool is_capturing() const { return _running && engine->is_running(); }
  // Why the engine's latest attempt to reach the source got no frame; none
  // once frames arrive.
  std::optional<SourceFailure> source_failure() const { return engine->source_failure(); }
  // A start asked for again: stores "active" again while frames arrive; a
  // camera still waiting for its first frame stays "inactive", one found
  // failing (refused source, models) keeps its "error".
  void confirm_active();
  // The recognition thread gave up (models or line unusable).
  bool failed() const { return _failed; }
  // Live, with its models loaded, and at least one frame has reached
  // recognition: what a restart must show before it counts as a recovery.
  bool is_recognising() const { return is_live() && _stats.frames_processed > 0; }
  // Why the recognition thread gave up (its failure line), once it has.
  std::optional<std::string> failure_reason() const;
  // It gave up because its models could not be loaded.
  bool models_failed() const;

  cv::Mat get_frame_ui() const;
  nlohmann::ordered_json get_stats() const;
  // The counters behind get_stats, and the frame counters it leaves out.
  const InstanceCounters& counters() const { return _stats; }

  std::vector<std::string> get_snapshot_paths() const;  // newest first
  std::optional<std::string> get_latest_snapshot_path() const;

  // Called once per logged passage, after its row is stored.
  void set_on_detection(DetectionCallback callback);

  static nlohmann::ordered_json default_config();
  int64_t config_int(const std::string& key) const;
  double config_double(const std::string& key) const;

  const std::string rtsp_url;
  const nlohmann::ordered_json monitoring_line;

 private:
  friend class RizadaDEZAInstanceProbe;

  // Loop values of the recognition thread, fixed at its start or kept by it.
  struct RecognitionLoopState {
    Clock::time_point last_frame_time;
    // Frames arriving, and "active" stored for them; start() stores
    // "inactive", so the first frame turns it.
    bool connection_active = false;
    int64_t frame_count = 0;
    int64_t max_images = 3;
    int ocr_min_length = 3;
    double track_ttl = 2.0;
    int64_t detection_skip = 3;
    // The engine's latest failure taken in, and the reason last printed.
    uint64_t failure_serial = 0;
    std::string failure_shown;
  };

  // What the recognition thread alone touches (once started; tests drive its
  // steps without the thread).
  struct RecognitionThreadState {
    RecognitionLoopState loop;
    int64_t last_sequence = -1;
    std::optional<Clock::time_point> last_snapshot_time;
    PixelPoint line_p1;
    PixelPoint line_p2;
    std::unique_ptr<SecureONNXDetector> vehicle_detector;
    std::unique_ptr<ByteTracker> tracker;
  };

  // What the capture-job thread alone uses. Built by the recognition thread
  // (_load_models) before it queues the first job; the queue hands it over.
  struct CaptureJobThreadState {
    std::unique_ptr<SecureONNXDetector> plate_detector;
    std::unique_ptr<SecureLocalPlateOCR> ocr;
  };

  // The tracked vehicles, shared by the recognition and capture-job threads
  // (and stop(), once they have ended). A vehicle's own fields are guarded
  // by its own lock.
  struct VehicleRecords {
    std::mutex lock;
    InsertionOrderedMap<int64_t, std::shared_ptr<VehicleTracker>> active;
  };

  // The track ids already claimed for logging, oldest first; at most
  // LOGGED_IDS_CAPACITY are remembered.
  struct LoggedTracks {
    mutable std::mutex lock;
    std::deque<int64_t> order;
    std::unordered_set<int64_t> ids;
  };

  // One passage row of this camera is written at a time; the callback is
  // read under the same lock and called after it is released.
  struct PassageWriting {
    std::mutex lock;
    DetectionCallback on_detection;
  };

  // start and stop, one at a time: whether the instance was stopped, and
  // the threads the last start made.
  struct Lifecycle {
    std::mutex lock;
    bool stopped = false;
    NamedThread ml_thread;
    NamedThread worker_thread;
    NamedThread snapshot_thread;
  };

  static std::string _sanitize_name(const std::string& name);

  // Monitoring line in pixels of the configured frame size.
  std::pair<PixelPoint, PixelPoint> _resolve_line_pixels() const;

  // Snapshots
  void _maybe_enqueue_snapshot(const cv::Mat& frame);
  void _snapshot_worker();
  void _write_snapshot(const SnapshotItem& item);
  void _prune_snapshots();
  std::vector<std::filesystem::path> _list_snapshots() const;  // caller holds _snapshot_folder_lock

  // Crop files; both run on the capture-job thread.
  std::optional<std::string> _save_vehicle_crop(const cv::Mat& frame, const std::string& plate_text,
                                                int64_t vehicle_id, int64_t images_captured);
  std::optional<std::string> _save_plate_crop(const cv::Mat& plate_crop, const std::string& plate_text,
                                              int64_t vehicle_id, int64_t capture_index);

  // Detection logging. _is_logged and _mark_logged: caller holds _logged.lock.
  bool _is_logged(int64_t tid) const;
  void _mark_logged(int64_t tid);
  // Claims the track under _logged.lock; true when this caller may log it.
  bool _claim_track(int64_t tid);
  // Called with none of the pipeline's locks held; never throws. The row is
  // written under _passage.lock, the callback called after it is released.
  void _log_detection(const std::shared_ptr<VehicleTracker>& vehicle);

  // Thread bodies.
  void _ml_processing_loop();
  void _capture_worker();
  void _process_capture_job(const CaptureJob& job);

  // Steps of the recognition thread, callable one by one. _load_models
  // builds the four models in order and, on failure, prints the failure
  // line, stores "error" and returns false.
  bool _load_models();
  // Resolves the line and fixes the loop values; throws on a bad line.
  void _begin_recognition();
  // One pass: takes the newest frame, or notes the lack of one.
  void _recognition_pass();
  void _process_frame(const cv::Mat& frame, int64_t sequence);
  void _track_vehicle(const TrackBox& box, int64_t track_id, const cv::Mat& frame, Clock::time_point now);
  void _sweep_stale(Clock::time_point now);
  // Logs crossed vehicles nobody logged; stop() calls it once the threads
  // have ended.
  void _log_remaining_crossings();
  // Stores "error" and stops the threads and the engine after an error the
  // loop cannot recover from; the instance then no longer counts as running.
  void _halt_on_error(const std::string& line, bool models = false);

  // Stores the camera's status ("active", "inactive" or "error").
  void _store_status(const char* status);
  // The same while the instance runs and no "error" stands; true when stored.
  bool _store_status_unless_failed(const char* status);
  // The source refused the engine's attempt (or never answered): stores
  // "error" and says why. Recognition thread.
  void _note_source_failure(const SourceFailure& failure);
  // Diagnostic line "[camera name] text".
  void _print(const std::string& text) const;
  Clock::time_point _monotonic_now() const;
  std::chrono::system_clock::time_point _wall_now() const;
  void _sleep(std::chrono::milliseconds duration) const;

  // Fixed at construction.
  const int64_t camera_id;
  const std::string camera_name;
  const std::optional<std::string> entrance_direction;
  const std::shared_ptr<const ALPRDatabase> db;
  const std::filesystem::path encrypted_models_dir;
  const nlohmann::ordered_json config;       // effective configuration
  const std::filesystem::path storage_root;  // the camera folder
  const std::filesystem::path images_dir;
  const std::filesystem::path plates_dir;
  const std::filesystem::path snapshots_dir;
  const InstanceOptions options;
  // Built at construction; its own lock guards its frames and statistics.
  std::unique_ptr<CameraFrameSource> engine;
  std::mutex _engine_start_stop_lock;  // the engine is started and stopped by one thread at a time

  // Shared by all threads; each synchronises itself.
  std::atomic<bool> _running{false};
  // Set by the recognition thread when it gave up; stop() still winds down.
  std::atomic<bool> _failed{false};
  // Why it gave up; written once, before _failed is set.
  struct Failure {
    mutable std::mutex lock;
    std::optional<std::string> reason;
    bool models = false;
  };
  Failure _failure;
  // Set once start() has stored its status and state, so the recognition
  // thread's own status writes always come after them.
  StopEvent _start_done;
  // The stored status, written one at a time, and the last one written: a
  // repeated start's "active" never lands over an "error" found meanwhile.
  struct StatusWrites {
    std::mutex lock;
    std::string last;
  };
  StatusWrites _status;
  BoundedQueue<CaptureJob> _capture_queue{CAPTURE_QUEUE_CAPACITY};
  BoundedQueue<SnapshotItem> _snapshot_queue{SNAPSHOT_QUEUE_CAPACITY};
  InstanceCounters _stats;

  RecognitionThreadState _recognition;
  CaptureJobThreadState _capture;
  VehicleRecords _vehicles;
  LoggedTracks _logged;
  PassageWriting _passage;
  Lifecycle _lifecycle;
  // Listing and pruning of the snapshot folder, one at a time.
  mutable std::mutex _snapshot_folder_lock;
};

}  // namespace korvane
