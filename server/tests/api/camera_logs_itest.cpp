// Detection-log routes on a loopback server over a real database: filters,
// paging, date precedence and ranges, plate search, statistics, 422 answers.
#include <gtest/gtest.h>

#include "api/app.h"
#include "api/deps.h"
#include "api/routes_fixture.h"
#include "api/shared.h"
#include "support/database_probe.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane {
namespace {

using korvane::testing::HttpReply;
using web::Json;

// Fixture with two users, four cameras and six log rows whose short ids the tests compare. Newest
// first, the rows are t, r4, r3, r2, r1, r5. Gate holds t, r2, r1 and r5, Yard holds r4 and r3,
// and the other two cameras start without rows.
class LogRoutesTest : public korvane::testing::RoutesTest {
 protected:
  void SetUp() override {
    _owner = db->create_user("owner", "pw");
    // The summary route is given no user and is yet expected to report this user's cameras, so the
    // fixture insists on the first id.
    ASSERT_EQ(_owner, 1);
    const int64_t other = db->create_user("other", "pw");
    _gate = db->add_camera(_owner, "Gate", "North", "rtsp://h/gate");
    _yard = db->add_camera(_owner, "Yard", std::nullopt, "rtsp://h/yard");
    _empty = db->add_camera(_owner, "Empty", std::nullopt, "rtsp://h/empty");
    _foreign = db->add_camera(other, "Foreign", std::nullopt, "rtsp://h/foreign");
    // Gate is the one camera counted as active in the summary.
    db->update_camera(_gate, {.status = "active"});

    // The oldest row is inserted first and the rest follow, so an answer in insertion order would
    // not pass for newest first. r2 and r3 lie one second apart on either side of midnight, which
    // tests the day borders.
    add_row("r5", _gate, "ZZ100", "2024-12-31 10:00:00", 0.9);
    add_row("r1", _gate, "XAB123", "2025-03-10 08:00:00", 0.9);
    add_row("r2", _gate, "XAB123", "2025-03-11 23:59:59", 0.9);
    add_row("r3", _yard, "UNREADABLE", "2025-03-12 00:00:00", 0.0);
    add_row("r4", _yard, "KL5_9", "2025-04-01 12:00:00", 0.9);
    // Stamped now by storage: the newest row, and today's.
    db->add_log({.camera_id = _gate,
                 .plate_number = "now1",
                 .confidence = 0.8,
                 .image_paths = std::vector<std::string>{"/data/gate/detections/t.jpg"},
                 .plate_img_path = "/data/gate/plates/t.jpg",
                 .direction = "in",
                 .log_id = "t"});

    // Runs last, so the users, cameras and rows are already stored when the base fixture sets up.
    RoutesTest::SetUp();
  }

  // Inserts a row with a timestamp of the caller's choice. It goes past add_log, which stamps rows
  // with the present time, and leaves the image columns unset.
  void add_row(const std::string& id, int64_t camera, const std::string& plate, const std::string& ts,
               double confidence) {
    DatabaseProbe(*db).write(
        "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
        "VALUES (?, ?, ?, ?, 'out', ?)",
        {id, camera, plate, confidence, ts});
  }

  // Fetches a route and returns the parsed answer. Only the HTTP status is checked: an unknown
  // camera also answers 200, with success false in the body.
  Json get_ok(const std::string& target) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    return r.json();
  }

  // Keeps the order of the rows, so comparing with an expected list checks the sorting as well as
  // the selection.
  static std::vector<std::string> ids(const Json& logs) {
    std::vector<std::string> out;
    for (const auto& row : logs) out.push_back(row["log_id"].get<std::string>());
    return out;
  }

  int64_t _owner = 0, _gate = 0, _yard = 0, _empty = 0, _foreign = 0;
};

using Ids = std::vector<std::string>;

