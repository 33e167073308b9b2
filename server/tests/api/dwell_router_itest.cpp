// Dwell routes on a loopback server over a real database whose detection-log
// rows pair into visits: paging and filters, open visits, one plate's
// history, statistics, per-vehicle figures, the dwell text and 422 answers.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "api/app.h"
#include "api/dwell_router.h"
#include "api/routes_fixture.h"
#include "support/database_probe.h"
#include "support/pdf_tools.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane {
namespace {

using korvane::testing::HttpReply;
using web::Json;
using Ids = std::vector<std::string>;

// The stored form of the current UTC time moved by the given seconds.
std::string stored_time_from_now(int64_t seconds) {
  // Rows are stored as UTC text without a zone, so the shifted time goes through gmtime_r; local
  // time would skew the dwell of the open visits by the zone's offset. The result is 19
  // characters, such as "2025-03-10 08:00:00", and matches the form of the literal timestamps in
  // SetUp.
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Fills the database with seven visits of known dwell on two cameras, then lets the tests ask the
// routes about them. Five visits are closed and two are still open. The expected values in the
// tests are worked out by hand from these rows, so a changed row, plate or time shifts the counts,
// orders and averages of many tests at once.
class DwellRoutesTest : public korvane::testing::RoutesTest {
 protected:
  void SetUp() override {
    const int64_t owner = db->create_user("owner", "pw");
    _gate = db->add_camera(owner, "Gate", "North", "rtsp://h/gate", std::nullopt, "in");
    // The missing location is deliberate data: it must come out as an empty CSV column and as a
    // dash in the PDF.
    _dock = db->add_camera(owner, "Dock", std::nullopt, "rtsp://h/dock", std::nullopt, "in");

    // Closed visits (log ids: entrance, exit) and their dwell:
    // g1>g2 5400 s, g3>g4 125 s, g5>g6 45 s, g7>g8 60 s, d1>d2 3600 s.
    add_row("g1", _gate, "AB12CD", "in", "2025-03-10 08:00:00");
    add_row("g2", _gate, "AB12CD", "out", "2025-03-10 09:30:00");
    add_row("g3", _gate, "AB12CD", "in", "2025-03-11 10:00:00");
    add_row("g4", _gate, "AB12CD", "out", "2025-03-11 10:02:05");
    add_row("g5", _gate, "XY99", "in", "2025-03-11 12:00:00");
    add_row("g6", _gate, "XY99", "out", "2025-03-11 12:00:45");
    add_row("g7", _gate, "UNREADABLE", "in", "2025-04-01 07:00:00");
    add_row("g8", _gate, "UNREADABLE", "out", "2025-04-01 07:01:00");
    add_row("d1", _dock, "AB12CD", "in", "2025-03-12 06:00:00");
    add_row("d2", _dock, "AB12CD", "out", "2025-03-12 07:00:00");
    // Vehicles present: entered 5 minutes and 2 hours ago.
    add_row("g9", _gate, "OPEN1", "in", stored_time_from_now(-300));
    // OPEN1 and OPEN2 have an entrance and no exit row, which is what leaves their visits open.
    // Their times are relative to now because the dwell of an open visit keeps growing; a fixed
    // date would give a different figure on each run.
    add_row("d3", _dock, "OPEN2", "in", stored_time_from_now(-7200));

    // The base set-up comes last, so the rows are already stored when it runs. The database is
    // used above it and so has to exist before SetUp begins.
    RoutesTest::SetUp();
  }

  void add_row(const std::string& id, int64_t camera, const std::string& plate, const std::string& direction,
               const std::string& ts) {
    // Writing the row directly lets a test choose the log id and the timestamp. The ids are what
    // visit_ids reads back, and the timestamps are what the dwell is computed from. Confidence is
    // fixed, since no dwell figure here depends on it.
    DatabaseProbe(*db).write(
        "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
        "VALUES (?, ?, ?, 0.9, ?, ?)",
        {id, camera, plate, direction, ts});
  }

  // The content of a 200 answer, after checking the envelope.
  Json content(const std::string& method, const std::string& target, const std::string& body = "") {
    // The checks here are EXPECT, as GoogleTest's ASSERT forms cannot be used in a function that
    // returns a value. A status other than 200 is therefore recorded as a failure and a null Json
    // is returned, and the calling test goes on.
    auto r = call(method, target, body);
    EXPECT_EQ(r.status, 200) << method << " " << target << " " << body << ": " << r.body;
    if (r.status != 200) return Json();
    Json j = r.json();
    // Exactly three keys: an extra field in the envelope fails here even when the content is
    // right.
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["error_msg"], nullptr);
    return j["content"];
  }

  // "entry>exit" per visit, "entry>-" while open.
  static Ids visit_ids(const Json& visits) {
    Ids out;
    for (const auto& v : visits) {
      // Reading the ids also checks the dwell text of each visit against _fmt on the seconds in
      // the same record, so every list passed through here has its text verified without a
      // separate assertion.
      EXPECT_EQ(v["dwell_formatted"], _fmt(v["dwell_seconds"]));
      out.push_back(v["entry_log_id"].get<std::string>() + ">" +
                    (v["exit_log_id"].is_null() ? "-" : v["exit_log_id"].get<std::string>()));
    }
    return out;
  }
  // Keys are returned in iteration order. The expected lists in the tests are not alphabetical, so
  // comparing them pins the order of the fields in the answer as well as their names, and relies
  // on a Json type that keeps that order.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }

  std::string camera(int64_t id) const { return std::to_string(id); }

  int64_t _gate = 0, _dock = 0;
};

// Newest entrance first, over both cameras: g9 (5 minutes ago), d3 (2 hours ago), then April 1,
// March 12, March 11 at 12:00 and at 10:00, and March 10. The filtered cases below are subsets of
// this list in the same order.
const Ids kAllVisits = {"g9>-", "d3>-", "g7>g8", "d1>d2", "g5>g6", "g3>g4", "g1>g2"};

TEST(DwellText, LeavesOutOnlyLeadingZeroParts) {
  // Fractions are cut, never rounded up: 59.9 gives "59s" and 3599.99 stays "59m 59s" instead of
  // turning into an hour. A zero after a larger unit is kept (7201 gives "2h 0m 1s"), and hours do
  // not roll over into days (360000 gives "100h 0m 0s"). Null stands for no dwell and reads
  // "active".
  const std::pair<Json, std::string> cases[] = {
      {nullptr, "active"},  {0, "0s"},          {59.9, "59s"},           {60, "1m 0s"},
      {125, "2m 5s"},       {3600, "1h 0m 0s"}, {3725, "1h 2m 5s"},      {86400, "24h 0m 0s"},
      {3599.99, "59m 59s"}, {7201, "2h 0m 1s"}, {1846.0, "30m 46s"},     {360000, "100h 0m 0s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(_fmt(seconds), text) << seconds.dump();

  // The vector is changed in place and returned by reference, hence the comparison of addresses. A
  // record without dwell_seconds is treated like one whose value is null, and both get "active".
  std::vector<Record> visits = {{{"dwell_seconds", 65}}, {{"plate_number", "X"}}, {{"dwell_seconds", nullptr}}};
  EXPECT_EQ(&_enrich(visits), &visits);
  EXPECT_EQ(visits[0]["dwell_formatted"], "1m 5s");
  EXPECT_EQ(visits[1]["dwell_formatted"], "active");
  EXPECT_EQ(visits[2]["dwell_formatted"], "active");
}

TEST_F(DwellRoutesTest, VisitsAreFilteredPagedAndEchoTheirPaging) {
  struct Case {
    std::string body;
    Ids expected;
  };
  // The results come newest first, so limit 2 with offset 1 skips g9 and gives d3 and g7. A blank
  // plate is cleaned to UNREADABLE and finds g7>g8. A day filter ignores its time of day: 15:00 on
  // March 11 still finds the entrances at 10:00 and 12:00. An end date covers its whole day too:
  // d1 enters at 06:00 on March 12 and is found although the end date is given as midnight.
  const Case cases[] = {
      {"{}", kAllVisits},
      {R"({"limit":2,"offset":1})", {"d3>-", "g7>g8"}},
      {R"({"offset":10})", {}},
      {R"({"limit":1,"plate_number":"ab12cd"})", {"d1>d2"}},
      {R"({"limit":1000})", kAllVisits},
      // The plate is matched exactly, after trimming and upper-casing.
      {R"({"plate_number":" ab12cd "})", {"d1>d2", "g3>g4", "g1>g2"}},
      {R"({"plate_number":"AB12"})", {}},
      {R"({"plate_number":"   "})", {"g7>g8"}},
      {R"({"camera_id":)" + camera(_dock) + "}", {"d3>-", "d1>d2"}},
      {R"({"camera_id":9999})", {}},
      // One date filter: the day wins over the range, month needs a year.
      {R"({"day":"2025-03-11T15:00:00","start_date":"2025-03-01T00:00:00","end_date":"2025-04-30T00:00:00"})",
       {"g5>g6", "g3>g4"}},
      {R"({"month":3,"year":2025})", {"d1>d2", "g5>g6", "g3>g4", "g1>g2"}},
      {R"({"month":3,"start_date":"2025-03-11T00:00:00","end_date":"2025-03-12T00:00:00"})",
       {"d1>d2", "g5>g6", "g3>g4"}},
      {R"({"year":2025,"camera_id":)" + camera(_gate) + "}", {"g7>g8", "g5>g6", "g3>g4", "g1>g2"}},
      {R"({"start_date":"2025-04-01T00:00:00"})", {"g9>-", "d3>-", "g7>g8"}},
      {R"({"plate_number":null,"camera_id":null,"day":null,"month":null,"year":null,"unknown":1})", kAllVisits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Json j = content("POST", "/api/dwell/visits", c.body);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"visits", "count", "total", "limit", "offset"}));
    EXPECT_EQ(visit_ids(j["visits"]), c.expected);
    // The count is the size of this page, while total below is the number of matches. With limit 2
    // and offset 1 that means count 2 and total 7; with offset 10 it means count 0 and still total
    // 7.
    EXPECT_EQ(j["count"], c.expected.size());
    // Every matching visit before paging: the same body without limit and offset.
    Json unpaged = Json::parse(c.body);
    unpaged.erase("limit");
    unpaged.erase("offset");
    // 1000 is the largest limit this route accepts and far above the seven visits stored, so the
    // count of this second answer is the full number of matches. Leaving the limit out would fall
    // back to the default of 100.
    unpaged["limit"] = 1000;
    EXPECT_EQ(j["total"], content("POST", "/api/dwell/visits", unpaged.dump())["count"]);
    const Json body = Json::parse(c.body);
    // The answer echoes the paging actually used, so a body that names neither value must report
    // the defaults, limit 100 and offset 0.
    EXPECT_EQ(j["limit"], body.value("limit", 100));
    EXPECT_EQ(j["offset"], body.value("offset", 0));
  }
}

TEST_F(DwellRoutesTest, VisitRecordsCarryTheDwellTextOfClosedAndOpenVisits) {
  // The camera is renamed after its rows were stored. The new name must show on the old visits, so
  // it is looked up through the camera id when the visits are read.
  db->update_camera(_gate, {.name = "Main gate"});
  Json visits = content("POST", "/api/dwell/visits", "{}")["visits"];
  ASSERT_EQ(visits.size(), kAllVisits.size());

  // The last of the seven is the oldest visit, g1>g2. From 08:00 to 09:30 is 90 minutes, which
  // gives the 5400 s and "1h 30m 0s" checked below.
  const Json& closed = visits[6];
  EXPECT_EQ(keys(closed), (std::vector<std::string>{"plate_number", "camera_id", "camera_name", "camera_location",
                                                    "entry_time", "exit_time", "dwell_seconds", "entry_log_id",
                                                    "exit_log_id", "is_active", "dwell_formatted"}));
  EXPECT_EQ(closed["plate_number"], "AB12CD");
  EXPECT_EQ(closed["camera_name"], "Main gate");
  EXPECT_EQ(closed["camera_location"], "North");
  EXPECT_EQ(closed["entry_time"], "2025-03-10T08:00:00+00:00");
  EXPECT_EQ(closed["exit_time"], "2025-03-10T09:30:00+00:00");
  EXPECT_EQ(closed["dwell_seconds"], 5400);
  EXPECT_EQ(closed["is_active"], false);
  EXPECT_EQ(closed["dwell_formatted"], "1h 30m 0s");

  // An open visit shows its time so far, never "active"; the same figures
  // in the visit list, the plate history and the vehicles present.
  const Json open_in_list = visits[0];
  // OPEN1 has a single visit, so index 0 is safe to name here; in the list of vehicles present,
  // index 0 is g9 because it entered later than d3.
  const Json open_in_history = content("GET", "/api/dwell/plate/OPEN1")["visits"][0];
  const Json open_present = content("GET", "/api/dwell/active")["vehicles"][0];
  for (const Json* open : {&open_in_list, &open_in_history, &open_present}) {
    EXPECT_EQ((*open)["entry_log_id"], "g9");
    EXPECT_EQ((*open)["is_active"], true);
    EXPECT_EQ((*open)["exit_time"], nullptr);
    const int64_t dwell = (*open)["dwell_seconds"].get<int64_t>();
    // The entrance was set 300 s back during SetUp, so the dwell is 300 s plus the time the test
    // has run. The range up to 359 s allows for almost a minute of running time and is also
    // exactly the range in which the text starts with "5m ".
    EXPECT_GE(dwell, 300);
    EXPECT_LT(dwell, 360);
    EXPECT_EQ((*open)["dwell_formatted"].get<std::string>().substr(0, 3), "5m ");
  }
}

TEST_F(DwellRoutesTest, ActiveListsOpenVisitsOfOneOrEveryCamera) {
  struct Case {
    std::string query;
    Ids expected;
  };
  // Without camera_id the vehicles of both cameras are listed. An unknown camera gives an empty
  // list with status 200, not an error.
  const Case cases[] = {
      {"", {"g9>-", "d3>-"}},
      {"?camera_id=" + camera(_dock), {"d3>-"}},
      {"?camera_id=9999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Json j = content("GET", "/api/dwell/active" + c.query);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"vehicles", "count"}));
    EXPECT_EQ(visit_ids(j["vehicles"]), c.expected);
    EXPECT_EQ(j["count"], c.expected.size());
  }
  Json two_hours = content("GET", "/api/dwell/active?camera_id=" + camera(_dock))["vehicles"][0];
  // The entrance lies 7200 s back, so hours and minutes are fixed for the first minute of the
  // test. The seconds depend on its speed and are left out of the comparison.
  EXPECT_EQ(two_hours["dwell_formatted"].get<std::string>().substr(0, 6), "2h 0m ");
}

TEST_F(DwellRoutesTest, PlateHistoryAnswersTheCleanedPlateThePageAndStatsOfAllItsVisits) {
  struct Case {
    std::string target;
    std::string plate;
    Ids expected;
    int64_t stats_visits;
  };
  const std::string gate = camera(_gate);
  // The plate in the path is decoded, trimmed and upper-cased before the search, and the cleaned
  // form is what the answer repeats: "%20ab12Cd%20" becomes AB12CD, and blanks alone become
  // UNREADABLE. For OPEN1 the page holds one visit while the statistics count none, because they
  // cover closed visits only.
  const Case cases[] = {
      {"AB12CD", "AB12CD", {"d1>d2", "g3>g4", "g1>g2"}, 3},
      {"%20ab12Cd%20", "AB12CD", {"d1>d2", "g3>g4", "g1>g2"}, 3},
      {"%20%20", "UNREADABLE", {"g7>g8"}, 1},
      {"NOBODY", "NOBODY", {}, 0},
      // The page is bounded by limit; the statistics are not.
      {"AB12CD?limit=1", "AB12CD", {"d1>d2"}, 3},
      {"AB12CD?limit=1&offset=2", "AB12CD", {"g1>g2"}, 3},
      // Unbounded here: 0 or less gives every visit from the offset on.
      {"AB12CD?limit=0&offset=1", "AB12CD", {"g3>g4", "g1>g2"}, 3},
      {"AB12CD?limit=-5", "AB12CD", {"d1>d2", "g3>g4", "g1>g2"}, 3},
      {"AB12CD?camera_id=" + gate, "AB12CD", {"g3>g4", "g1>g2"}, 2},
      {"AB12CD?start_date=2025-03-11T00:00:00&end_date=2025-03-11T23:00:00", "AB12CD", {"g3>g4"}, 1},
      {"AB12CD?start_date=2025-03-11T00:00:00", "AB12CD", {"d1>d2", "g3>g4"}, 2},
      {"OPEN1", "OPEN1", {"g9>-"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Json j = content("GET", "/api/dwell/plate/" + c.target);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"plate_number", "visits", "total_visits", "stats"}));
    EXPECT_EQ(j["plate_number"], c.plate);
    EXPECT_EQ(visit_ids(j["visits"]), c.expected);
    // The two totals differ in meaning. The outer one is the size of the returned page, the one
    // inside stats counts the closed visits that match the filters. With limit=1 they are 1 and 3.
    EXPECT_EQ(j["total_visits"], c.expected.size());
    EXPECT_EQ(j["stats"]["total_visits"], c.stats_visits);
  }

  // The mean is truncated in its text: 9125 s / 3 = 3041.67 s.
  Json stats = content("GET", "/api/dwell/plate/AB12CD")["stats"];
  EXPECT_EQ(keys(stats), (std::vector<std::string>{"total_visits", "unique_plates", "avg_dwell", "min_dwell",
                                                   "max_dwell", "avg_dwell_formatted", "min_dwell_formatted",
                                                   "max_dwell_formatted"}));
  EXPECT_EQ(stats["unique_plates"], 1);
  // The tolerance is tiny because the number itself is served with its fraction; only the text
  // drops it. 3041 s is 50 minutes and 41 seconds. The sum behind it is 5400 + 125 + 3600.
  EXPECT_NEAR(stats["avg_dwell"].get<double>(), 9125.0 / 3, 1e-9);
  EXPECT_EQ(stats["avg_dwell_formatted"], "50m 41s");
  EXPECT_EQ(stats["min_dwell"], 125);
  EXPECT_EQ(stats["min_dwell_formatted"], "2m 5s");
  EXPECT_EQ(stats["max_dwell"], 5400);
  EXPECT_EQ(stats["max_dwell_formatted"], "1h 30m 0s");
}

// Without filters the mean is (5400 + 125 + 45 + 60 + 3600) / 5 = 9230 / 5 = 1846 s, or "30m 46s",
// over the three plates that have a closed visit. For March 11 it is (125 + 45) / 2 = 85 s; the
// year 2024 in that body has no effect, as the day wins. With no closed visit the counts are 0 and
// the figures null, which _fmt turns into "active".
TEST_F(DwellRoutesTest, StatsCoverClosedVisitsOnlyWhateverThePaging) {
  struct Case {
    std::string body;
    int64_t visits, plates;
    Json avg, min, max;
    std::string avg_text, min_text, max_text;
  };
  // Closed dwells: 5400, 125, 45, 60 (gate) and 3600 (dock).
  const Case cases[] = {
      {"{}", 5, 3, 1846.0, 45, 5400, "30m 46s", "45s", "1h 30m 0s"},
      {R"({"limit":1,"offset":500})", 5, 3, 1846.0, 45, 5400, "30m 46s", "45s", "1h 30m 0s"},
      {R"({"plate_number":"xy99"})", 1, 1, 45.0, 45, 45, "45s", "45s", "45s"},
      {R"({"camera_id":)" + camera(_dock) + "}", 1, 1, 3600.0, 3600, 3600, "1h 0m 0s", "1h 0m 0s", "1h 0m 0s"},
      {R"({"day":"2025-03-11T00:00:00","year":2024})", 2, 2, 85.0, 45, 125, "1m 25s", "45s", "2m 5s"},
      // Only open visits, or nothing at all: the figures of no visit.
      {R"({"plate_number":"OPEN1"})", 0, 0, nullptr, nullptr, nullptr, "active", "active", "active"},
      {R"({"camera_id":9999})", 0, 0, nullptr, nullptr, nullptr, "active", "active", "active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Json j = content("POST", "/api/dwell/stats", c.body);
    // The whole object is compared, so a missing or additional key fails in the same way as a
    // wrong figure.
    EXPECT_EQ(j, Json({{"total_visits", c.visits},
                       {"unique_plates", c.plates},
                       {"avg_dwell", c.avg},
                       {"min_dwell", c.min},
                       {"max_dwell", c.max},
                       {"avg_dwell_formatted", c.avg_text},
                       {"min_dwell_formatted", c.min_text},
                       {"max_dwell_formatted", c.max_text}}));
  }
  // The open visit that the statistics leave out is still listed.
  EXPECT_EQ(visit_ids(content("POST", "/api/dwell/visits", R"({"plate_number":"OPEN1"})")["visits"]), Ids{"g9>-"});
}

TEST_F(DwellRoutesTest, VehiclesGiveEachPlatesFiguresAndIgnoreThePlateFilter) {
  auto plates = [](const Json& vehicles) {
    std::vector<std::string> out;
    for (const auto& v : vehicles) out.push_back(v["plate_number"].get<std::string>());
    return out;
  };
  struct Case {
    std::string body;
    std::vector<std::string> expected;
  };
  // AB12CD leads with three visits. UNREADABLE and XY99 have one each, and UNREADABLE comes first
  // as its visit of April 1 is newer. Offset is ignored just like the plate, while limit, camera
  // and dates do apply. OPEN1 and OPEN2 are absent because a plate needs a closed visit to be
  // listed.
  const Case cases[] = {
      // Most visits first; equal counts by their newest visit.
      {"{}", {"AB12CD", "UNREADABLE", "XY99"}},
      {R"({"plate_number":"XY99","offset":2})", {"AB12CD", "UNREADABLE", "XY99"}},
      {R"({"limit":1})", {"AB12CD"}},
      {R"({"camera_id":)" + camera(_dock) + "}", {"AB12CD"}},
      {R"({"month":3,"year":2025})", {"AB12CD", "XY99"}},
      {R"({"camera_id":9999})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Json j = content("POST", "/api/dwell/vehicles", c.body);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"vehicles", "count"}));
    EXPECT_EQ(plates(j["vehicles"]), c.expected);
    EXPECT_EQ(j["count"], c.expected.size());
  }

  // 9125 s over three visits: the figure is rounded to 3042 s.
  Json ab = content("POST", "/api/dwell/vehicles", "{}")["vehicles"][0];
  // The text is made from the rounded 3042 s and reads "50m 42s", one second more than the "50m
  // 41s" of the plate history, which cuts the unrounded mean. last_seen is the entrance of the
  // newest visit, 06:00, not its exit at 07:00.
  EXPECT_EQ(ab, Json({{"plate_number", "AB12CD"},
                      {"total_visits", 3},
                      {"avg_dwell_seconds", 3042},
                      {"min_dwell_seconds", 125},
                      {"max_dwell_seconds", 5400},
                      {"first_seen", "2025-03-10T08:00:00+00:00"},
                      {"last_seen", "2025-03-12T06:00:00+00:00"},
                      {"avg_dwell_formatted", "50m 42s"},
                      {"min_dwell_formatted", "2m 5s"},
                      {"max_dwell_formatted", "1h 30m 0s"}}));
}

TEST_F(DwellRoutesTest, VehiclesWithoutALimitAnswerAHundredPlates) {
  DatabaseProbe(*db).run([this](sqlite::Connection& c) {
    for (int i = 0; i < 120; ++i) {
      // Each plate gets the log ids "v0in" and "v0out", "v1in" and "v1out" and so on, which keeps
      // them unique. Both rows carry the same timestamp, so they also show that an entrance and
      // exit in the same second still pair into a closed visit.
      const std::string plate = "P" + std::to_string(i), id = "v" + std::to_string(i);
      for (const char* direction : {"in", "out"})
        c.execute(
            "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
            "VALUES (?, ?, ?, 0.9, ?, '2024-06-01 10:00:00')",
            {id + direction, _gate, plate, direction});
    }
  });
  // With the three plates of the fixture that have closed visits there are 123 to list. The
  // default limit cuts them to 100, and the explicit 1000 shows that none was lost.
  EXPECT_EQ(content("POST", "/api/dwell/vehicles", "{}")["count"], 100);
  EXPECT_EQ(content("POST", "/api/dwell/vehicles", R"({"limit":1000})")["count"], 123);
}

TEST_F(DwellRoutesTest, InvalidQueriesAnswer422) {
  struct Case {
    std::string body;
    Json loc;
    std::string type;
  };
  // The bounds are tested one step outside: 0 and 1001 for a limit of 1 to 1000, and -1 for the
  // offset. February 30 is well formed but does not exist, so the date must be checked against the
  // calendar and not just by its shape.
  const Case cases[] = {
      {R"({"limit":0})", {"body", "limit"}, "greater_than_equal"},
      {R"({"limit":1001})", {"body", "limit"}, "less_than_equal"},
      {R"({"offset":-1})", {"body", "offset"}, "greater_than_equal"},
      {R"({"camera_id":"gate"})", {"body", "camera_id"}, "int_parsing"},
      {R"({"plate_number":12})", {"body", "plate_number"}, "string_type"},
      {R"({"start_date":"yesterday"})", {"body", "start_date"}, "datetime_parsing"},
      {R"({"day":"2025-02-30T00:00:00"})", {"body", "day"}, "datetime_parsing"},
      {R"({"year":"last"})", {"body", "year"}, "int_parsing"},
  };
  for (const char* route : {"/api/dwell/visits", "/api/dwell/stats", "/api/dwell/vehicles"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route) + " " + c.body);
      auto r = call("POST", route, c.body);
      ASSERT_EQ(r.status, 422) << r.body;
      Json detail = r.json()["detail"];
      // Each body breaks one rule, so exactly one error may be reported. This guards against a bad
      // value setting off further errors in other fields.
      ASSERT_EQ(detail.size(), 1u) << r.body;
      EXPECT_EQ(detail[0]["loc"], c.loc);
      EXPECT_EQ(detail[0]["type"], c.type);
    }
    EXPECT_EQ(call("POST", route, "not json").status, 422) << route;
  }
  // The same kind of error in a GET request is located under "query" instead of "body".
  const std::pair<std::string, Json> params[] = {
      {"/api/dwell/active?camera_id=gate", {"query", "camera_id"}},
      {"/api/dwell/plate/AB12CD?camera_id=gate", {"query", "camera_id"}},
      {"/api/dwell/plate/AB12CD?end_date=soon", {"query", "end_date"}},
      {"/api/dwell/plate/AB12CD?limit=many", {"query", "limit"}},
  };
  for (const auto& [target, loc] : params) {
    SCOPED_TRACE(target);
    auto r = call("GET", target);
    ASSERT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json()["detail"][0]["loc"], loc);
  }
}

