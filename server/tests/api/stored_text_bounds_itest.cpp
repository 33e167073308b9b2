// Every text and list the API stores has a length bound: one longer is
// refused with 422 and its field error before anything is stored, on every
// route that takes it, and one at the bound is taken. A body far past the
// bound is past what its route takes at all: refused from its head (413).
#include <gtest/gtest.h>

#include <functional>

#include "api/alert_router.h"
#include "api/auth_router.h"
#include "api/camera_router.h"
#include "api/routes_fixture.h"
#include "support/database_probe.h"

namespace korvane {
namespace {

using web::Json;

// n characters: the head, then "é" (two bytes each), so a bound counts
// characters, not bytes.
std::string text_of(std::size_t n, const std::string& head) {
  std::string out = head.substr(0, n);
  for (std::size_t chars = out.size(); chars < n; ++chars) out += "\xC3\xA9";
  return out;
}

Json two_points() { return Json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])"); }

Json points(std::size_t n) {
  Json line = Json::array();
  for (std::size_t i = 0; i < n; ++i) line.push_back({{"x", i * 0.01}, {"y", 0.5}});
  return line;
}

// A point with x, y and further keys up to n keys.
Json point_with_keys(std::size_t n) {
  Json point = {{"x", 0.1}, {"y", 0.5}};
  for (std::size_t i = 2; i < n; ++i) point["k" + std::to_string(i)] = 1.0;
  return point;
}

class StoredTextBoundsTest : public korvane::testing::RoutesTest {
 protected:
  void SetUp() override {
    db->create_user("owner", "pw");  // user 1, the owner of every camera the routes make
    _camera = db->add_camera(1, "Gate", std::string("yard"), "rtsp://h/gate", two_points(), "in");
    db->add_to_watchlist("ABC", std::string("van"), std::string("night"));
    RoutesTest::SetUp();
  }

  // What the routes under test could have stored.
  Json stored() const {
    const auto users = DatabaseProbe(*db).read([](sqlite::Connection& c) { return c.query("SELECT * FROM users"); });
    return {{"cameras", db->get_user_cameras(1)}, {"watchlist", db->get_watchlist()}, {"users", users}};
  }

  // A name or address no other call has used.
  std::string fresh(const std::string& head) { return head + std::to_string(++_made); }

  Json camera_body() {
    return {{"name", fresh("cam")}, {"rtsp_url", fresh("rtsp://h/c")}, {"monitoring_line", two_points()}};
  }
  Json with(Json body, const std::string& key, Json value) {
    body[key] = std::move(value);
    return body;
  }

