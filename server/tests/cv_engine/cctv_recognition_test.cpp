// Arithmetic of the recognition loop and the capture jobs: whole-pixel boxes,
// the reference point, the frozen crop, the direction and the plate region.
#include <limits>

#include <gtest/gtest.h>

#include "cv_engine/cctv_recognition.h"

using namespace korvane;

TEST(RecognitionArithmetic, BoxesTruncateTowardZeroAndTheReferencePointRoundsDown) {
  struct Case {
    std::array<float, 4> box;
    IntBox whole;
    PixelPoint anchor;
  };
  const Case cases[] = {
      {{101.9f, 50.2f, 300.7f, 400.99f}, {101, 50, 300, 400}, {200, 400}},
      {{-5.5f, 10.0f, 2.5f, 20.0f}, {-5, 10, 2, 20}, {-2, 20}},  // -3 / 2 rounds down to -2
      {{-0.9f, -0.9f, 0.9f, 0.9f}, {0, 0, 0, 0}, {0, 0}},
      {{-7.0f, 0.0f, -2.0f, 5.0f}, {-7, 0, -2, 5}, {-5, 5}},  // -9 / 2 = -4.5 -> -5
      {{1279.5f, 700.0f, 1290.2f, 719.9f}, {1279, 700, 1290, 719}, {1284, 719}},
  };
  for (const auto& c : cases) {
    const IntBox whole = truncate_box(c.box);
    EXPECT_EQ(whole, c.whole) << c.box[0];
    EXPECT_EQ(anchor_point(whole), c.anchor) << c.box[0];
  }
  EXPECT_THROW(truncate_box({std::numeric_limits<float>::quiet_NaN(), 0, 1, 1}), std::out_of_range);
  EXPECT_THROW(truncate_box({0, 0, std::numeric_limits<float>::infinity(), 1}), std::out_of_range);
  EXPECT_THROW(truncate_box({0, 0, 1e30f, 1}), std::out_of_range);
}

TEST(RecognitionArithmetic, FrozenCropIsTheWidenedBoxClampedToTheFrame) {
  struct Case {
    IntBox box;
    cv::Rect region;
  };
  const Case cases[] = {
      {{100, 100, 300, 200}, {90, 90, 220, 120}},
      {{5, 700, 200, 719}, {0, 690, 210, 30}},           // bottom-left corner: 210 columns, 30 rows
      {{-50, -50, 5, 5}, {0, 0, 15, 15}},                // partly outside
      {{1270, 0, 1400, 720}, {1260, 0, 20, 720}},        // right edge
      {{1290, 100, 1400, 200}, {}},                      // 10 px beyond the right edge: nothing
      {{1300, 100, 1400, 200}, {}},
      {{100, -200, 200, -10}, {}},                       // above the frame
      {{100, -200, 200, -9}, {90, 0, 120, 1}},           // one row left
      {{300, 100, 200, 200}, {}},                        // inverted box, even with the margin
  };
  for (const auto& c : cases) {
    const cv::Rect r = frozen_crop_region(c.box, 1280, 720);
    EXPECT_EQ(r, c.region) << c.box.x1 << "," << c.box.y1 << "," << c.box.x2 << "," << c.box.y2;
    EXPECT_GE(r.width, 0);
    EXPECT_GE(r.height, 0);
  }
}

TEST(RecognitionArithmetic, DirectionComparesTheMovementWithTheEntrance) {
  struct Case {
    std::optional<std::string> entrance;
    bool true_side;
    const char* direction;
  };
  const Case cases[] = {
      {"up", true, "in"},    {"up", false, "out"},  {"UP", true, "in"},     {"uP", false, "out"},
      {"in", true, "out"},   {"in", false, "in"},   {"out", true, "out"},   {"down", false, "in"},
      {std::nullopt, true, "out"}, {std::nullopt, false, "in"}, {"", true, "out"}, {" up", true, "out"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crossing_direction(c.true_side, c.entrance), c.direction)
        << c.entrance.value_or("<none>") << " " << c.true_side;
}

TEST(RecognitionArithmetic, PlateRegionIsTruncatedAndCutToTheCrop) {
  struct Case {
    std::array<float, 4> box;
    cv::Rect region;
  };
  const Case cases[] = {
      {{10.7f, 20.2f, 50.9f, 30.99f}, {10, 20, 40, 10}},
      {{-5.0f, -3.0f, 20.0f, 10.0f}, {0, 0, 20, 10}},
      {{150.0f, 60.0f, 300.0f, 200.0f}, {150, 60, 50, 40}},  // cut to the 200 x 100 crop
      {{250.0f, 10.0f, 300.0f, 20.0f}, {}},                  // wholly outside
      {{20.0f, 10.0f, 20.9f, 20.0f}, {}},                    // no column left after truncation
  };
  for (const auto& c : cases) EXPECT_EQ(plate_region(c.box, 200, 100), c.region) << c.box[0];
}

TEST(RecognitionArithmetic, ReadingsAreUpperCasedAndTrimmedWithUnicodeRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"ab12cd ", "AB12CD"},
      {"\t unreadable\n", "UNREADABLE"},
      {"stra\xC3\x9F" "e", "STRASSE"},                 // full case mapping
      {"\xC2\xA0\xE3\x80\x80" "x9\xE2\x80\x83", "X9"},  // no-break, ideographic and em spaces
      {"\x1F" "a b\x1C", "A B"},                       // separators count as white space; inner blanks stay
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"   ", ""},
  };
  for (const auto& [reading, expected] : cases) EXPECT_EQ(normalize_plate_reading(reading), expected) << reading;
}