TEST_F(DwellRoutesTest, EveryRouteNeedsTheServiceTokenAndStorageFailuresAre500) {
  const std::pair<std::string, std::string> routes[] = {
      {"POST", "/api/dwell/visits"}, {"GET", "/api/dwell/active"},    {"GET", "/api/dwell/plate/AB12CD"},
      {"POST", "/api/dwell/stats"},  {"POST", "/api/dwell/vehicles"}, {"POST", "/api/dwell/export"},
      {"GET", "/api/dwell/export/plate/AB12CD"},
  };
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(target);
    // These requests go straight to the client, because call() supplies the credentials that the
    // other tests depend on. A missing token and a wrong one both answer 401 but with different
    // details.
    auto none = client->request(method, target, "{}");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, R"({"detail":"Not authenticated"})");
    auto bad = client->request(method, target, "{}", {{"Authorization", "Bearer not-a-token"}});
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.body, R"({"detail":"Invalid token"})");
  }

  // Dropping the table makes every one of these routes fail in storage. The requests carry valid
  // credentials again, so the expected status is 500 and not 401.
  DatabaseProbe(*db).write("DROP TABLE plate_logs");
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(target);
    auto r = call(method, target, "{}");
    EXPECT_EQ(r.status, 500);
    // A failure must not arrive in the envelope that content() unpacks, where a caller could take
    // it for an ordinary answer.
    EXPECT_EQ(r.body.find("\"success\""), std::string::npos) << r.body;
  }
}

