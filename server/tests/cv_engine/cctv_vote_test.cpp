// The per-vehicle reading vote.
#include "cv_engine/cctv_vote.h"

#include <gtest/gtest.h>

using namespace korvane;

TEST(VehicleRecord, StartsWithoutReadingOrCapture) {
  VehicleTracker v(7, true);
  EXPECT_EQ(v.vehicle_id, 7);
  EXPECT_TRUE(v.start_state);
  EXPECT_EQ(v.best_plate, "UNREADABLE");
  EXPECT_EQ(v.confidence, 0.0);
  EXPECT_TRUE(v.plate_reads.empty());
  EXPECT_TRUE(v.image_paths.empty());
  EXPECT_FALSE(v.plate_img_path.has_value());
  EXPECT_FALSE(v.crossed);
  EXPECT_FALSE(v.direction_action.has_value());
  EXPECT_EQ(v.images_captured, 0);
  EXPECT_EQ(v.pending_jobs, 0);
  EXPECT_FALSE(v.logged);
  EXPECT_TRUE(v.snapshot.empty());
  // Readings must be longer than this, so three characters are still too few.
  EXPECT_EQ(v.ocr_min_length, 3);
}

// One vote: counted is how many reads survive the filter, and confidence is the winner's share of
// those, not of all reads.
struct VoteCase {
  const char* name;
  std::vector<std::string> reads;
  std::string best;
  double confidence;
  size_t counted;
};

// A later reading needs a strictly higher count to win. In later_majority, BBB222 is level with
// AAA111 after two reads and wins with 2 of 3 after the third; in three_different each has one
// read and AAA111, seen first, stays.
TEST(Vote, MostFrequentReadingWinsEarliestOnTies) {
  const VoteCase cases[] = {VoteCase{"ignored_empty", {""}, "UNREADABLE", 0.0, 0},
                            VoteCase{"ignored_unreadable", {"UNREADABLE"}, "UNREADABLE", 0.0, 0},
                            VoteCase{"ignored_three_chars", {"AB1"}, "UNREADABLE", 0.0, 0},
                            // Code points count, not bytes: three letters in six bytes are too short.
                            VoteCase{"ignored_three_code_points", {"\xc3\x84\xc3\x96\xc3\x9c"}, "UNREADABLE", 0.0, 0},
                            VoteCase{"four_chars_count", {"AB12"}, "AB12", 1.0, 1},
                            // Only the exact word is ignored.
                            VoteCase{"lower_case_word_counts", {"unreadable"}, "unreadable", 1.0, 1},
                            VoteCase{"single_reading", {"ABC123"}, "ABC123", 1.0, 1},
                            VoteCase{"tie_first_seen", {"AAA111", "BBB222"}, "AAA111", 0.5, 2},
                            VoteCase{"later_majority", {"AAA111", "BBB222", "BBB222"}, "BBB222", 2.0 / 3.0, 3},
                            VoteCase{"three_different", {"AAA111", "BBB222", "CCC333"}, "AAA111", 1.0 / 3.0, 3},
                            VoteCase{"ignored_do_not_dilute", {"AAA111", "UNREADABLE", "", "AB"}, "AAA111", 1.0, 1},
                            // No case or blank folding inside the vote.
                            VoteCase{"no_folding", {"abc123", "ABC123", "ABC123 "}, "abc123", 1.0 / 3.0, 3}};
  // Reads are fed one at a time in list order, which decides ties, and the checks look at the
  // state after the last one. SCOPED_TRACE puts the case's name into a failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VehicleTracker v(1, false);
    for (const auto& r : c.reads) v.add_plate_read(r);
    EXPECT_EQ(v.best_plate, c.best);
    EXPECT_DOUBLE_EQ(v.confidence, c.confidence);
    EXPECT_EQ(v.plate_reads.size(), c.counted);
  }
}

TEST(Vote, MinimumLengthIsPerVehicle) {
  VehicleTracker strict(1, false, 5);
  // The limit of 5 is exclusive: AB123 with five characters is dropped, AB1234 with six becomes
  // the best.
  strict.add_plate_read("AB123");
  EXPECT_EQ(strict.best_plate, "UNREADABLE");
  strict.add_plate_read("AB1234");
  EXPECT_EQ(strict.best_plate, "AB1234");
}
