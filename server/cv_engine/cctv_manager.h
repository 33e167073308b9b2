#pragma once
// The registry of camera instances, keyed by camera name in the order the
// cameras were added. It starts nothing by itself and runs no thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "cv_engine/cctv_instance.h"
#include "cv_engine/cctv_ordered_map.h"

namespace korvane {

class ALPRDatabase;

// Every operation is safe from any thread. The registry's lock guards the map
// only: instance starts and stops (which wait for threads) and the pauses of
// start_all run without it. Errors of instances and storage reach the caller
// unchanged; a walk over all cameras ends at the first one that fails.
class RizadaDEZAManager {
 public:
  using InstancePtr = std::shared_ptr<RizadaDEZAInstance>;

  explicit RizadaDEZAManager(std::shared_ptr<const ALPRDatabase> db, std::string encrypted_models_dir = "model_encrypted",
                             std::string storage_root = "storage", InstanceOptions instance_options = {},
                             std::chrono::milliseconds start_all_pause = std::chrono::milliseconds(200));

  // Builds and registers a new instance, not started. Refuses (with
  // std::invalid_argument) a name or a stream address already registered,
  // before anything is built; the address in the refusal is masked.
  InstancePtr add_camera(int64_t camera_id, const std::string& camera_name, const std::string& rtsp_url,
                         const nlohmann::ordered_json& monitoring_line,
                         const std::optional<std::string>& entrance_direction,
                         const std::optional<nlohmann::ordered_json>& config = std::nullopt);

  // A name that is not registered is no error: nothing happens.
  void start_camera(const std::string& name);
  void stop_camera(const std::string& name);        // stays registered
  void deactivate_camera(const std::string& name);  // stop, then "deactivated" stored; stays registered
  void remove_camera(const std::string& name);      // stop, then the entry goes
  void start_all();
  void stop_all();

  cv::Mat get_frame(const std::string& name) const;  // empty when none
  std::vector<std::pair<std::string, cv::Mat>> get_all_frames() const;
  std::optional<std::string> get_latest_snapshot(const std::string& name) const;
  std::vector<std::string> get_snapshots(const std::string& name) const;
  nlohmann::ordered_json get_all_snapshots() const;  // name -> paths, newest first
  // One camera's statistics, or with a null or empty name every camera's;
  // an unknown name gives an empty object.
  nlohmann::ordered_json get_stats(const std::optional<std::string>& name = std::nullopt) const;

  // The owner's guarded view of the map.
  bool has_camera(const std::string& name) const;
  InstancePtr get_camera(const std::string& name) const;  // null when not registered
  // Removes the entry without stopping the instance and returns it (null when
  // not registered). A running instance must be stopped by the caller.
  InstancePtr pop_camera(const std::string& name);
  std::vector<std::string> camera_names() const;

 private:
  std::vector<std::pair<std::string, InstancePtr>> snapshot_entries() const;

  const std::shared_ptr<const ALPRDatabase> _db;
  const std::string _encrypted_models_dir;
  const std::string _storage_root;
  const InstanceOptions _instance_options;
  const std::chrono::milliseconds _start_all_pause;
  mutable std::mutex _lock;
  InsertionOrderedMap<std::string, InstancePtr> _cameras;
};

}  // namespace korvane