// ---- visit reports -------------------------------------------------------

const char* const kStamp = "[0-9]{8}_[0-9]{6}";

// pdftotext's text with every run of white space as one blank.
std::string flat(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A blank is added only after a character that is not one, so "a \n b" becomes "a b". White
    // space at the start is dropped, but a run at the end leaves one blank; a searched part that
    // ends in a blank therefore needs something before and after it in the page.
    const bool space = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

void expect_shows(const std::string& pdf, const std::vector<std::string>& parts) {
  // The expected parts are flattened as well as the page. This makes the search independent of how
  // table cells are spaced or wrapped, and lets a part be written with double blanks, as the
  // filter line is.
  const std::string text = flat(testing::pdf_text(pdf));
  for (const auto& part : parts) EXPECT_NE(text.find(flat(part)), std::string::npos) << part << "\n" << text;
}

void expect_download(const HttpReply& r, const std::string& name_pattern, const std::string& type) {
  // ASSERT leaves only this helper, so the calling test continues after a wrong status. The body
  // is cut to 300 characters in the message because it may be a whole PDF.
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.header("Content-Type"), type == "csv" ? "text/csv; charset=utf-8" : "application/pdf");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  const auto disposition = r.header("Content-Disposition").value_or("");
  // The pattern is matched against the complete header, so nothing may precede or follow it.
  // name_pattern is inserted as a regular expression, which is how kStamp can stand for a time
  // that is not known in advance.
  EXPECT_TRUE(std::regex_match(disposition, std::regex("attachment; filename=\"" + name_pattern + "\\." + type + "\"")))
      << disposition;
}

