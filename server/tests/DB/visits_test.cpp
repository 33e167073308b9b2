/*
 * Checks how single plate passages become visits. A passage in the entrance direction of its
 * camera opens a visit, the next passage of that plate the other way closes it, and a visit
 * without an exit counts as active up to the query time. The tests insert rows with pass, query
 * through visits at a fixed noon so that dwell times are exact, and compare the compact texts made
 * by shape. Further tests cover time parsing, filters, paging and the indexes the row query uses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DB/db_test_fixture.h"
#include "DB/visit_pairing.h"
#include "support/database_probe.h"

namespace korvane::testing {
namespace {

using J = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Dereferences the parse result unchecked, so give it only text that parses.
DateTime at(const std::string& text) { return *DateTime::parse(text); }

// The query time of every test: 2024-01-01 12:00:00 UTC.
VisitClock::time_point noon() { return VisitClock::time_point(std::chrono::seconds(1704110400)); }

// The members are set up in the order they are declared: both cameras need the owner to exist
// first. Both start with "in" as their entrance direction.
class VisitsTest : public DbTest {
 protected:
  int64_t owner = add_user("owner");
  int64_t gate = db.add_camera(owner, "Gate", "North", std::nullopt, std::nullopt, "in");
  int64_t dock = db.add_camera(owner, "Dock", std::nullopt, std::nullopt, std::nullopt, "in");
  // Number of the last passage; ids run L1, L2 and so on in order of insertion, whatever the times
  // are.
  int n = 0;

  // A passage on 2024-01-01 at the given time of day (or full stored time).
  std::string pass(const std::string& plate, const std::optional<std::string>& direction, const std::string& time,
                   std::optional<int64_t> camera = std::nullopt) {
    std::string id = "L" + std::to_string(++n);
    // "08:00:00" has 8 characters and gets the date in front. Longer text is stored as it stands,
    // which also lets a test store an unreadable time.
    add_row(id, camera.value_or(gate), plate, direction, time.size() > 8 ? time : "2024-01-01 " + time);
    return id;
  }
  // A limit of 0 means no limit, and noon() replaces the real clock.
  std::vector<Record> visits(const LogFilter& f = {}, int64_t limit = 0, int64_t offset = 0) {
    return db.get_visits(f, limit, offset, noon());
  }
};

// "entry>exit:dwell", "entry>-:dwell" for an active visit.
std::vector<std::string> shape(const std::vector<Record>& visits) {
  std::vector<std::string> out;
  for (const auto& v : visits) {
    std::string exit = v["exit_log_id"].is_null() ? "-" : v["exit_log_id"].get<std::string>();
    // Each visit is also checked for agreement: active, no exit id and no exit time must go
    // together.
    EXPECT_EQ(v["is_active"].get<bool>(), v["exit_log_id"].is_null());
    EXPECT_EQ(v["exit_time"].is_null(), v["exit_log_id"].is_null());
    out.push_back(v["entry_log_id"].get<std::string>() + ">" + exit + ":" +
                  std::to_string(v["dwell_seconds"].get<int64_t>()));
  }
  return out;
}

TEST_F(VisitsTest, PassagesPairIntoVisits) {
  struct Step {
    std::optional<std::string> direction;
    const char* time;
  };
  // name, entrance direction of the camera, passages of one plate in time
  // order (ids L1, L2, ...), the visits latest entrance first
  auto check = [&](const char* name, std::optional<std::string> entrance, std::vector<Step> steps,
                   std::vector<std::string> expected) {
    // Start each case with no passages and numbering from L1, so that its expected ids do not
    // depend on the cases before it.
    sql_exec("DELETE FROM plate_logs");
    n = 0;
    sql_exec("UPDATE cameras SET entrance_direction = ? WHERE camera_id = ?",
             {entrance ? sqlite::Value(*entrance) : sqlite::Value(nullptr), gate});
    for (const auto& s : steps) pass("AB12CD", s.direction, s.time);
    EXPECT_EQ(shape(visits()), expected) << name;
  };
  check("in, out", "in", {{"in", "08:00:00"}, {"out", "09:30:00"}}, {"L1>L2:5400"});
  // A repeated entrance does not restart the visit: dwell runs from 08:00 to 09:00, 3600 seconds,
  // not from 08:10.
  check("in, in, out", "in", {{"in", "08:00:00"}, {"in", "08:10:00"}, {"out", "09:00:00"}}, {"L1>L3:3600"});
  // An exit with no open visit is dropped, so L1 appears nowhere.
  check("out first", "in", {{"out", "07:00:00"}, {"in", "08:00:00"}, {"out", "08:01:00"}}, {"L2>L3:60"});
  check("in, out, out", "in", {{"in", "08:00:00"}, {"out", "08:00:30"}, {"out", "09:00:00"}}, {"L1>L2:30"});
  check("trailing in is active to the query time", "in", {{"in", "11:00:00"}}, {"L1>-:3600"});
  check("in, out, in", "in", {{"in", "08:00:00"}, {"out", "09:00:00"}, {"in", "11:59:00"}}, {"L3>-:60", "L1>L2:3600"});
  // The direction is judged by the camera's present setting. "in" is now an exit with nothing to
  // close, and L2 opens a visit at 09:00 that lasts to noon, 10800 seconds.
  check("entrance changed to out", "out", {{"in", "08:00:00"}, {"out", "09:00:00"}}, {"L2>-:10800"});
  // Without an entrance direction no passage can open a visit, so the result is empty.
  check("no entrance direction", std::nullopt, {{"in", "08:00:00"}, {"out", "09:00:00"}}, {});
  check("blank entrance direction", "  ", {{"in", "08:00:00"}, {"out", "09:00:00"}}, {});
  check("entrance in capitals with a blank", "IN ", {{"in", "08:00:00"}, {"out", "09:00:00"}}, {"L1>L2:3600"});
  check("row directions are normalised too", "in", {{" In ", "08:00:00"}, {"OUT", "09:00:00"}}, {"L1>L2:3600"});
  check("row without direction is passed over", "in",
        {{"in", "08:00:00"}, {std::nullopt, "08:30:00"}, {"", "08:40:00"}, {"out", "09:00:00"}}, {"L1>L4:3600"});
  check("exit in the same second", "in", {{"in", "08:00:00"}, {"out", "08:00:00"}}, {"L1>L2:0"});
  // 13:00 lies an hour after the query time; the dwell is held at 0 instead of becoming -3600.
  check("entrance in the future stays at zero", "in", {{"in", "13:00:00"}}, {"L1>-:0"});
}

TEST_F(VisitsTest, RecordHasTheVisitKeys) {
  pass("AB12CD", "in", "08:00:00");
  pass("AB12CD", "out", "09:30:00");
  pass("XY99", "in", "10:00:00", dock);
  auto v = visits();
  ASSERT_EQ(v.size(), 2u);
  J closed = {{"plate_number", "AB12CD"},
              {"camera_id", gate},
              {"camera_name", "Gate"},
              {"camera_location", "North"},
              {"entry_time", "2024-01-01T08:00:00+00:00"},
              {"exit_time", "2024-01-01T09:30:00+00:00"},
              {"dwell_seconds", 5400},
              {"entry_log_id", "L1"},
              {"exit_log_id", "L2"},
              {"is_active", false}};
  // Comparing the dumped text pins the order of the keys as well as their values. The closed visit
  // is second because the latest entrance comes first.
  EXPECT_EQ(v[1].dump(), closed.dump());
  J active = {{"plate_number", "XY99"},
              {"camera_id", dock},
              {"camera_name", "Dock"},
              {"camera_location", nullptr},
              {"entry_time", "2024-01-01T10:00:00+00:00"},
              {"exit_time", nullptr},
              {"dwell_seconds", 7200},
              {"entry_log_id", "L3"},
              {"exit_log_id", nullptr},
              {"is_active", true}};
  EXPECT_EQ(v[0].dump(), active.dump());
}

TEST(VisitTime, ReadsStoredAndIsoForms) {
  // text, ISO form, seconds since the epoch
  auto check = [](const char* text, const char* iso, int64_t epoch_seconds) {
    ParsedTime t = parse_visit_time(text, noon());
    EXPECT_EQ(t.iso, iso) << text;
    // Integer division drops the fraction, so the row with .250 is compared by its whole second.
    EXPECT_EQ(t.micros / 1000000, epoch_seconds) << text;
  };
  check("2024-01-01 08:00:00", "2024-01-01T08:00:00+00:00", 1704096000);
  check("2024-01-01T08:00:00", "2024-01-01T08:00:00+00:00", 1704096000);
  check("2024-01-01T08:00:00.250", "2024-01-01T08:00:00.250000+00:00", 1704096000);
  // The text keeps its own offset, while the number is in UTC: 10:00 at +02:00 is 08:00 UTC, the
  // same as the rows above.
  check("2024-01-01T10:00:00+02:00", "2024-01-01T10:00:00+02:00", 1704096000);
  check("2024-01-01T08:00:00Z", "2024-01-01T08:00:00+00:00", 1704096000);
  check("2024-01-01", "2024-01-01T00:00:00+00:00", 1704067200);
  // Text that cannot be read takes the query time, here noon, instead of failing.
  check("yesterday", "2024-01-01T12:00:00+00:00", 1704110400);
  EXPECT_EQ(parse_visit_time("2024-01-01 08:00:00.75", noon()).micros % 1000000, 750000);
}

TEST_F(VisitsTest, OffsetsAndUnreadableTimesGiveSensibleDwell) {
  pass("AB12", "in", "2024-01-01T07:00:00-03:00");  // 10:00 UTC
  // The real gap from 10:00 UTC is 3600.9 seconds; the expected dwell is cut to 3600, not rounded
  // up.
  pass("AB12", "out", "2024-01-01T11:00:00.900+00:00");
  pass("ZZ", "in", "not a time");
  auto v = visits();
  // Sorted by the entry text, as the times carry their own offsets.
  EXPECT_THAT(shape(v), ElementsAre("L3>-:0", "L1>L2:3600"));
  EXPECT_EQ(v[0]["entry_time"], "2024-01-01T12:00:00+00:00") << "an unreadable time is the query time";
  EXPECT_EQ(v[1]["entry_time"], "2024-01-01T07:00:00-03:00");
}

TEST_F(VisitsTest, PlateAndCameraFilters) {
  pass("AB12CD", "in", "08:00:00");
  pass("AB12CD", "out", "09:00:00");
  pass("AB12CD", "in", "10:00:00", dock);
  pass("UNREADABLE", "in", "10:30:00");
  // The plate filter ignores case but must match the whole plate, as the next check shows.
  EXPECT_THAT(shape(visits({.plate_number = "ab12cd"})), ElementsAre("L3>-:7200", "L1>L2:3600"));
  EXPECT_THAT(shape(visits({.plate_number = "AB1"})), ::testing::IsEmpty()) << "no substring match";
  // A blank plate filter is not the same as none: here it selects only the UNREADABLE plate,
  // present from 10:30 to noon, 5400 seconds.
  EXPECT_THAT(shape(visits({.plate_number = "  "})), ElementsAre("L4>-:5400"));
  EXPECT_THAT(shape(visits({.camera_id = dock})), ElementsAre("L3>-:7200"));
  EXPECT_THAT(shape(visits({.user_id = 999})), ::testing::SizeIs(3)) << "visits have no owner filter";
}

TEST_F(VisitsTest, TimeFilterSelectsVisitsByTheirEntrance) {
  pass("A", "in", "2024-01-04 23:00:00");
  pass("A", "out", "2024-01-05 01:00:00");  // L2
  pass("B", "in", "2024-01-05 00:00:00");
  pass("B", "out", "2024-01-07 09:00:00");  // L4: leaves after the range
  pass("C", "in", "2024-01-03 08:00:00");
  pass("C", "in", "2024-01-05 08:00:00");  // L6: a repeated entrance, passed over
  pass("C", "out", "2024-01-05 09:00:00");
  pass("D", "in", "2024-01-05 23:59:59");
  pass("E", "in", "2024-01-06 00:00:00");

  // Equal bounds cover the whole of that day. A and C are left out because their visits opened on
  // the 4th and the 3rd, although both ended on the 5th; E enters at the first second of the 6th.
  LogFilter jan5{.start_date = at("2024-01-05T00:00:00"), .end_date = at("2024-01-05T00:00:00")};
  // B left on the 7th: it is a closed visit, not a vehicle still present.
  EXPECT_THAT(shape(visits(jan5)), ElementsAre("L8>-:0", "L3>L4:205200"));
  // The time of day in the filter is ignored; noon still selects the full day.
  EXPECT_THAT(shape(visits({.day = at("2024-01-05T12:00:00")})), ElementsAre("L8>-:0", "L3>L4:205200"));
  EXPECT_THAT(shape(visits({.start_date = at("2024-01-05")})), ElementsAre("L9>-:0", "L8>-:0", "L3>L4:205200"));
  // C's visit runs from L5 on the 3rd to L7, 49 hours or 176400 seconds, since L6 does not open a
  // new one.
  EXPECT_THAT(shape(visits({.end_date = at("2024-01-04")})), ElementsAre("L1>L2:7200", "L5>L7:176400"));
  EXPECT_THAT(shape(visits({.month = 1, .year = 2024})), ::testing::SizeIs(5));
  EXPECT_THAT(shape(visits({.year = 2023})), ::testing::IsEmpty());
  // An impossible month gives no visits instead of an error.
  EXPECT_THAT(shape(visits({.month = 13, .year = 2024})), ::testing::IsEmpty());
}

TEST_F(VisitsTest, SortedByEntranceAndPagedAfterPairing) {
  pass("BBB", "in", "08:00:00");
  pass("AAA", "in", "08:00:00");  // same second: plate order among them
  pass("CCC", "in", "09:00:00");
  pass("CCC", "out", "09:10:00");
  pass("DDD", "in", "10:00:00");
  pass("EEE", "in", "11:00:00");
  // BBB and AAA enter in the same second; AAA goes first although it was inserted later.
  EXPECT_THAT(shape(visits()), ElementsAre("L6>-:3600", "L5>-:7200", "L3>L4:600", "L2>-:14400", "L1>-:14400"));
  // Skips L6 and takes two visits. The pair L3 and L4 counts as one, because limit and offset
  // apply to finished visits and not to rows.
  EXPECT_THAT(shape(visits({}, 2, 1)), ElementsAre("L5>-:7200", "L3>L4:600"));
  EXPECT_THAT(shape(visits({}, 0, 3)), ElementsAre("L2>-:14400", "L1>-:14400"));
  // An offset past the end gives an empty list.
  EXPECT_THAT(shape(visits({}, 10, 9)), ::testing::IsEmpty());
  EXPECT_EQ(db.get_visits().size(), 5u) << "default limit 100, real clock";
}

TEST_F(VisitsTest, ActiveVehiclesOfOneOrAllCameras) {
  pass("AB12", "in", "2023-06-01 08:00:00");
  pass("XY99", "in", "08:00:00", dock);
  pass("XY99", "out", "09:00:00", dock);
  pass("QQ11", "in", "11:00:00", dock);
  auto all = db.get_active_vehicles(std::nullopt, noon());
  // L1 has been open since June: 214 days and 4 hours make 18504000 seconds. XY99 has left and is
  // not listed.
  EXPECT_THAT(shape(all), ElementsAre("L4>-:3600", "L1>-:18504000"));
  EXPECT_THAT(shape(db.get_active_vehicles(dock, noon())), ElementsAre("L4>-:3600"));
  EXPECT_THAT(shape(db.get_active_vehicles(gate, noon())), ElementsAre("L1>-:18504000"));
}

TEST_F(VisitsTest, RowQueriesUseTheIndexes) {
  auto plan = [&](const LogFilter& f) {
    SqlQuery q = visit_rows_query(f);
    std::string out;
    // SQLite returns one row for each step of the plan; the detail texts are joined so that one
    // search covers them all.
    for (const auto& row : DatabaseProbe(db).connection().query("EXPLAIN QUERY PLAN " + q.sql, q.params))
      out += row["detail"].get<std::string>() + "\n";
    return out;
  };
  using ::testing::AllOf;
  using ::testing::HasSubstr;
  // These checks look for index names, and those below also for the query's table aliases, so
  // renaming either in the query or the schema means changing the expected texts here.
  EXPECT_THAT(plan({.plate_number = "AB12"}), HasSubstr("idx_logs_plate"));
  EXPECT_THAT(plan({.camera_id = gate}), HasSubstr("idx_logs_camera_time"));
  // The window finds its plates by time, then each plate's whole history.
  EXPECT_THAT(plan({.day = at("2024-01-05")}),
              AllOf(HasSubstr("idx_logs_timestamp"), HasSubstr("SEARCH p USING INDEX idx_logs_plate")));
  EXPECT_THAT(plan({.camera_id = gate, .year = 2024}),
              AllOf(HasSubstr("SEARCH w USING INDEX idx_logs_camera_time"),
                    HasSubstr("SEARCH p USING INDEX idx_logs_plate")));
}

}  // namespace
}  // namespace korvane::testing
