// Arithmetic of the recognition loop and the capture jobs (cctv_recognition.h).
#include "cv_engine/cctv_recognition.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "DB/database.h"
#include "utils/text.h"

namespace korvane {
namespace {

int64_t truncate_coordinate(float value) {
  // Beyond this no frame has pixels; the cast itself would be undefined.
  constexpr float limit = 1e15f;
  // NaN needs the isfinite test, since comparing it with the limit is false and would let it
  // through.
  if (!std::isfinite(value) || std::fabs(value) > limit)
    throw std::out_of_range("box coordinate out of range: " + std::to_string(value));
  // The cast drops the fraction towards zero: 12.9 gives 12 and -3.7 gives -3.
  return static_cast<int64_t>(value);
}

// Halves rounding down where plain division rounds towards zero: -3 / 2 is -1, less 1 gives -2,
// while 3 gives 1.
int64_t floor_half(int64_t value) { return value / 2 - ((value % 2 != 0 && value < 0) ? 1 : 0); }

cv::Rect clamped_region(int64_t left, int64_t top, int64_t right, int64_t bottom, int width, int height) {
  left = std::max<int64_t>(0, left);
  top = std::max<int64_t>(0, top);
  right = std::min<int64_t>(width, right);
  bottom = std::min<int64_t>(height, bottom);
  // A box wholly outside ends up reversed or flat, such as left 700 against right cut to 640, and
  // gives the empty rectangle callers test for.
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

}  // namespace

IntBox truncate_box(const std::array<float, 4>& box) {
  return {truncate_coordinate(box[0]), truncate_coordinate(box[1]), truncate_coordinate(box[2]),
          truncate_coordinate(box[3])};
}

// The middle of the bottom edge: x1 10 and x2 21 give 15. truncate_box's limit keeps the sum far
// from overflow.
PixelPoint anchor_point(const IntBox& box) { return {floor_half(box.x1 + box.x2), box.y2}; }

// The margin is added before clamping, so with margin 10 a box from x 5 to 100 gives 0 to 110 in a
// wide enough frame.
cv::Rect frozen_crop_region(const IntBox& box, int frame_width, int frame_height, int margin) {
  return clamped_region(box.x1 - margin, box.y1 - margin, box.x2 + margin, box.y2 + margin, frame_width, frame_height);
}

std::string crossing_direction(bool now_on_true_side, const std::optional<std::string>& entrance_direction) {
  // Only "up" expects the movement towards the true side. No other letter
  // lower-cases to an ASCII letter of "up", so ASCII folding is exact here.
  bool entering_expected = false;
  if (entrance_direction) {
    std::string lowered = *entrance_direction;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    entering_expected = lowered == "up";
  }
  // With "up", reaching the true side is "in" and leaving it "out"; with another value or none it
  // is the reverse.
  return now_on_true_side == entering_expected ? "in" : "out";
}

cv::Rect plate_region(const std::array<float, 4>& box, int crop_width, int crop_height) {
  const IntBox b = truncate_box(box);
  return clamped_region(b.x1, b.y1, b.x2, b.y2, crop_width, crop_height);
}

std::string normalize_plate_reading(const std::string& text) {
  // May return an empty string, which the capture job treats like an unreadable plate.
  return strip_text(upper_text(text));
}

std::vector<std::string> missing_model_files(const std::filesystem::path& folder) {
  std::vector<std::string> missing;
  for (const char* name : MODEL_FILES) {
    std::error_code ec;
    // With ec a file system error yields false instead of an exception, so a file that cannot be
    // examined is listed as missing.
    if (!std::filesystem::is_regular_file(folder / name, ec)) missing.emplace_back(name);
  }
  return missing;
}

std::optional<std::string> missing_models_text(const std::filesystem::path& folder) {
  const auto missing = missing_model_files(folder);
  if (missing.empty()) return std::nullopt;
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  return "Recognition models missing in " + folder.string() + ": " + names;
}

}  // namespace korvane