TEST_F(DwellRoutesTest, VisitCsvHasItsNineColumnsQuotedWithCrLf) {
  // The name holds a comma and double quotes, the characters that force CSV quoting. The field
  // must be wrapped in quotes and its inner quotes doubled: "Gate, ""East""".
  db->update_camera(_gate, {.name = "Gate, \"East\""});
  auto closed = call("POST", "/api/dwell/export", R"({"format":"csv","plate_number":"ab12cd"})");
  expect_download(closed, std::string("korvane_dwell_") + kStamp, "csv");
  EXPECT_EQ(closed.body,
            "Plate,Camera,Location,First Seen,Last Seen,Dwell,Dwell Seconds,Detections,Status\r\n"
            "AB12CD,Dock,,2025-03-12 06:00:00,2025-03-12 07:00:00,1h 0m 0s,3600,2,CLOSED\r\n"
            "AB12CD,\"Gate, \"\"East\"\"\",North,2025-03-11 10:00:00,2025-03-11 10:02:05,2m 5s,125,2,CLOSED\r\n"
            "AB12CD,\"Gate, \"\"East\"\"\",North,2025-03-10 08:00:00,2025-03-10 09:30:00,1h 30m 0s,5400,2,CLOSED\r\n");

  // An open visit: its dwell so far, no seconds, one detection, no exit.
  auto open = call("POST", "/api/dwell/export", R"({"format":"csv","plate_number":"OPEN1"})");
  // The dwell seconds and the last-seen time are empty between their commas, so the row keeps its
  // nine columns. Only the entrance time and the seconds of the dwell text vary between runs.
  EXPECT_TRUE(std::regex_match(open.body, std::regex("Plate,[^\r]*\r\nOPEN1,\"Gate, \"\"East\"\"\",North,"
                                                     "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8},,5m [0-9]+s,,1,ACTIVE\r\n")))
      << open.body;

  // With nothing to export the body is a single comment line without the column header, and it
  // ends in a plain line feed. Its 19 bytes include that line feed.
  auto none = call("POST", "/api/dwell/export", R"({"format":"csv","camera_id":9999})");
  expect_download(none, std::string("korvane_dwell_") + kStamp, "csv");
  EXPECT_EQ(none.body, "# No visits found.\n");
  EXPECT_EQ(none.header("Content-Length"), "19");

  auto plate = call("GET", "/api/dwell/export/plate/%20ab12cd?format=csv&camera_id=" + camera(_dock));
  expect_download(plate, std::string("korvane_dwell_AB12CD_") + kStamp, "csv");
  // One line for the header and one for d1>d2, the only visit of this plate at the dock. The file
  // name above carries the cleaned plate although the path has a leading blank and lower case.
  EXPECT_EQ(std::count(plate.body.begin(), plate.body.end(), '\n'), 2) << plate.body;
}