  int64_t _camera = 0;
  int _made = 0;
};

TEST_F(StoredTextBoundsTest, OverLongInputIsRefusedBeforeAnythingIsStoredAndTheBoundIsTaken) {
  struct Case {
    const char* method;
    std::string target;
    Json loc;                                  // of the field error
    std::size_t bound;                         // characters of a text, items of a list
    std::function<Json(std::size_t n)> body;  // with the bounded input of size n
    unsigned taken;                            // the answer at the bound
    const char* type = "string_too_long";
    bool text = true;  // texts are also tried far past their bound
  };
  const std::string cameras = "/api/cameras", camera = cameras + "/" + std::to_string(_camera);
  const std::string bulk = "/api/alerts/watchlist/bulk";
  auto list_loc = [](std::initializer_list<Json> tail) {
    Json loc = Json::array({"body"});
    for (const auto& t : tail) loc.push_back(t);
    return loc;
  };
  const Case cases[] = {
      {"POST", cameras, list_loc({"location"}), kMaxCameraLocationLength,
       [&](std::size_t n) { return with(camera_body(), "location", text_of(n, "Yard ")); }, 200},
      {"POST", cameras, list_loc({"rtsp_url"}), kMaxRtspUrlLength,
       [&](std::size_t n) { return with(camera_body(), "rtsp_url", text_of(n, fresh("rtsp://u:p@h/") + "/")); }, 200},
      {"POST", cameras, list_loc({"entrance_direction"}), kMaxEntranceDirectionLength,
       [&](std::size_t n) { return with(camera_body(), "entrance_direction", text_of(n, "in")); }, 200},
      {"POST", cameras, list_loc({"monitoring_line"}), kMaxLinePoints,
       [&](std::size_t n) { return with(camera_body(), "monitoring_line", points(n)); }, 200, "too_long", false},
      {"POST", cameras, list_loc({"monitoring_line", 1}), kMaxPointKeys,
       [&](std::size_t n) { return with(camera_body(), "monitoring_line", {two_points()[0], point_with_keys(n)}); },
       200, "value_error", false},
      {"POST", cameras, list_loc({"monitoring_line", 0}), kMaxPointKeyLength,
       [&](std::size_t n) {
         Json point = two_points()[0];
         point[std::string(n, 'k')] = 2.0;
         return with(camera_body(), "monitoring_line", {point, two_points()[1]});
       },
       200, "value_error", false},
      {"PUT", camera, list_loc({"location"}), kMaxCameraLocationLength,
       [&](std::size_t n) { return Json{{"location", text_of(n, "Lane ")}}; }, 200},
      {"PUT", camera, list_loc({"rtsp_url"}), kMaxRtspUrlLength,
       [&](std::size_t n) { return Json{{"rtsp_url", text_of(n, "rtsp://h/edit/")}}; }, 200},
      {"PUT", camera, list_loc({"entrance_direction"}), kMaxEntranceDirectionLength,
       [&](std::size_t n) { return Json{{"entrance_direction", text_of(n, "out")}}; }, 200},
      {"PUT", camera, list_loc({"monitoring_line"}), kMaxLinePoints,
       [&](std::size_t n) { return Json{{"monitoring_line", points(n)}}; }, 200, "too_long", false},
      {"POST", "/api/alerts/watchlist", list_loc({"plate_number"}), kMaxWatchlistPlateLength,
       [&](std::size_t n) { return Json{{"plate_number", text_of(n, fresh("P"))}}; }, 201},
      {"POST", "/api/alerts/watchlist", list_loc({"label"}), kMaxWatchlistLabelLength,
       [&](std::size_t n) { return Json{{"plate_number", fresh("L")}, {"label", text_of(n, "van")}}; }, 201},
      {"POST", "/api/alerts/watchlist", list_loc({"notes"}), kMaxWatchlistNotesLength,
       [&](std::size_t n) { return Json{{"plate_number", fresh("N")}, {"notes", text_of(n, "seen")}}; }, 201},
      {"PUT", "/api/alerts/watchlist/abc", list_loc({"label"}), kMaxWatchlistLabelLength,
       [&](std::size_t n) { return Json{{"label", text_of(n, "truck")}}; }, 200},
      {"PUT", "/api/alerts/watchlist/abc", list_loc({"notes"}), kMaxWatchlistNotesLength,
       [&](std::size_t n) { return Json{{"notes", text_of(n, "day")}}; }, 200},
      {"POST", "/api/auth/register", list_loc({"username"}), kMaxUsernameLength,
       [&](std::size_t n) { return Json{{"username", text_of(n, fresh("user"))}, {"password", "secret1"}}; }, 201},
      {"POST", "/api/auth/register", list_loc({"password"}), kMaxPasswordLength,
       [&](std::size_t n) { return Json{{"username", fresh("pw")}, {"password", text_of(n, "pw")}}; }, 201},
      {"POST", "/api/auth/register", list_loc({"email"}), kMaxEmailLength,
       [&](std::size_t n) {
         return Json{{"username", fresh("mail")}, {"password", "secret1"}, {"email", text_of(n, fresh("m") + "@")}};
       },
       201},
      // The model takes it; the made-up token is then refused by the handler.
      {"POST", "/api/auth/forgot-password/reset", list_loc({"new_password"}), kMaxPasswordLength,
       [&](std::size_t n) { return Json{{"reset_token", "no-such-token"}, {"new_password", text_of(n, "pw")}}; },
       400},
      // Last: taken at its bound, it lists that many plates.
      {"POST", bulk, list_loc({"plates"}), kMaxBulkWatchlistEntries,
       [&](std::size_t n) {
         Json plates = Json::array();
         for (std::size_t i = 0; i < n; ++i) plates.push_back({{"plate_number", "B" + std::to_string(i)}});
         return Json{{"plates", std::move(plates)}};
       },
       201, "too_long", false},
  };
  constexpr std::size_t kFarPast = 1000000;  // a body of megabytes, beyond every route's limit
  for (const auto& c : cases) {
    const std::string where = std::string(c.method) + " " + c.target + " " + c.loc.dump();
    std::vector<std::size_t> refused = {c.bound + 1};
    if (c.text) refused.push_back(kFarPast);
    for (const std::size_t n : refused) {
      SCOPED_TRACE(where + " at " + std::to_string(n));
      const Json before = stored();
      const auto r = call(c.method, c.target, c.body(n).dump());
      if (n == kFarPast) {
        EXPECT_EQ(r.status, 413u) << r.body.substr(0, 300);
        EXPECT_EQ(stored(), before);
        continue;
      }
      ASSERT_EQ(r.status, 422u) << r.body.substr(0, 300);
      const Json detail = r.json()["detail"];
      ASSERT_EQ(detail.size(), 1u) << r.body.substr(0, 300);
      EXPECT_EQ(detail[0]["loc"], c.loc);
      EXPECT_EQ(detail[0]["type"], c.type);
      if (c.text) {
        EXPECT_EQ(detail[0]["msg"], "String should have at most " + std::to_string(c.bound) + " characters");
      }
      EXPECT_LT(r.body.size(), 16384u);  // the refused input is not echoed whole
      EXPECT_EQ(stored(), before);
    }
    SCOPED_TRACE(where + " at the bound");
    const auto r = call(c.method, c.target, c.body(c.bound).dump());
    EXPECT_EQ(r.status, c.taken) << r.body.substr(0, 300);
    if (r.status == 200 && r.json().contains("success")) {
      EXPECT_EQ(r.json()["success"], true) << r.body.substr(0, 300);
    }
  }
  EXPECT_EQ(db->get_watchlist().size(), kMaxBulkWatchlistEntries + 4);  // ABC, three single adds
}

// A camera with every text and list at its bound at once, in characters of
// UTF-8's longest form, is one body far larger than most: still taken.
TEST_F(StoredTextBoundsTest, ACameraWithEveryBoundAtOnceIsTaken) {
  auto longest = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xF0\x9F\x9A\x97";  // four bytes each
    return out;
  };
  Json line = Json::array();
  for (std::size_t i = 0; i < kMaxLinePoints; ++i) {
    Json point = {{"x", 0.123456789012345 + i}, {"y", 0.987654321098765}};
    for (std::size_t k = 2; k < kMaxPointKeys; ++k) {
      std::string key = std::to_string(k) + "_";
      key.resize(kMaxPointKeyLength, 'k');
      point[key] = -1234567.8901234567;
    }
    line.push_back(std::move(point));
  }
  const Json body = {{"name", longest(100)},
                     {"location", longest(kMaxCameraLocationLength)},
                     {"rtsp_url", "rtsp://h/" + longest(kMaxRtspUrlLength - 9)},
                     {"monitoring_line", line},
                     {"entrance_direction", longest(kMaxEntranceDirectionLength)}};
  ASSERT_GT(body.dump().size(), 64u * 1024);
  const auto made = call("POST", "/api/cameras", body.dump());
  ASSERT_EQ(made.status, 200u) << made.body.substr(0, 300);
  EXPECT_EQ(made.json()["success"], true) << made.body.substr(0, 300);
  Json edit = body;
  edit["name"] = "Edited";
  edit["rtsp_url"] = "rtsp://e/" + longest(kMaxRtspUrlLength - 9);  // another camera's address is refused
  const auto edited = call("PUT", "/api/cameras/" + std::to_string(_camera), edit.dump());
  ASSERT_EQ(edited.status, 200u) << edited.body.substr(0, 300);
  EXPECT_EQ(edited.json()["success"], true) << edited.body.substr(0, 300);
  EXPECT_EQ(db->get_camera(_camera)->at("location"), body["location"]);
}

TEST_F(StoredTextBoundsTest, TextsStoredBeforeTheBoundsStayReadable) {
  const std::string long_text = text_of(kMaxCameraLocationLength * 10, "old ");
  DatabaseProbe(*db).write("UPDATE cameras SET location = ? WHERE camera_id = ?", {long_text, _camera});
  DatabaseProbe(*db).write("UPDATE watchlist SET notes = ? WHERE plate_number = 'ABC'", {long_text});
  const auto list = call("GET", "/api/cameras");
  ASSERT_EQ(list.status, 200u);
  EXPECT_EQ(list.json()["content"]["cameras"][0]["location"], long_text);
  const auto entry = call("GET", "/api/alerts/watchlist/abc");
  ASSERT_EQ(entry.status, 200u);
  EXPECT_EQ(entry.json()["content"]["entry"]["notes"], long_text);
  // An edit of another field leaves them as they are.
  ASSERT_EQ(call("PUT", "/api/cameras/" + std::to_string(_camera), R"({"entrance_direction":"out"})").status, 200u);
  EXPECT_EQ(db->get_camera(_camera)->at("location"), long_text);
}

}  // namespace
}  // namespace korvane
