// Vehicle and plate crop files of a capture job.
#include "cv_engine/cctv_files.h"
#include "cv_engine/cctv_instance.h"
#include "cv_engine/cctv_names.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

constexpr int VEHICLE_JPEG_QUALITY = 85;
constexpr int PLATE_JPEG_QUALITY = 90;

std::string crop_name(const std::string& prefix, const std::string& plate_text, int64_t vehicle_id, int64_t index) {
  return prefix + safe_plate_text(plate_text) + "_" + std::to_string(vehicle_id) + "_" + std::to_string(index) + ".jpg";
}

}  // namespace

std::optional<std::string> RizadaDEZAInstance::_save_vehicle_crop(const cv::Mat& frame, const std::string& plate_text,
                                                                  int64_t vehicle_id, int64_t images_captured) {
  if (frame.empty()) return std::nullopt;
  fs::path path = images_dir / crop_name("", plate_text, vehicle_id, images_captured);
  // Failures reach the capture job. A taken name (an earlier run's track ids,
  // a repeated capture index) gets a suffix instead of replacing that file.
  return write_new_file(path, encode_jpeg(frame, VEHICLE_JPEG_QUALITY)).string();
}

std::optional<std::string> RizadaDEZAInstance::_save_plate_crop(const cv::Mat& plate_crop, const std::string& plate_text,
                                                                int64_t vehicle_id, int64_t capture_index) {
  if (plate_crop.empty()) return std::nullopt;
  try {
    fs::path path = plates_dir / crop_name("plate_", plate_text, vehicle_id, capture_index);
    return write_new_file(path, encode_jpeg(plate_crop, PLATE_JPEG_QUALITY)).string();
  } catch (const std::exception& e) {
    _print(std::string("Plate crop save error: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace korvane