TEST_F(DwellRoutesTest, VisitPdfShowsFiltersCountsAndStatusOfEachVisit) {
  // The name contains characters that have a meaning in markup. They must appear in the page as
  // typed, neither dropped nor shown in escaped form.
  db->update_camera(_dock, {.name = "Dock & <Yard>"});
  // An empty body selects the PDF format and no filter, so all seven visits are on the report.
  auto all = call("POST", "/api/dwell/export", "{}");
  expect_download(all, std::string("korvane_dwell_") + kStamp, "pdf");
  expect_shows(all.body, {"Vehicle Dwell Time Report", "Generated ", "Applied Filters", "Visits",
                          "All visits — no filters applied", "7 of 7", "Plate Camera Location First Seen Last Seen "
                          "Dwell Detections Status", "OPEN2 Dock & <Yard> —", "ACTIVE",
                          "AB12CD Gate North 2025-03-10 08:00:00 2025-03-10 09:30:00 1h 30m 0s 2 CLOSED",
                          "Auto-generated by Korvane ALPR System", "Page 1"});
  testing::render_page_png(all.body, 1, "visit_report_page1");

  // N of every matching visit, however the page is cut.
  expect_shows(call("POST", "/api/dwell/export", R"({"limit":2,"offset":1})").body, {"2 of 7"});
  // All seven filters are printed in a fixed order, whatever the order in the body. From and To
  // are shown to the minute and Day as a date alone. The plate is printed as it was sent, without
  // upper-casing.
  expect_shows(
      call("POST", "/api/dwell/export",
           R"({"plate_number":"a&b<c","camera_id":3,"start_date":"2026-01-01T00:00:00","end_date":"2026-01-31T23:59:00",)"
           R"("day":"2026-01-15T08:00:00","month":1,"year":2026})")
          .body,
      {"Plate: a&b<c  ·  Camera ID: 3  ·  From: 2026-01-01 00:00  ·  To: 2026-01-31 23:59  ·  Day: 2026-01-15  ·  "
       "Month: 1  ·  Year: 2026",
       "0 of 0", "No visits found for the selected filters."});
  // Zero values are not printed as filters, so the page reads as unfiltered. They still take part
  // in the search, which is why the count is "0 of 0" and not "7 of 7".
  auto zeros = call("POST", "/api/dwell/export", R"({"plate_number":"","camera_id":0,"month":0,"year":0})");
  expect_shows(zeros.body, {"All visits — no filters applied", "0 of 0"});
  testing::render_page_png(zeros.body, 1, "visit_report_empty");

  auto plate = call("GET", "/api/dwell/export/plate/ab12cd");
  expect_download(plate, std::string("korvane_dwell_AB12CD_") + kStamp, "pdf");
  // The filter line repeats the plate as typed in the path, whereas the file name uses the cleaned
  // AB12CD.
  expect_shows(plate.body, {"Plate: ab12cd", "3 of 3"});
}

