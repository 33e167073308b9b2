#pragma once
// The monitoring line in frame pixels and the side test against it.
#include <cstdint>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

namespace korvane {

// A point in frame pixels: x to the right, y downwards from the top-left pixel.
struct PixelPoint {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const PixelPoint& p) { return os << "(" << p.x << ", " << p.y << ")"; }

// The stored line's first two points ({"x", "y"} fractions of the frame) in
// pixels of a width x height frame, each product truncated toward zero.
// Further points are ignored. Throws std::invalid_argument when there are
// fewer than two points or a point lacks a finite numeric x or y.
std::pair<PixelPoint, PixelPoint> resolve_line_pixels(const nlohmann::ordered_json& monitoring_line, int64_t width,
                                                      int64_t height);

// True when the point lies strictly on the right-hand side of the direction
// line_start -> line_end as the frame is shown (below a left-to-right line).
// Points on the infinite line, and every point for a degenerate line, give false.
bool _point_above_line(PixelPoint point, PixelPoint line_start, PixelPoint line_end);

}  // namespace korvane
