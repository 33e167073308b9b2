#pragma once
// Arithmetic of the recognition loop and the capture jobs: whole-pixel boxes,
// the vehicle's reference point, the frozen crossing crop, the direction of a
// crossing and the plate search region.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "cv_engine/cctv_geometry.h"

namespace korvane {

// Model files in the models folder.
inline constexpr const char* VEHICLE_MODEL_FILE = "yolov8n.onnx";
inline constexpr const char* PLATE_MODEL_FILE = "license_plate_detector.onnx";
inline constexpr const char* READER_MODEL_FILE = "cct_xs_v1_global.onnx";
inline constexpr const char* READER_CONFIG_FILE = "cct_xs_v1_global_plate_config.yaml";
// The four files above, in that order.
inline constexpr const char* MODEL_FILES[] = {VEHICLE_MODEL_FILE, PLATE_MODEL_FILE, READER_MODEL_FILE,
                                              READER_CONFIG_FILE};

// The model files that are not regular files in `folder`, in that order.
std::vector<std::string> missing_model_files(const std::filesystem::path& folder);
// "Recognition models missing in <folder>: <files>", or nothing when all are there.
std::optional<std::string> missing_models_text(const std::filesystem::path& folder);

// The plate detector's threshold is fixed, not a camera setting.
inline constexpr double PLATE_CONF_THRESHOLD = 0.3;
// Car, motorcycle, bus and truck in the vehicle model's numbering.
inline const std::vector<int64_t> VEHICLE_CLASSES{2, 3, 5, 7};
// Pixels added around a vehicle's box for its frozen crop.
inline constexpr int FROZEN_CROP_MARGIN = 10;

// A box (left, top, right, bottom) in whole pixels.
struct IntBox {
  int64_t x1 = 0;
  int64_t y1 = 0;
  int64_t x2 = 0;
  int64_t y2 = 0;
  bool operator==(const IntBox&) const = default;
};

// Each coordinate truncated toward zero. Throws std::out_of_range for a
// coordinate that is not finite or too large for a pixel position.
IntBox truncate_box(const std::array<float, 4>& box);

// Bottom centre of the box: ((x1 + x2) divided by 2 rounding down, y2).
PixelPoint anchor_point(const IntBox& box);

// The box widened by `margin` on every side and clamped to the frame; an
// empty rectangle (never a negative one) when nothing of it is left.
cv::Rect frozen_crop_region(const IntBox& box, int frame_width, int frame_height, int margin = FROZEN_CROP_MARGIN);

// "in" or "out": the movement (towards the side where the side test holds is
// entering) compared with the camera's expected movement (entering only for
// the entrance direction "up", in any letter case).
std::string crossing_direction(bool now_on_true_side, const std::optional<std::string>& entrance_direction);

// A plate box in vehicle-crop pixels, truncated and cut to the crop; empty
// when nothing is left.
cv::Rect plate_region(const std::array<float, 4>& box, int crop_width, int crop_height);

// A reading upper-cased and trimmed with Unicode rules.
std::string normalize_plate_reading(const std::string& text);

}  // namespace korvane