TEST_F(DwellRoutesTest, LongVisitPdfRepeatsItsHeaderOnEveryPage) {
  DatabaseProbe(*db).run([this](sqlite::Connection& c) {
    // 70 visits of one hour each, enough to spread the table over several pages. They lie in 2024,
    // so the year filter below keeps the fixture's own visits out and the count is exactly 70.
    for (int i = 0; i < 70; ++i)
      for (const char* direction : {"in", "out"})
        c.execute(
            "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
            "VALUES (?, ?, ?, 0.9, ?, ?)",
            {"m" + std::to_string(i) + direction, _gate, "MANY" + std::to_string(i), direction,
             std::string(direction) == "in" ? "2024-05-01 10:00:00" : "2024-05-01 11:00:00"});
  });
  auto r = call("POST", "/api/dwell/export", R"({"year":2024})");
  expect_download(r, std::string("korvane_dwell_") + kStamp, "pdf");
  const auto pages = testing::pdf_page_texts(r.body);
  // The repeated header is only put to the test if there is a middle page between the first and
  // the last, so fewer than three pages ends the test.
  ASSERT_GE(pages.size(), 3u);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p + 1);
    const std::string text = flat(pages[p]);
    EXPECT_NE(text.find("First Seen"), std::string::npos);
    // The loop counts from 0 while the printed page numbers start at 1.
    EXPECT_NE(text.find("Page " + std::to_string(p + 1)), std::string::npos);
  }
  expect_shows(r.body, {"70 of 70"});
  testing::render_page_png(r.body, 2, "visit_report_page2");
}

