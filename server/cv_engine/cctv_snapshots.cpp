// Periodic full-frame snapshots of a camera and their rolling folder.
#include <algorithm>

#include "cv_engine/cctv_files.h"
#include "cv_engine/cctv_instance.h"
#include "utils/local_time.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

constexpr int SNAPSHOT_JPEG_QUALITY = 80;

}  // namespace

void RizadaDEZAInstance::_maybe_enqueue_snapshot(const cv::Mat& frame) {
  const Clock::time_point now = _monotonic_now();
  const std::chrono::duration<double> interval(config_double("snapshot_interval_seconds"));
  if (_recognition.last_snapshot_time && now - *_recognition.last_snapshot_time < interval) return;
  // The interval restarts even when the item is dropped below.
  _recognition.last_snapshot_time = now;
  fs::path path = snapshots_dir / ("snap_" + local_time_text("%Y%m%d_%H%M%S", _wall_now()) + ".jpg");
  _snapshot_queue.try_put(SnapshotItem{frame.clone(), std::move(path)});
}

void RizadaDEZAInstance::_write_snapshot(const SnapshotItem& item) {
  // Renamed into place once complete, so the newest-snapshot path never
  // names a half-written file.
  write_file_replacing(item.path, encode_jpeg(item.frame, SNAPSHOT_JPEG_QUALITY));
}

void RizadaDEZAInstance::_prune_snapshots() {
  std::lock_guard guard(_snapshot_folder_lock);
  prune_snapshot_files(_list_snapshots(), static_cast<int>(config_int("snapshot_max_count")),
                       static_cast<int>(config_int("snapshot_min_count")));
}

void RizadaDEZAInstance::_snapshot_worker() {
  _snapshot_queue.consume_while(_running, options.queue_wait, [this](const SnapshotItem& item) {
    try {
      _write_snapshot(item);
    } catch (const std::exception&) {
      // A lost snapshot is replaced by the next one; nothing to report.
    }
    try {
      _prune_snapshots();
    } catch (const std::exception&) {
      // An unreadable folder is tried again after the next snapshot.
    }
  });
}

std::vector<fs::path> RizadaDEZAInstance::_list_snapshots() const { return list_snapshot_files(snapshots_dir); }

std::vector<std::string> RizadaDEZAInstance::get_snapshot_paths() const {
  std::vector<fs::path> listing;
  {
    std::lock_guard guard(_snapshot_folder_lock);
    listing = _list_snapshots();
  }
  std::vector<std::string> paths;
  paths.reserve(listing.size());
  for (auto it = listing.rbegin(); it != listing.rend(); ++it) paths.push_back(it->string());
  return paths;
}

std::optional<std::string> RizadaDEZAInstance::get_latest_snapshot_path() const {
  auto paths = get_snapshot_paths();
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

}  // namespace korvane
