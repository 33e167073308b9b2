/*
 * Tests the dwell times worked out from entry and exit rows in the plate log, both as one summary
 * and as a record per plate. The helpers write a closed visit as two rows and a vehicle still
 * present as an entry alone. Expected figures are small enough to check by hand, and several
 * results are compared as dumped text, so key order and number type count too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DB/db_test_fixture.h"

namespace korvane::testing {
namespace {

using J = nlohmann::ordered_json;

// The text must be a valid time, because the parse result is dereferenced unchecked.
DateTime at(const std::string& text) { return *DateTime::parse(text); }

class DwellTest : public DbTest {
 protected:
  int64_t owner = add_user("owner");
  // The cameras need the owner's id, so they must stay declared after it. Their entrance direction
  // "in" matches the rows the helpers write for an arrival.
  int64_t gate = db.add_camera(owner, "Gate", std::nullopt, std::nullopt, std::nullopt, "in");
  int64_t dock = db.add_camera(owner, "Dock", std::nullopt, std::nullopt, std::nullopt, "in");
  // Numbers the log rows L1, L2 and so on, so that ids stay distinct within a test.
  int n = 0;

  // A closed visit entering at `entry` (a stored time) and staying `seconds`.
  void visit(const std::string& plate, const std::string& entry, int seconds, std::optional<int64_t> camera = {}) {
    int64_t cam = camera.value_or(gate);
    add_row("L" + std::to_string(++n), cam, plate, "in", entry);
    // SQLite does the time arithmetic, which keeps the stored format and carries over midnight:
    // 2024-01-05 22:00:00 plus 14400 seconds gives 2024-01-06 02:00:00.
    std::string exit =
        sql_value("SELECT datetime(?, ?)", {entry, "+" + std::to_string(seconds) + " seconds"}).get<std::string>();
    add_row("L" + std::to_string(++n), cam, plate, "out", exit);
  }
  void still_present(const std::string& plate, const std::string& entry) {
    add_row("L" + std::to_string(++n), gate, plate, "in", entry);
  }
  std::vector<std::string> plates(const std::vector<Record>& vehicles) {
    std::vector<std::string> out;
    for (const auto& v : vehicles) out.push_back(v["plate_number"].get<std::string>());
    return out;
  }
};

// With no visits the counts are 0 but the times are null, which keeps "no data" apart from a real
// stay of 0 seconds.
const J kEmpty = {
    {"total_visits", 0}, {"unique_plates", 0}, {"avg_dwell", nullptr}, {"min_dwell", nullptr}, {"max_dwell", nullptr}};

TEST_F(DwellTest, NothingCountedGivesTheEmptySummary) {
  EXPECT_EQ(db.get_dwell_stats_from_logs().dump(), kEmpty.dump());
  EXPECT_THAT(db.get_avg_dwell_per_vehicle(), ::testing::IsEmpty());
  still_present("AB12", "2024-01-01 08:00:00");
  EXPECT_EQ(db.get_dwell_stats_from_logs().dump(), kEmpty.dump()) << "a vehicle still present is not counted";
  EXPECT_THAT(db.get_avg_dwell_per_vehicle(), ::testing::IsEmpty());
}

TEST_F(DwellTest, SummaryOverClosedVisits) {
  visit("AB12", "2024-01-01 08:00:00", 10);
  visit("AB12", "2024-01-02 08:00:00", 15);
  still_present("AB12", "2024-01-03 08:00:00");
  visit("XY99", "2024-01-01 09:00:00", 0, dock);
  // Stays of 10, 15 and 0 seconds give 25 / 3. The zero-second visit counts and sets the minimum,
  // while the open third entry of AB12 adds nothing.
  J expected = {
      {"total_visits", 3}, {"unique_plates", 2}, {"avg_dwell", 25.0 / 3}, {"min_dwell", 0}, {"max_dwell", 15}};
  EXPECT_EQ(db.get_dwell_stats_from_logs().dump(), expected.dump());

  // The lower-case filter still finds AB12, whose average is (10 + 15) / 2 = 12.5.
  auto mine = db.get_dwell_stats_from_logs({.plate_number = "ab12"});
  EXPECT_EQ(mine["total_visits"], 2);
  EXPECT_EQ(mine["avg_dwell"].get<double>(), 12.5);
  auto dock_only = db.get_dwell_stats_from_logs({.camera_id = dock});
  EXPECT_EQ(dock_only["avg_dwell"].get<double>(), 0.0);
  // The average must stay a floating-point value even when it is zero, so it is written as 0.0 and
  // not 0.
  EXPECT_TRUE(dock_only["avg_dwell"].is_number_float());
}

TEST_F(DwellTest, VehicleAverageRoundsHalvesToEven) {
  visit("HALF-DOWN", "2024-01-01 08:00:00", 10);
  visit("HALF-DOWN", "2024-01-01 09:00:00", 15);
  visit("HALF-UP", "2024-01-01 10:00:00", 15);
  visit("HALF-UP", "2024-01-01 11:00:00", 20);
  auto vehicles = db.get_avg_dwell_per_vehicle();
  // Both plates have two visits, so the later newest entry, 11:00 against 09:00, puts HALF-UP
  // first.
  ASSERT_THAT(plates(vehicles), ::testing::ElementsAre("HALF-UP", "HALF-DOWN"));
  // 17.5 becomes 18 and 12.5 becomes 12, since halves go to the even neighbour; plain rounding up
  // would give 13 for the second. Times come out in ISO form with an offset, unlike the stored
  // text.
  J up = {{"plate_number", "HALF-UP"},
          {"total_visits", 2},
          {"avg_dwell_seconds", 18},
          {"min_dwell_seconds", 15},
          {"max_dwell_seconds", 20},
          {"first_seen", "2024-01-01T10:00:00+00:00"},
          {"last_seen", "2024-01-01T11:00:00+00:00"}};
  EXPECT_EQ(vehicles[0].dump(), up.dump());
  EXPECT_EQ(vehicles[1]["avg_dwell_seconds"], 12);
}

TEST_F(DwellTest, VehiclesOrderedByVisitsThenNewestEntry) {
  // OLDER and NEWER have three visits each; NEWER's newest entry is later.
  for (int d = 1; d <= 3; ++d) visit("OLDER", "2024-01-0" + std::to_string(d) + " 08:00:00", 60);
  for (int d = 1; d <= 3; ++d) visit("NEWER", "2024-01-0" + std::to_string(d) + " 09:00:00", 60, dock);
  // This plate has the newest entry of all but only one visit, so it must come last: the visit
  // count outranks the time.
  visit("ONCE", "2024-01-05 08:00:00", 60);
  visit("UNREADABLE", "2024-01-04 08:00:00", 30);
  visit("UNREADABLE", "2024-01-04 10:00:00", 90);
  EXPECT_THAT(plates(db.get_avg_dwell_per_vehicle()), ::testing::ElementsAre("NEWER", "OLDER", "UNREADABLE", "ONCE"));
  auto first = db.get_avg_dwell_per_vehicle({}, 1);
  ASSERT_THAT(plates(first), ::testing::ElementsAre("NEWER"));
  EXPECT_EQ(first[0]["total_visits"], 3) << "the limit bounds plates, not visits";
  // NEWER was seen only at the dock, so the camera filter removes it entirely.
  EXPECT_THAT(plates(db.get_avg_dwell_per_vehicle({.camera_id = gate})),
              ::testing::ElementsAre("OLDER", "UNREADABLE", "ONCE"));
  EXPECT_THAT(plates(db.get_avg_dwell_per_vehicle({.plate_number = "ONCE"})), ::testing::SizeIs(4))
      << "no plate filter here";
  EXPECT_EQ(db.get_dwell_stats_from_logs()["unique_plates"], 4);
}

TEST_F(DwellTest, PlateAtSeveralCamerasIsOneVehicle) {
  // The rows interleave as in 08:00, in 09:00, out 09:01, out 10:00, yet must count as two visits
  // of one plate.
  visit("AB12", "2024-01-01 08:00:00", 7200, gate);  // leaves at 10:00
  visit("AB12", "2024-01-01 09:00:00", 60, dock);    // enters later, leaves earlier
  auto vehicles = db.get_avg_dwell_per_vehicle();
  ASSERT_EQ(vehicles.size(), 1u);
  EXPECT_EQ(vehicles[0]["total_visits"], 2);
  EXPECT_EQ(vehicles[0]["first_seen"], "2024-01-01T08:00:00+00:00");
  EXPECT_EQ(vehicles[0]["last_seen"], "2024-01-01T09:00:00+00:00") << "latest entry, not latest exit";
  EXPECT_EQ(db.get_dwell_stats_from_logs()["unique_plates"], 1);
}

TEST_F(DwellTest, RangeEndingDuringAVisitCountsItAsClosed) {
  visit("AB12", "2024-01-05 22:00:00", 14400);  // leaves on the 6th
  visit("XY99", "2024-01-04 22:00:00", 60);
  // Both bounds name the same midnight, yet the entry at 22:00 counts, so the end date covers its
  // whole day. The entry decides whether a visit is in range; its exit on the 6th is still used,
  // giving the full 14400 seconds.
  LogFilter jan5{.start_date = at("2024-01-05T00:00:00"), .end_date = at("2024-01-05T00:00:00")};
  auto stats = db.get_dwell_stats_from_logs(jan5);
  EXPECT_EQ(stats["total_visits"], 1);
  EXPECT_EQ(stats["max_dwell"], 14400);
  EXPECT_THAT(plates(db.get_avg_dwell_per_vehicle(jan5)), ::testing::ElementsAre("AB12"));
}

}  // namespace
}  // namespace korvane::testing