// Each case checks the selected rows, the total and the paging values echoed back.
TEST_F(LogRoutesTest, QuerySelectsPagesAndCountsWithTheSameFilters) {
  struct Case {
    std::string body;
    Ids expected;
    // Counts every row that matches the filters, whatever limit and offset cut away: limit 2 from
    // offset 1 returns r4 and r3 but still reports 6.
    int64_t total;
  };
  const std::string gate = std::to_string(_gate), yard = std::to_string(_yard);
  // An empty plate text means no filter, but camera 0 is a filter that matches nothing. Plate text
  // matches anywhere and in any case, so ab1 finds XAB123, while blanks alone select the
  // UNREADABLE row. A day keeps its date as written: neither 15:00 nor the +05:00 offset shifts
  // it. A month without a year is ignored, and month 0 with a year falls back to the whole year.
  // An end date of 2025-03-10 takes in r1 at 08:00 that day as well as r5, hence a total of 2 with
  // limit 1.
  const Case cases[] = {
      {"{}", {"t", "r4", "r3", "r2", "r1", "r5"}, 6},
      {R"({"limit":2,"offset":1})", {"r4", "r3"}, 6},
      {R"({"offset":10})", {}, 6},
      {R"({"camera_id":)" + yard + "}", {"r4", "r3"}, 2},
      {R"({"camera_id":0})", {}, 0},
      {R"({"camera_id":9999})", {}, 0},
      {R"({"plate_number":"ab1"})", {"r2", "r1"}, 2},
      {R"({"plate_number":""})", {"t", "r4", "r3", "r2", "r1", "r5"}, 6},
      {R"({"plate_number":"   "})", {"r3"}, 1},
      {R"({"plate_number":"%"})", {"t", "r4", "r3", "r2", "r1", "r5"}, 6},
      {R"({"plate_number":"nothing"})", {}, 0},
      // One date criterion: day, then month with year, then year, then the range.
      {R"({"day":"2025-03-11T15:00:00","start_date":"2020-01-01T00:00:00"})", {"r2"}, 1},
      {R"({"day":"2025-03-11T15:00:00+05:00","camera_id":)" + gate + "}", {"r2"}, 1},
      {R"({"month":3,"year":2025,"end_date":"2025-01-01T00:00:00"})", {"r3", "r2", "r1"}, 3},
      {R"({"month":3})", {"t", "r4", "r3", "r2", "r1", "r5"}, 6},
      {R"({"month":0,"year":2025})", {"r4", "r3", "r2", "r1"}, 4},
      {R"({"year":2024,"plate_number":"zz"})", {"r5"}, 1},
      // Ranges hold whole dates at both ends, whatever the times of day.
      {R"({"start_date":"2025-03-10T09:00:00","end_date":"2025-03-11T00:00:00"})", {"r2", "r1"}, 2},
      {R"({"start_date":"2025-03-11T00:00:00","end_date":"2025-03-11T00:00:00"})", {"r2"}, 1},
      {R"({"start_date":"2025-03-12T00:00:00.000","end_date":"2025-04-01T00:00:00.000"})", {"r4", "r3"}, 2},
      {R"({"start_date":"2025-03-12T00:00:00.000"})", {"t", "r4", "r3"}, 3},
      {R"({"end_date":"2025-03-10T00:00:00","limit":1})", {"r1"}, 2},
      {R"({"day":"2025-03-12","camera_id":)" + gate + "}", {}, 0},
      {R"({"camera_id":null,"plate_number":null,"day":null,"month":null,"year":null,"unknown":1})",
       {"t", "r4", "r3", "r2", "r1", "r5"},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = call("POST", "/api/logs/query", c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(ids(j["content"]["logs"]), c.expected);
    EXPECT_EQ(j["content"]["total"], c.total);
    // Where a case leaves them out, limit must come back as 100 and offset as 0.
    Json body = Json::parse(c.body);
    EXPECT_EQ(j["content"]["limit"], body.value("limit", 100));
    EXPECT_EQ(j["content"]["offset"], body.value("offset", 0));
  }
}

TEST_F(LogRoutesTest, RowsCarryTheStoredFieldsAndTheCamerasPresentName) {
  // Renamed after the rows were stored: the answer must show the new name, so the name is looked
  // up at query time and not kept with the row.
  db->update_camera(_gate, {.name = "Main gate"});
  auto j = call("POST", "/api/logs/query", R"({"limit":1})").json();
  ASSERT_EQ(j["content"]["logs"].size(), 1u);
  Json row = j["content"]["logs"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  // Compares the order of the keys as well as the names.
  EXPECT_EQ(keys, (std::vector<std::string>{"log_id", "camera_id", "plate_number", "confidence", "direction",
                                             "image_paths", "plate_image_path", "timestamp", "camera_name",
                                             "camera_location", "user_id"}));
  // Stored from "now1": the plate was put into upper case on its way in.
  EXPECT_EQ(row["plate_number"], "NOW1");
  EXPECT_EQ(row["camera_id"], _gate);
  EXPECT_DOUBLE_EQ(row["confidence"].get<double>(), 0.8);
  EXPECT_EQ(row["image_paths"], Json::array({"/data/gate/detections/t.jpg"}));
  EXPECT_EQ(row["camera_name"], "Main gate");
  EXPECT_EQ(row["camera_location"], "North");
  // Log rows are inserted without a user; the id shown is that of the camera's owner.
  EXPECT_EQ(row["user_id"], _owner);
  // The list of rows is the first key of the content.
  EXPECT_EQ(std::string(j["content"].begin().key()), "logs");

  // A blank plate text finds r3, which has no images and whose camera has no location. Missing
  // image paths come out as an empty list, while the plate image and the location come out as
  // null.
  auto r3 = call("POST", "/api/logs/query", R"({"plate_number":" "})").json()["content"]["logs"][0];
  EXPECT_EQ(r3["image_paths"], Json::array());
  EXPECT_EQ(r3["plate_image_path"], nullptr);
  EXPECT_EQ(r3["camera_location"], nullptr);
  EXPECT_EQ(r3["timestamp"], "2025-03-12 00:00:00");
}

// Each body has one bad field and must give exactly one error, placed at that field.
TEST_F(LogRoutesTest, InvalidQueriesAnswer422BeforeStorage) {
  struct Case {
    std::string body;
    Json loc;
    std::string type;
  };
  // Limit runs from 1 to 1000 and offset from 0 upwards. A null is refused for these two, which
  // have defaults, although the filter fields accept it. February 30 is well formed but is no
  // date, so it fails like unreadable text.
  const Case cases[] = {
      {R"({"limit":0})", {"body", "limit"}, "greater_than_equal"},
      {R"({"limit":1001})", {"body", "limit"}, "less_than_equal"},
      {R"({"limit":null})", {"body", "limit"}, "int_type"},
      {R"({"limit":2.5})", {"body", "limit"}, "int_from_float"},
      {R"({"offset":-1})", {"body", "offset"}, "greater_than_equal"},
      {R"({"offset":null})", {"body", "offset"}, "int_type"},
      {R"({"camera_id":"gate"})", {"body", "camera_id"}, "int_parsing"},
      {R"({"plate_number":12})", {"body", "plate_number"}, "string_type"},
      {R"({"start_date":"yesterday"})", {"body", "start_date"}, "datetime_parsing"},
      {R"({"day":"2025-02-30T00:00:00"})", {"body", "day"}, "datetime_parsing"},
      {R"({"month":"march"})", {"body", "month"}, "int_parsing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = call("POST", "/api/logs/query", c.body);
    ASSERT_EQ(r.status, 422) << r.body;
    Json detail = r.json()["detail"];
    ASSERT_EQ(detail.size(), 1u) << r.body;
    EXPECT_EQ(detail[0]["loc"], c.loc);
    EXPECT_EQ(detail[0]["type"], c.type);
  }
  // Every failed field in one answer; the upper bound itself passes.
  auto both = call("POST", "/api/logs/query", R"({"limit":0,"offset":-1})").json()["detail"];
  // Both fields are reported, so checking does not stop at the first failure.
  EXPECT_EQ(both.size(), 2u);
  EXPECT_EQ(call("POST", "/api/logs/query", R"({"limit":1000})").status, 200);
  // An empty body, a list, plain text and null are each refused, although an empty object is a
  // valid query for everything.
  for (const char* body : {"", "[]", "not json", "null"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(call("POST", "/api/logs/query", body).status, 422);
  }
}

// Rows of one camera, newest first, with the camera's id and name beside them.
TEST_F(LogRoutesTest, CameraRoutePagesOneCamerasRows) {
  const std::string base = "/api/logs/camera/" + std::to_string(_gate);
  struct Case {
    std::string query;
    Ids expected;
  };
  // A negative offset counts as 0, so limit 2 with offset -5 gives the first two rows.
  const Case cases[] = {
      {"", {"t", "r2", "r1", "r5"}},
      {"?limit=2&offset=1", {"r2", "r1"}},
      {"?limit=0&offset=2", {"t", "r2", "r1", "r5"}},  // no limit: every row, offset ignored
      {"?limit=2&offset=-5", {"t", "r2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Json content = get_ok(base + c.query)["content"];
    EXPECT_EQ(content["camera_id"], _gate);
    EXPECT_EQ(content["camera_name"], "Gate");
    EXPECT_EQ(ids(content["logs"]), c.expected);
    // The total stays 4 whatever page is asked for.
    EXPECT_EQ(content["total"], 4);
  }
  // A camera without rows is a normal answer with an empty list, in contrast to the unknown camera
  // below.
  Json none = get_ok("/api/logs/camera/" + std::to_string(_empty));
  EXPECT_EQ(none["content"]["logs"], Json::array());
  EXPECT_EQ(none["content"]["total"], 0);
  // An unknown camera is reported in the body under status 200, not as a 404.
  EXPECT_EQ(get_ok("/api/logs/camera/9999").dump(), R"({"success":false,"content":null,"error_msg":"Camera not found"})");

  auto bad_id = call("GET", "/api/logs/camera/gate");
  ASSERT_EQ(bad_id.status, 422);
  // The location says where the bad value stood: path for the camera id, query for the limit
  // below.
  EXPECT_EQ(bad_id.json()["detail"][0]["loc"], Json({"path", "camera_id"}));
  auto bad_limit = call("GET", base + "?limit=ten");
  ASSERT_EQ(bad_limit.status, 422);
  EXPECT_EQ(bad_limit.json()["detail"][0]["loc"], Json({"query", "limit"}));
}

// The plate arrives as part of the path, percent-encoded, and is echoed decoded but otherwise
// unchanged, with its case and blanks kept.
TEST_F(LogRoutesTest, PlateRouteKeepsTheTextAsTyped) {
  struct Case {
    std::string path;
    std::string plate;
    Ids expected;
    int64_t total;
  };
  // %25 decodes to a percent sign, which selects every row, and %20%20 to two blanks, which select
  // the UNREADABLE row as in the query route. Matching ignores case, so l5_ finds KL5_9.
  const Case cases[] = {
      {"ab1", "ab1", {"r2", "r1"}, 2},
      {"ab1?limit=1&offset=1", "ab1", {"r1"}, 2},
      {"%25", "%", {"t", "r4", "r3", "r2", "r1", "r5"}, 6},
      {"%20%20", "  ", {"r3"}, 1},
      {"l5_", "l5_", {"r4"}, 1},
      {"QQ", "QQ", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Json content = get_ok("/api/logs/plate/" + c.path)["content"];
    EXPECT_EQ(content["plate_number"], c.plate);
    EXPECT_EQ(ids(content["logs"]), c.expected);
    EXPECT_EQ(content["total"], c.total);
  }
}

TEST_F(LogRoutesTest, RecentIsCappedAt200) {
  Json content = get_ok("/api/logs/recent")["content"];
  EXPECT_EQ(ids(content["logs"]), (Ids{"t", "r4", "r3", "r2", "r1", "r5"}));
  // Here count is the number of rows returned, not a total: with 256 rows stored, the check
  // further down still expects 200.
  EXPECT_EQ(content["count"], 6);
  EXPECT_EQ(ids(get_ok("/api/logs/recent?limit=2")["content"]["logs"]), (Ids{"t", "r4"}));

  DatabaseProbe(*db).run([&](sqlite::Connection& c) {
    // Dated 2023, so the bulk rows sort behind the six of the fixture. 250 of them are more than
    // the cap, so both limits below can fill it.
    for (int i = 0; i < 250; ++i)
      c.execute("INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
                "VALUES (?, ?, 'BULK', 0.5, 'in', '2023-01-01 00:00:00')",
                {"b" + std::to_string(i), _yard});
    return 0;
  });
  // A limit above the cap is quietly reduced to 200; it is not an error.
  for (const char* q : {"?limit=500", "?limit=200"}) {
    SCOPED_TRACE(q);
    Json big = get_ok(std::string("/api/logs/recent") + q)["content"];
    EXPECT_EQ(big["logs"].size(), 200u);
    EXPECT_EQ(big["count"], 200);
  }
  // A limit below 1 would lift the cap: refused.
  for (const char* q : {"?limit=0", "?limit=-3"}) {
    SCOPED_TRACE(q);
    auto r = call("GET", std::string("/api/logs/recent") + q);
    ASSERT_EQ(r.status, 422);
    EXPECT_EQ(r.json()["detail"][0]["loc"], Json({"query", "limit"}));
  }
}

TEST_F(LogRoutesTest, Statistics) {
  // A row of the other user's camera, stamped with the present time, to show which figures reach
  // beyond the owner.
  db->add_log({.camera_id = _foreign, .plate_number = "OTHER", .confidence = 0.5, .direction = "in", .log_id = "f"});
  Json summary = get_ok("/api/logs/stats/summary");
  EXPECT_EQ(summary["success"], true);
  // The six rows and five plates are the owner's alone, with UNREADABLE counted as a plate. The 2
  // for today is t plus f, so that figure, unlike the others, takes in the other user's camera
  // too.
  EXPECT_EQ(summary["content"].dump(),
            R"({"stats":{"total_cameras":3,"active_cameras":1,"total_logs":6,"unique_plates":5,"logs_today":2}})");

  Json gate = get_ok("/api/logs/stats/camera/" + std::to_string(_gate))["content"];
  EXPECT_EQ(gate["camera_id"], _gate);
  EXPECT_EQ(gate["camera_name"], "Gate");
  EXPECT_EQ(gate["stats"]["total_detections"], 4);
  // ZZ100, XAB123 and NOW1; XAB123 occurs twice among the four rows.
  EXPECT_EQ(gate["stats"]["unique_plates"], 3);
  EXPECT_EQ(gate["stats"]["first_detection"], "2024-12-31 10:00:00");
  // Row t was stamped when the test ran, so its time cannot be written down here; it is taken from
  // the camera's newest row.
  EXPECT_EQ(gate["stats"]["last_detection"], get_ok("/api/logs/camera/" + std::to_string(_gate) + "?limit=1")["content"]["logs"][0]["timestamp"]);
  // Row t at 0.8 and three rows at 0.9 make 3.5 / 4 = 0.875.
  EXPECT_DOUBLE_EQ(gate["stats"]["avg_confidence"].get<double>(), (0.8 + 3 * 0.9) / 4);

  Json empty = get_ok("/api/logs/stats/camera/" + std::to_string(_empty))["content"];
  // Without rows the counts are 0 and the times null, but the average is 0.0 and not null.
  EXPECT_EQ(empty["stats"].dump(),
            R"({"total_detections":0,"unique_plates":0,"first_detection":null,"last_detection":null,"avg_confidence":0.0})");
  EXPECT_EQ(get_ok("/api/logs/stats/camera/9999").dump(),
            R"({"success":false,"content":null,"error_msg":"Camera not found"})");
}

// The requests go through the client directly, so that each carries only the header given here.
TEST_F(LogRoutesTest, EveryRouteWantsTheServiceToken) {
  // A genuine, unexpired token of the wrong kind, which the log routes must refuse with a
  // different text from a missing one.
  const std::string user_token = auth.issue_user_token("owner");
  // Camera 9999 does not exist, yet the answer must be 401: the guard runs before the camera is
  // looked up.
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/api/logs/query"},          {"GET", "/api/logs/camera/9999"}, {"GET", "/api/logs/recent"},
      {"GET", "/api/logs/plate/AB"},        {"GET", "/api/logs/stats/summary"},
      {"GET", "/api/logs/stats/camera/9999"},
  };
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(target);
    auto none = client->request(method, target, "{}");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, R"({"detail":"Not authenticated"})");
    auto user = client->request(method, target, "{}", {{"Authorization", "Bearer " + user_token}});
    EXPECT_EQ(user.status, 401);
    EXPECT_EQ(user.body, R"({"detail":"Invalid token"})");
  }
}

}  // namespace
}  // namespace korvane
