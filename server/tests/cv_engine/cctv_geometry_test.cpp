// The monitoring line in pixels and the side test.
#include "cv_engine/cctv_geometry.h"

#include <gtest/gtest.h>

using namespace korvane;
using nlohmann::ordered_json;

namespace {

// Starting from an explicit empty array keeps the result an array. The two inner pairs become one
// object per point, so {0.1, 0.5} is stored as {"x":0.1,"y":0.5}.
ordered_json line(std::initializer_list<std::pair<double, double>> points) {
  ordered_json out = ordered_json::array();
  for (auto [x, y] : points) out.push_back({{"x", x}, {"y", y}});
  return out;
}

}  // namespace

struct ResolveCase {
  const char* name;
  ordered_json stored;
  PixelPoint p1, p2;
};

TEST(ResolveLine, TruncatesTowardZero) {
  const ResolveCase cases[] = {
      ResolveCase{"horizontal", line({{0.1, 0.5}, {0.9, 0.5}}), {128, 360}, {1152, 360}},
      ResolveCase{"not_rounded", line({{0.5, 0.25}, {0.33333, 0.5}}), {640, 180}, {426, 360}},
      ResolveCase{"far_edges", line({{1.0, 1.0}, {0.9999, 0.0}}), {1280, 720}, {1279, 0}},
      ResolveCase{"negative_truncates_up", line({{-0.0001, -1.5}, {2.0, 0.0}}), {0, -1080}, {2560, 0}},
      ResolveCase{"only_first_two", line({{0.5, 0.0}, {0.5, 1.0}, {0.0, 0.0}, {1.0, 1.0}}), {640, 0}, {640, 720}},
      ResolveCase{"integers", ordered_json::parse(R"([{"x":0,"y":1},{"x":1,"y":0}])"), {0, 720}, {1280, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [p1, p2] = resolve_line_pixels(c.stored, 1280, 720);
    EXPECT_EQ(p1, c.p1);
    EXPECT_EQ(p2, c.p2);
  }
}

// The same fractions must follow the size passed in: 0.5 * 640 = 320 and 0.25 * 640 = 160, where a
// fixed 1280 would give 640 and 320.
TEST(ResolveLine, UsesTheGivenFrameSize) {
  auto [p1, p2] = resolve_line_pixels(line({{0.5, 0.5}, {0.25, 1.0}}), 640, 480);
  EXPECT_EQ(p1, (PixelPoint{320, 240}));
  EXPECT_EQ(p2, (PixelPoint{160, 480}));
}

// Covers too few points, a missing or non-numeric coordinate, points or a line of the wrong JSON
// type, and a number too large for a pixel. 1e300 * 1280 fits no integer type, and converting such
// a double is undefined in C++, so it has to be refused before the conversion.
TEST(ResolveLine, RefusesALineItCannotUse) {
  const ordered_json bad[] = {
      ordered_json::array(),
      line({{0.1, 0.5}}),
      ordered_json::parse(R"([{"x":0.1},{"x":0.9,"y":0.5}])"),
      ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":"0.9","y":0.5}])"),
      ordered_json::parse(R"([[0.1,0.5],[0.9,0.5]])"),
      ordered_json::parse(R"({"x":0.1,"y":0.5})"),
      ordered_json(nullptr),
      line({{0.1, 0.5}, {1e300, 0.5}}),
  };
  // These cases have no names, so the JSON itself is printed to tell which one failed.
  for (const auto& stored : bad) EXPECT_THROW(resolve_line_pixels(stored, 1280, 720), std::invalid_argument) << stored;
}

struct SideCase {
  const char* name;
  PixelPoint start, end, point;
  bool above;
};

// The expected values follow the sign of dx * (py - sy) - dy * (px - sx), with zero counted as
// false. For "below" that is 1024 * 140 - 0 * 512 = 143360, so true. For "huge_coordinates" it is
// 4e15 * 1 + 1 * 4e15 = 8e15, which needs more than 32 bits.
TEST(SideTest, RightHandSideOfTheDirectionIsTrue) {
  const SideCase cases[] = {// Left-to-right horizontal line: true below it (y grows downwards).
                            SideCase{"below", {128, 360}, {1152, 360}, {640, 500}, true},
                            SideCase{"above", {128, 360}, {1152, 360}, {640, 200}, false},
                            SideCase{"on_the_line", {128, 360}, {1152, 360}, {640, 360}, false},
                            SideCase{"beyond_segment_end", {128, 360}, {1152, 360}, {2000, 361}, true},
                            // The same line drawn the other way swaps the sides.
                            SideCase{"reversed_below", {1152, 360}, {128, 360}, {640, 500}, false},
                            SideCase{"reversed_above", {1152, 360}, {128, 360}, {640, 200}, true},
                            SideCase{"reversed_on_the_line", {1152, 360}, {128, 360}, {640, 360}, false},
                            // Top-to-bottom vertical line: true on its left.
                            SideCase{"vertical_left", {640, 0}, {640, 720}, {100, 300}, true},
                            SideCase{"vertical_right", {640, 0}, {640, 720}, {1000, 300}, false},
                            // Both ends on one pixel: false everywhere.
                            SideCase{"degenerate_a", {300, 300}, {300, 300}, {0, 0}, false},
                            SideCase{"degenerate_b", {300, 300}, {300, 300}, {1000, 700}, false},
                            // Far-off points stay exact.
                            SideCase{"huge_coordinates", {0, 0}, {4000000000000000, 1}, {-4000000000000000, 1}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The point goes first here although the struct lists it last. All three arguments are
    // PixelPoint, so a swapped order would still compile.
    EXPECT_EQ(_point_above_line(c.point, c.start, c.end), c.above);
  }
}
