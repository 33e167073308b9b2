/*
 * Finds camera instances by name under one mutex and passes starts, stops and queries on to them
 * once it is released. Calls for one camera go through get_camera and walks over the registry
 * through snapshot_entries; both copy shared pointers under the lock, so an instance stays alive
 * during a call even if another thread removes its entry. A walk therefore covers the cameras
 * registered when it began. The mutex is not recursive: code holding it must use _cameras
 * directly, never these two helpers.
 */
#include "cv_engine/cctv_manager.h"

#include <stdexcept>
#include <thread>

#include "DB/database.h"
#include "utils/url_mask.h"

namespace korvane {

RizadaDEZAManager::RizadaDEZAManager(std::shared_ptr<const ALPRDatabase> db, std::string encrypted_models_dir,
                                     std::string storage_root, InstanceOptions instance_options,
                                     std::chrono::milliseconds start_all_pause)
    : _db(std::move(db)),
      _encrypted_models_dir(std::move(encrypted_models_dir)),
      _storage_root(std::move(storage_root)),
      _instance_options(std::move(instance_options)),
      _start_all_pause(start_all_pause) {}

RizadaDEZAManager::InstancePtr RizadaDEZAManager::add_camera(int64_t camera_id, const std::string& camera_name,
                                                             const std::string& rtsp_url,
                                                             const nlohmann::ordered_json& monitoring_line,
                                                             const std::optional<std::string>& entrance_direction,
                                                             const std::optional<nlohmann::ordered_json>& config) {
  // Held from the tests through the insertion, so two concurrent additions
  // of one name or address cannot both pass; construction starts no thread.
  std::lock_guard guard(_lock);
  if (_cameras.contains(camera_name)) throw std::invalid_argument("Camera '" + camera_name + "' already exists");
  for (const auto& [name, instance] : _cameras) {
    // Plain equality with nothing normalised here, so two spellings of one address count as
    // different.
    if (instance->rtsp_url == rtsp_url)
      throw std::invalid_argument("RTSP URL '" + mask_url(rtsp_url) + "' is already in use by another camera");
  }
  // If the constructor throws, the map is still unchanged and the name and address stay free.
  auto instance = std::make_shared<RizadaDEZAInstance>(camera_id, camera_name, rtsp_url, monitoring_line, _db,
                                                       entrance_direction, _encrypted_models_dir, _storage_root, config,
                                                       _instance_options);
  // put would replace an existing entry, so the name test above is what keeps a registered
  // instance from being dropped.
  _cameras.put(camera_name, instance);
  return instance;
}

RizadaDEZAManager::InstancePtr RizadaDEZAManager::get_camera(const std::string& name) const {
  std::lock_guard guard(_lock);
  const InstancePtr* found = _cameras.find(name);
  // found points into the map's own storage, which another thread may move or erase once the lock
  // is gone; the returned copy is made before that.
  return found ? *found : nullptr;
}

// The answer can be outdated as soon as it is returned, so it reserves nothing; add_camera makes
// its own test under the lock.
bool RizadaDEZAManager::has_camera(const std::string& name) const {
  std::lock_guard guard(_lock);
  return _cameras.contains(name);
}

RizadaDEZAManager::InstancePtr RizadaDEZAManager::pop_camera(const std::string& name) {
  std::lock_guard guard(_lock);
  const InstancePtr* found = _cameras.find(name);
  if (!found) return nullptr;
  // Copied before the erase, which would leave found dangling.
  InstancePtr instance = *found;
  _cameras.erase(name);
  return instance;
}

std::vector<std::string> RizadaDEZAManager::camera_names() const {
  std::lock_guard guard(_lock);
  std::vector<std::string> names;
  for (const auto& entry : _cameras) names.push_back(entry.first);
  return names;
}

std::vector<std::pair<std::string, RizadaDEZAManager::InstancePtr>> RizadaDEZAManager::snapshot_entries() const {
  std::lock_guard guard(_lock);
  // entries() refers to the live vector; returning by value copies it before the guard lets go.
  return _cameras.entries();
}

void RizadaDEZAManager::start_camera(const std::string& name) {
  if (InstancePtr instance = get_camera(name)) instance->start();
}

void RizadaDEZAManager::stop_camera(const std::string& name) {
  if (InstancePtr instance = get_camera(name)) instance->stop();
}

void RizadaDEZAManager::deactivate_camera(const std::string& name) {
  if (InstancePtr instance = get_camera(name)) instance->deactivate();
}

void RizadaDEZAManager::remove_camera(const std::string& name) {
  InstancePtr instance = get_camera(name);
  if (!instance) return;
  instance->stop();  // a failed stop leaves the entry in place
  // The second lookup goes to the map itself, because get_camera would lock the same mutex again.
  std::lock_guard guard(_lock);
  // Only the entry that was stopped; another thread may have replaced it meanwhile.
  if (const InstancePtr* current = _cameras.find(name); current && *current == instance) _cameras.erase(name);
}

void RizadaDEZAManager::start_all() {
  for (const auto& [name, instance] : snapshot_entries()) {
    instance->start();
    // Also follows the last camera: three cameras at the default 200 ms hold the caller for at
    // least 600 ms.
    std::this_thread::sleep_for(_start_all_pause);
  }
}

void RizadaDEZAManager::stop_all() {
  for (const auto& [name, instance] : snapshot_entries()) instance->stop();
}

cv::Mat RizadaDEZAManager::get_frame(const std::string& name) const {
  InstancePtr instance = get_camera(name);
  return instance ? instance->get_frame_ui() : cv::Mat();
}

std::vector<std::pair<std::string, cv::Mat>> RizadaDEZAManager::get_all_frames() const {
  std::vector<std::pair<std::string, cv::Mat>> frames;
  // A camera with an empty frame still gets its item, so callers must test each picture.
  for (const auto& [name, instance] : snapshot_entries()) frames.emplace_back(name, instance->get_frame_ui());
  return frames;
}

std::optional<std::string> RizadaDEZAManager::get_latest_snapshot(const std::string& name) const {
  InstancePtr instance = get_camera(name);
  return instance ? instance->get_latest_snapshot_path() : std::nullopt;
}

std::vector<std::string> RizadaDEZAManager::get_snapshots(const std::string& name) const {
  InstancePtr instance = get_camera(name);
  return instance ? instance->get_snapshot_paths() : std::vector<std::string>{};
}

nlohmann::ordered_json RizadaDEZAManager::get_all_snapshots() const {
  // Made an object at once so that an empty registry gives {} and not null.
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [name, instance] : snapshot_entries()) all[name] = instance->get_snapshot_paths();
  return all;
}

nlohmann::ordered_json RizadaDEZAManager::get_stats(const std::optional<std::string>& name) const {
  if (name && !name->empty()) {
    InstancePtr instance = get_camera(*name);
    // One camera's statistics come back unwrapped, while the walk below puts them under each
    // camera's name.
    return instance ? instance->get_stats() : nlohmann::ordered_json::object();
  }
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [camera, instance] : snapshot_entries()) all[camera] = instance->get_stats();
  return all;
}

}  // namespace korvane
