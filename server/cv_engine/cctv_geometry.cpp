/*
 * Turns a stored monitoring line into two pixel points and tells on which side of it a point
 * falls. resolve_line_pixels checks the array, then sends its first two entries through to_pixels
 * and fraction_to_pixel, where an unusable entry raises std::invalid_argument naming the point,
 * counted from 1. The side test works on integers alone, and no state is kept.
 */
#include "cv_engine/cctv_geometry.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace korvane {
namespace {

int64_t fraction_to_pixel(const nlohmann::ordered_json& point, const char* key, int64_t size, size_t index) {
  auto it = point.find(key);
  if (it == point.end() || !it->is_number())
    throw std::invalid_argument("Monitoring line point " + std::to_string(index + 1) + " has no numeric \"" + key + "\"");
  double product = it->get<double>() * static_cast<double>(size);
  // Out-of-frame values are kept as they are; only values no integer can hold are refused.
  if (!std::isfinite(product) || std::fabs(product) >= 9.0e15)
    throw std::invalid_argument("Monitoring line point " + std::to_string(index + 1) + " is out of range");
  // With size 1280, 0.5 gives 640, and -0.0005 gives -0.64, which becomes 0.
  return static_cast<int64_t>(std::trunc(product));
}

PixelPoint to_pixels(const nlohmann::ordered_json& point, int64_t width, int64_t height, size_t index) {
  if (!point.is_object())
    throw std::invalid_argument("Monitoring line point " + std::to_string(index + 1) + " is not an object");
  return {fraction_to_pixel(point, "x", width, index), fraction_to_pixel(point, "y", height, index)};
}

}  // namespace

std::pair<PixelPoint, PixelPoint> resolve_line_pixels(const nlohmann::ordered_json& monitoring_line, int64_t width,
                                                      int64_t height) {
  if (!monitoring_line.is_array() || monitoring_line.size() < 2)
    throw std::invalid_argument("Monitoring line needs at least two points");
  return {to_pixels(monitoring_line[0], width, height, 0), to_pixels(monitoring_line[1], width, height, 1)};
}

bool _point_above_line(PixelPoint point, PixelPoint line_start, PixelPoint line_end) {
  // 128-bit so far-off points cannot overflow the exact integer test.
  using Wide = __int128;
  // The sign gives the side: for the line (0, 0) to (10, 0), point (5, 3) gives 10 * 3 - 0 * 5 =
  // 30, so true; (5, -3) gives -30, so false.
  const Wide cross = (Wide(line_end.x) - line_start.x) * (Wide(point.y) - line_start.y) -
                     (Wide(line_end.y) - line_start.y) * (Wide(point.x) - line_start.x);
  return cross > 0;
}

}  // namespace korvane
