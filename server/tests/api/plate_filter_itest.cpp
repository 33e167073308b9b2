// The plate filter of the log, export and dwell routes has a length bound:
// every route that takes a plate (body field or path parameter) refuses a
// longer one with 422 before storage is read (413 when the body is past
// what the route takes at all), and serves one at the bound.
#include <gtest/gtest.h>

#include "api/camera_logs.h"
#include "api/routes_fixture.h"

namespace korvane {
namespace {

using web::Json;

struct PlateRoute {
  const char* method;
  const char* target;  // "{}" stands for the plate in the path
};

const PlateRoute kBodyRoutes[] = {
    {"POST", "/api/logs/query"},   {"POST", "/api/logs/export/"},  {"POST", "/api/dwell/visits"},
    {"POST", "/api/dwell/stats"},  {"POST", "/api/dwell/vehicles"}, {"POST", "/api/dwell/export"},
};
const PlateRoute kPathRoutes[] = {
    {"GET", "/api/logs/plate/{}"},
    {"GET", "/api/logs/export/plate/{}"},
    {"GET", "/api/dwell/plate/{}"},
    {"GET", "/api/dwell/export/plate/{}"},
};

// "AB12" repeated to n characters.
std::string plate_of(std::size_t n) {
  std::string out;
  while (out.size() < n) out += "AB12";
  return out.substr(0, n);
}

std::string with_plate(const char* target, const std::string& plate) {
  std::string out = target;
  out.replace(out.find("{}"), 2, plate);
  return out;
}

class PlateFilterTest : public korvane::testing::RoutesTest {
 protected:
  void SetUp() override {
    const int64_t owner = db->create_user("owner", "pw");
    const int64_t gate = db->add_camera(owner, "Gate", std::nullopt, "rtsp://h/gate", std::nullopt, "in");
    for (const char* plate : {"AB12CD", "XAB12"})
      db->add_log({.camera_id = gate, .plate_number = plate, .confidence = 0.9, .direction = "in",
                   .log_id = std::string("r") + plate});
    RoutesTest::SetUp();
  }

  static void expect_too_long(const korvane::testing::HttpReply& r, const char* where) {
    ASSERT_EQ(r.status, 422) << r.body.substr(0, 300);
    const Json detail = r.json()["detail"];
    ASSERT_EQ(detail.size(), 1u) << r.body.substr(0, 300);
    EXPECT_EQ(detail[0]["loc"], Json::array({where, "plate_number"}));
    EXPECT_EQ(detail[0]["type"], "string_too_long");
    EXPECT_EQ(detail[0]["msg"], "String should have at most " + std::to_string(kMaxPlateFilterLength) + " characters");
  }
};

TEST_F(PlateFilterTest, OverLongPlateAnswers422OnEveryRouteThatTakesOne) {
  const std::size_t lengths[] = {kMaxPlateFilterLength, kMaxPlateFilterLength + 1, 10000, 100000};
  for (const std::size_t n : lengths) {
    const std::string plate = plate_of(n);
    const bool served = n <= kMaxPlateFilterLength;
    for (const auto& route : kBodyRoutes) {
      SCOPED_TRACE(std::string(route.target) + " with " + std::to_string(n) + " characters");
      const std::string body = Json{{"plate_number", plate}}.dump();
      const auto r = call(route.method, route.target, body);
      if (served)
        EXPECT_EQ(r.status, 200u) << r.body.substr(0, 300);
      else if (body.size() > web::ServerOptions{}.body_limit)  // past the route's body limit: refused from the head
        EXPECT_EQ(r.status, 413u);
      else
        expect_too_long(r, "body");
    }
    for (const auto& route : kPathRoutes) {
      SCOPED_TRACE(std::string(route.target) + " with " + std::to_string(n) + " characters");
      const auto r = call(route.method, with_plate(route.target, plate));
      if (served)
        EXPECT_EQ(r.status, 200u) << r.body.substr(0, 300);
      else if (n > 16000)  // a request head past the server's 16 KiB is refused before any route
        EXPECT_EQ(r.status, 431u);
      else
        expect_too_long(r, "path");
    }
  }
  // Null stays "no plate filter".
  const auto all = call("POST", "/api/logs/query", R"({"plate_number":null})");
  ASSERT_EQ(all.status, 200u);
  EXPECT_EQ(all.json()["content"]["total"], 2);
}

}  // namespace
}  // namespace korvane