TEST_F(DwellRoutesTest, VisitExportRefusesRuleBreakingValuesWith422) {
  struct Case {
    std::string target, body;
    Json loc;
    std::string type;
  };
  const std::string plate = "/api/dwell/export/plate/AB12CD";
  // Exports allow a limit of up to 5000, against 1000 for the list of visits. The format is
  // matched with its case, so "CSV" is refused while "csv" is accepted. The plate route applies
  // the same rules to its query parameters.
  const Case cases[] = {
      {"/api/dwell/export", R"({"format":"CSV"})", {"body", "format"}, "value_error"},
      {"/api/dwell/export", R"({"limit":0})", {"body", "limit"}, "greater_than_equal"},
      {"/api/dwell/export", R"({"limit":5001})", {"body", "limit"}, "less_than_equal"},
      {"/api/dwell/export", R"({"offset":-1})", {"body", "offset"}, "greater_than_equal"},
      {"/api/dwell/export", R"({"day":"2025-02-30T00:00:00"})", {"body", "day"}, "datetime_parsing"},
      {plate + "?format=CSV", "", {"query", "format"}, "value_error"},
      {plate + "?limit=6000", "", {"query", "limit"}, "less_than_equal"},
      {plate + "?offset=-1", "", {"query", "offset"}, "greater_than_equal"},
      {plate + "?camera_id=gate", "", {"query", "camera_id"}, "int_parsing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    // An empty body marks the cases of the plate route, which is a GET and carries its values in
    // the target.
    auto r = call(c.body.empty() ? "GET" : "POST", c.target, c.body);
    ASSERT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json()["detail"][0]["loc"], c.loc);
    EXPECT_EQ(r.json()["detail"][0]["type"], c.type);
  }
  // The upper bound itself is accepted on both routes, so the limit check is inclusive. Without a
  // format the plate route answers a PDF, just like the other one.
  expect_download(call("GET", plate + "?limit=5000"), std::string("korvane_dwell_AB12CD_") + kStamp, "pdf");
  expect_download(call("POST", "/api/dwell/export", R"({"limit":5000,"format":"csv"})"),
                  std::string("korvane_dwell_") + kStamp, "csv");
}

}  // namespace
}  // namespace korvane
