// Camera routes on a loopback server with real storage and the camera
// service running cameras on hand-driven capture engines; and the same
// routes while the camera service is not running.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "api/api_probe.h"
#include "api/camera_router.h"
#include "api/shared.h"
#include "core_fixture.h"
#include "cv_engine/cctv_instance_probe.h"
#include "support/database_probe.h"
#include "support/rtsp_source.h"

namespace korvane {
namespace {

using korvane::testing::HttpClient;
using korvane::testing::HttpReply;
using web::Json;
using korvane::testing::eventually;
using namespace std::chrono_literals;

const char* const kLine = R"([{"x":0,"y":0.5},{"x":1,"y":0.5}])";

class CameraRoutesTest : public korvane::testing::CoreTest {
 protected:
  // The whole server, camera service included.
  void serve() {
    start_server();
    client = std::make_unique<HttpClient>(server->port());
  }
  // The routes without a camera service.
  void serve_without_cameras() {
    make_state();
    server = std::make_unique<korvane::testing::TestServer>(create_app(state->cfg, state->auth, *state->db, state->notices));
    token = state->auth.issue_token();
    client = std::make_unique<HttpClient>(server->port());
  }

  HttpReply call(const std::string& method, const std::string& target, const std::string& body = "") {
    return client->request(method, target, body, {{"Authorization", "Bearer " + token}});
  }
  // The envelope of a 200 answer.
  Json envelope(const std::string& method, const std::string& target, const std::string& body = "") {
    auto r = call(method, target, body);
    EXPECT_EQ(r.status, 200) << method << " " << target << ": " << r.body;
    return r.status == 200 ? r.json() : Json();
  }
  static std::string miss(const std::string& text) { return error_response(text).dump(); }

  int64_t create(const std::string& name, const std::string& url) {
    Json j = envelope("POST", "/api/cameras",
                      R"({"name":")" + name + R"(","rtsp_url":")" + url + R"(","monitoring_line":)" + kLine +
                          R"(,"entrance_direction":"in"})");
    EXPECT_EQ(j["success"], true) << j.dump();
    return j["content"]["camera_id"].get<int64_t>();
  }
  std::string path(int64_t id, const std::string& action = "") {
    return "/api/cameras/" + std::to_string(id) + action;
  }
  Json listed(int64_t id) {
    const Json all = envelope("GET", "/api/cameras");
    for (const auto& c : all["content"]["cameras"])
      if (c["camera_id"] == id) return c;
    return nullptr;
  }
  CameraService& cams() { return *state->cameras(); }
  std::shared_ptr<RizadaDEZAInstance> instance(const std::string& name) {
    return ApiProbe::manager(cams())->get_camera(name);
  }

  std::unique_ptr<HttpClient> client;
};

TEST_F(CameraRoutesTest, CreateStoresTheCameraAsSentAndListsItNewestFirst) {
  serve();
  Json made = envelope("POST", "/api/cameras",
                       R"({"name":"  Gate ","location":"North","rtsp_url":"rtsp://cam/gate","monitoring_line":)" +
                           std::string(kLine) + R"(,"extra":1})");
  ASSERT_EQ(made["success"], true) << made.dump();
  const int64_t gate = made["content"]["camera_id"].get<int64_t>();
  Json camera = made["content"]["camera"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : camera.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"camera_id", "user_id", "name", "location", "rtsp_url", "status", "state",
                                             "monitoring_line", "entrance_direction", "created_at", "updated_at"}));
  EXPECT_EQ(camera["camera_id"], gate);
  EXPECT_EQ(camera["user_id"], 1);
  EXPECT_EQ(camera["name"], "Gate");
  EXPECT_EQ(camera["status"], "inactive");
  EXPECT_EQ(camera["state"], nullptr);
  EXPECT_EQ(camera["monitoring_line"].dump(), R"([{"x":0.0,"y":0.5},{"x":1.0,"y":0.5}])");
  EXPECT_EQ(camera["entrance_direction"], nullptr);
  EXPECT_FALSE(instance("Gate"));  // only stored

  // Same second of creation: the later id comes first.
  const int64_t yard = create("Yard", "rtsp://cam/yard");
  Json list = envelope("GET", "/api/cameras")["content"]["cameras"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["camera_id"], yard);
  EXPECT_EQ(list[1]["camera_id"], gate);
  EXPECT_EQ(list[1]["is_live"], false);

  // Refusals answer storage's text; nothing more is stored.
  struct Case {
    std::string body;
    std::string text;
  };
  const Case refused[] = {
      {R"({"name":"Other","rtsp_url":"rtsp://cam/gate","monitoring_line":)" + std::string(kLine) + "}",
       "Camera 'Other' or RTSP URL 'rtsp://cam/gate' already exists for this user"},
      {R"({"name":"Gate ","rtsp_url":"rtsp://cam/new","monitoring_line":)" + std::string(kLine) + "}",
       "Camera 'Gate ' or RTSP URL 'rtsp://cam/new' already exists for this user"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(envelope("POST", "/api/cameras", c.body).dump(), miss(c.text));
  }
  EXPECT_EQ(envelope("GET", "/api/cameras")["content"]["cameras"].size(), 2u);
}

TEST_F(CameraRoutesTest, BadBodiesAndIdsAnswer422) {
  serve();
  const int64_t gate = create("Gate", "rtsp://cam/gate");
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    Json loc;
    std::string msg_end;
  };
  const Case cases[] = {
      {"POST", "/api/cameras", R"({"name":"Gate2","rtsp_url":"r"})", {"body", "monitoring_line"}, "Field required"},
      {"POST", "/api/cameras", R"({"name":"Gate2","rtsp_url":"r","monitoring_line":[{"x":1,"y":1}]})",
       {"body", "monitoring_line"}, "after validation, not 1"},
      {"POST", "/api/cameras", R"({"name":"Gate2","rtsp_url":"r","monitoring_line":[{"x":1,"y":1},{"x":2}]})",
       {"body", "monitoring_line"}, "Invalid point"},
      {"POST", "/api/cameras", R"({"name":")" + std::string(101, 'n') + R"(","rtsp_url":"r","monitoring_line":)" + kLine + "}",
       {"body", "name"}, "at most 100 characters"},
      {"PUT", path(gate), R"({"monitoring_line":[]})", {"body", "monitoring_line"}, "after validation, not 0"},
      {"PUT", path(gate), R"({"rtsp_url":""})", {"body", "rtsp_url"}, "at least 1 character"},
      {"PUT", "/api/cameras/gate", "{}", {"path", "camera_id"}, "unable to parse string as an integer"},
      {"POST", "/api/cameras/1.5/start", "", {"path", "camera_id"}, "unable to parse string as an integer"},
      {"GET", "/api/cameras/snapshot/x", "", {"path", "camera_id"}, "unable to parse string as an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto r = call(c.method, c.target, c.body);
    ASSERT_EQ(r.status, 422) << r.body;
    Json detail = r.json()["detail"];
    ASSERT_EQ(detail.size(), 1u) << r.body;
    EXPECT_EQ(detail[0]["loc"], c.loc);
    EXPECT_TRUE(detail[0]["msg"].get<std::string>().ends_with(c.msg_end)) << detail[0]["msg"];
  }
  EXPECT_EQ(client->get("/api/cameras").status, 401);
  EXPECT_EQ(client->request("POST", path(9999, "/delete")).status, 401);
}

TEST_F(CameraRoutesTest, StartStopDeactivateAndTheirMisses) {
  serve();
  const int64_t gate = create("Gate", "rtsp://cam/gate");
  EXPECT_EQ(envelope("POST", path(gate, "/start")).dump(), success_response({{"message", "Started"}}).dump());
  // Started, but "active" and listed live only once a frame has arrived; a
  // second start meanwhile does not make it so.
  EXPECT_EQ(camera_row(gate)["status"], "inactive");
  EXPECT_EQ(camera_state(gate), "activated");
  EXPECT_EQ(listed(gate)["is_live"], false);
  auto running = instance("Gate");
  EXPECT_EQ(envelope("POST", path(gate, "/start"))["success"], true);
  EXPECT_EQ(camera_row(gate)["status"], "inactive");
  send_frame("rtsp://cam/gate");
  EXPECT_TRUE(eventually([&] { return camera_row(gate)["status"] == "active"; }));
  EXPECT_TRUE(cams().is_live("Gate"));
  EXPECT_EQ(listed(gate)["is_live"], true);
  // A second start leaves the running instance alone.
  EXPECT_EQ(envelope("POST", path(gate, "/start"))["success"], true);
  EXPECT_EQ(instance("Gate"), running);
  EXPECT_EQ(engine_builds("rtsp://cam/gate"), 1);
  EXPECT_EQ(camera_row(gate)["status"], "active");

  // Live but not "active" (its stream went quiet) lists as not live.
  state->db->update_camera(gate, {.status = "inactive"});
  EXPECT_EQ(listed(gate)["is_live"], false);

  EXPECT_EQ(envelope("POST", path(gate, "/stop")).dump(), success_response({{"message", "Stopped"}}).dump());
  EXPECT_FALSE(cams().is_live("Gate"));
  EXPECT_EQ(camera_row(gate)["status"], "inactive");
  EXPECT_EQ(camera_state(gate), "deactivated");
  EXPECT_EQ(listed(gate)["is_live"], false);

  envelope("POST", path(gate, "/start"));
  EXPECT_EQ(envelope("POST", "/api/cameras/deactivate/" + std::to_string(gate)).dump(),
            success_response({{"message", "Deactivated"}}).dump());
  EXPECT_FALSE(cams().is_live("Gate"));
  EXPECT_EQ(camera_state(gate), "deactivated");

  struct Case {
    const char* method;
    std::string target;
    std::string answer;
  };
  const Case misses[] = {
      {"POST", path(9999, "/start"), miss("Failed to start")},
      {"POST", path(9999, "/stop"), success_response({{"message", "Stopped"}}).dump()},
      {"POST", path(9999, "/delete"), success_response({{"message", "Deleted"}}).dump()},
      {"POST", "/api/cameras/deactivate/9999", miss("Camera not found")},
      {"GET", "/api/cameras/snapshot/9999", miss("Camera not found")},
      {"PUT", path(9999), miss("Not found")},
      {"PUT", path(gate), miss("No data")},
  };
  for (const auto& c : misses) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(envelope(c.method, c.target, c.method == std::string("PUT") ? "{}" : "").dump(), c.answer);
  }
  EXPECT_EQ(envelope("PUT", path(gate), R"({"unknown":"x"})").dump(), miss("No data"));
}

TEST_F(CameraRoutesTest, EditsRestartALiveCameraOnlyForItsLineAddressNameOrDirection) {
  serve();
  const int64_t gate = create("Gate", "rtsp://cam/gate");
  const int64_t idle = create("Idle", "rtsp://cam/idle");
  envelope("POST", path(gate, "/start"));
  auto first = instance("Gate");

  Json edited = envelope("PUT", path(gate), R"({"location":"North"})");
  EXPECT_EQ(edited["content"]["camera"]["location"], "North");
  EXPECT_EQ(instance("Gate"), first);  // location alone: no restart

  edited = envelope("PUT", path(gate), R"({"location":null})");
  EXPECT_EQ(edited["content"]["camera"]["location"], "North");  // null leaves it
  EXPECT_EQ(instance("Gate"), first);

  envelope("PUT", path(gate), R"({"name":"Gate"})");  // unchanged value, still a restart key
  auto second = instance("Gate");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(cams().is_live("Gate"));

  edited = envelope("PUT", path(gate), R"({"name":"Main gate","monitoring_line":[{"x":0.2,"y":0.1},{"x":0.8,"y":0.9}]})");
  EXPECT_EQ(edited["content"]["camera"]["name"], "Main gate");
  EXPECT_FALSE(instance("Gate"));
  EXPECT_TRUE(cams().is_live("Main gate"));
  EXPECT_EQ(instance("Main gate")->monitoring_line.dump(), R"([{"x":0.2,"y":0.1},{"x":0.8,"y":0.9}])");

  // An edit never starts a camera that is not live.
  envelope("PUT", path(idle), R"({"rtsp_url":"rtsp://cam/idle2","entrance_direction":"out"})");
  EXPECT_FALSE(instance("Idle"));
  EXPECT_EQ(camera_row(idle)["rtsp_url"], "rtsp://cam/idle2");

  // A refused edit answers storage's text and changes nothing.
  const std::string before = camera_row(idle).dump();
  EXPECT_EQ(envelope("PUT", path(idle), R"({"name":"Main gate"})").dump(),
            miss("Camera name already exists for this user"));
  EXPECT_EQ(envelope("PUT", path(idle), R"({"rtsp_url":"rtsp://cam/gate"})").dump(),
            miss("Camera name already exists for this user"));
  EXPECT_EQ(camera_row(idle).dump(), before);
  EXPECT_TRUE(cams().is_live("Main gate"));
}

TEST_F(CameraRoutesTest, ARenamedStoppedCameraStartsAgain) {
  serve();
  const int64_t gate = create("Gate", "rtsp://cam/gate");
  envelope("POST", path(gate, "/start"));
  envelope("POST", "/api/cameras/deactivate/" + std::to_string(gate));
  ASSERT_TRUE(instance("Gate"));  // kept, stopped, holding its name and address
  envelope("PUT", path(gate), R"({"name":"Renamed"})");
  EXPECT_FALSE(instance("Gate"));
  EXPECT_EQ(envelope("POST", path(gate, "/start")).dump(), success_response({{"message", "Started"}}).dump());
  EXPECT_TRUE(cams().is_live("Renamed"));
}

TEST_F(CameraRoutesTest, DeletingARunningCameraStopsItFirst) {
  serve();
  const int64_t gate = create("Gate", "rtsp://cam/gate");
  envelope("POST", path(gate, "/start"));
  auto control = engine("rtsp://cam/gate");
  EXPECT_EQ(envelope("POST", path(gate, "/delete")).dump(), success_response({{"message", "Deleted"}}).dump());
  EXPECT_FALSE(state->db->get_camera(gate));
  EXPECT_FALSE(instance("Gate"));
  {
    std::lock_guard guard(control->mutex);
    EXPECT_FALSE(control->running);
  }
  // Its name and address are free for a new camera that runs.
  const int64_t again = create("Gate", "rtsp://cam/gate");
  EXPECT_EQ(envelope("POST", path(again, "/start"))["success"], true);
  EXPECT_TRUE(cams().is_live("Gate"));
}

TEST_F(CameraRoutesTest, SnapshotIsTheNewestFileOnceOneExists) {
  serve();
  const int64_t gate = create("Gate", "rtsp://cam/gate");
  EXPECT_EQ(envelope("GET", "/api/cameras/snapshot/" + std::to_string(gate)).dump(), miss("Snapshot not available"));
  envelope("POST", path(gate, "/start"));
  auto folder = probe(instance("Gate")).snapshots_dir();
  const std::string target = "/api/cameras/snapshot/" + std::to_string(gate);
  if (std::filesystem::is_empty(folder)) {
    EXPECT_EQ(envelope("GET", target).dump(), miss("Snapshot not available"));
  }
  const auto file = folder / "snap_29991231_235959.jpg";
  std::ofstream(file) << "jpeg";
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(envelope("GET", target).dump(), success_response({{"snapshot", file.string()}}).dump());
}

// Every answer that names a stream address hides its credentials and query
// values, keeping the rest of the text; the operator's toast shows it as is.
TEST_F(CameraRoutesTest, RefusalsNeverShowTheCredentialsOfAnAddress) {
  serve();
  create("Gate", "rtsp://exituser:exitpw3@10.0.0.5:554/live");
  create("Side", "rtsp://admin@10.0.0.6/live");
  create("Token", "rtsp://10.0.0.7/live?token=abc123&ch=1");
  struct Case {
    std::string name;
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {"Dup URL", "rtsp://exituser:exitpw3@10.0.0.5:554/live",
       "Camera 'Dup URL' or RTSP URL 'rtsp://***:***@10.0.0.5:554/live' already exists for this user"},
      {"Dup user", "rtsp://admin@10.0.0.6/live",
       "Camera 'Dup user' or RTSP URL 'rtsp://***@10.0.0.6/live' already exists for this user"},
      {"Dup token", "rtsp://10.0.0.7/live?token=abc123&ch=1",
       "Camera 'Dup token' or RTSP URL 'rtsp://10.0.0.7/live?token=***&ch=***' already exists for this user"},
      {"Gate", "rtsp://other:s3cond@10.0.0.9/x",
       "Camera 'Gate' or RTSP URL 'rtsp://***:***@10.0.0.9/x' already exists for this user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Json{{"name", c.name}, {"rtsp_url", c.url}, {"monitoring_line", Json::parse(kLine)}}.dump();
    EXPECT_EQ(envelope("POST", "/api/cameras", body).dump(), miss(c.text));
  }
  EXPECT_EQ(envelope("GET", "/api/cameras")["content"]["cameras"].size(), 3u);

  // A refused address comes back in its field error masked too, on create and on edit.
  const std::string long_url = "rtsp://exituser:exitpw3@10.0.0.5/" + std::string(kMaxRtspUrlLength, 'a');
  const std::string bodies[][3] = {
      {"POST", "/api/cameras", Json{{"name", "Long"}, {"rtsp_url", long_url}, {"monitoring_line", Json::parse(kLine)}}.dump()},
      {"PUT", path(envelope("GET", "/api/cameras")["content"]["cameras"][0]["camera_id"].get<int64_t>()),
       Json{{"rtsp_url", long_url}}.dump()},
  };
  for (const auto& [method, target, body] : bodies) {
    SCOPED_TRACE(method);
    auto r = call(method, target, body);
    ASSERT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.body.find("exitpw3"), std::string::npos) << r.body;
    EXPECT_EQ(r.json()["detail"][0]["input"].get<std::string>().rfind("rtsp://***:***@10.0.0.5/aaa", 0), 0u) << r.body;
  }
}

// The real capture engine and models against GStreamer's RTSP server: a
// camera is live only with frames arriving; one whose source refuses the
// connection, rejects the credentials or does not know the path is stored
// "error" within seconds, with the reason logged, and stays so while the
// engine keeps trying.
class CameraRoutesOnRealSourcesTest : public CameraRoutesTest {
 protected:
  CameraRoutesOnRealSourcesTest() { camera_options.instance_options.engine_factory = nullptr; }
  int rtsp_port = korvane::testing::free_port();
};

TEST_F(CameraRoutesOnRealSourcesTest, OnlyADeliveringSourceIsLiveAndARefusedOneIsAnErrorWithinSeconds) {
  korvane::testing::RtspServer rtsp(rtsp_port, "viewer", "hunter2x");
  serve();
  const std::string closed = std::to_string(korvane::testing::free_port());
  const std::string here = "127.0.0.1:" + std::to_string(rtsp_port);
  struct Case {
    std::string name;
    std::string url;
    std::string reason;  // empty: the source delivers
    int64_t id = 0;
  };
  Case cases[] = {
      {"Closed", "rtsp://viewer:hunter2x@127.0.0.1:" + closed + "/none",
       "rtsp://127.0.0.1:" + closed + "/none: Connection refused"},
      {"Wrong password", "rtsp://viewer:wr0ngpass@" + here + "/test",
       "rtsp://" + here + "/test: Server returned 401 Unauthorized"},
      {"Wrong path", "rtsp://viewer:hunter2x@" + here + "/none",
       "rtsp://" + here + "/none: Server returned 404 Not Found"},
      {"Good", "rtsp://viewer:hunter2x@" + here + "/test", ""},
  };
  for (auto& c : cases) {
    c.id = create(c.name, c.url);
    EXPECT_EQ(envelope("POST", path(c.id, "/start")).dump(), success_response({{"message", "Started"}}).dump());
  }
  auto unavailable_lines = [&](const Case& c) {
    int n = 0;
    for (const auto& line : lines.all())
      if (line.starts_with("[" + c.name + "] Stream unavailable: " + c.reason)) ++n;
    return n;
  };
  auto check = [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Json camera = listed(c.id);
      if (c.reason.empty()) {
        EXPECT_EQ(camera["status"], "active");
        EXPECT_EQ(camera["is_live"], true);
        EXPECT_FALSE(cams().get_frame(c.name).empty());
      } else {
        EXPECT_EQ(camera["status"], "error");
        EXPECT_EQ(camera["is_live"], false);
        EXPECT_EQ(unavailable_lines(c), 1);
      }
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(eventually(
        [&] {
          const Json camera = listed(c.id);
          return c.reason.empty() ? camera["is_live"] == true : camera["status"] == "error";
        },
        10s));
  }
  check();
  // Two more attempts of each refused camera (1 s and 2 s apart): nothing
  // turns them live or "active", and the reason is told once.
  std::this_thread::sleep_for(3500ms);
  check();
  for (const auto& line : lines.all())
    for (const char* secret : {"hunter2x", "wr0ngpass", "viewer:"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A source that takes the connection and never says a word: a listening
// socket on loopback whose connections the kernel completes and nobody reads.
class SilentSource {
 public:
  SilentSource() {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(_fd, 64) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no silent source");
    _port = ntohs(addr.sin_port);
  }
  ~SilentSource() { ::close(_fd); }
  SilentSource(const SilentSource&) = delete;
  SilentSource& operator=(const SilentSource&) = delete;
  std::string url(const std::string& path) const { return "rtsp://127.0.0.1:" + std::to_string(_port) + "/" + path; }

 private:
  int _fd = -1;
  int _port = 0;
};

// Every way a camera starts (start route, resume at start-up, watchdog
// restart, edit of a running camera) stores "inactive" and lists it not live
// until a frame arrives: a silent source never reads "active", and ends in
// "error" when its engine's attempt times out; a delivering one turns
// "active".
TEST_F(CameraRoutesOnRealSourcesTest, ACameraIsActiveOnlyOnceAFrameHasArrivedOnEveryStartPath) {
  camera_options.watchdog_interval = 500ms;
  camera_options.fail_threshold = 1;
  camera_options.restart_backoff = 60s;
  korvane::testing::RtspServer rtsp(rtsp_port, "viewer", "hunter2x");
  SilentSource silent;
  const int64_t resumed = add_camera("Resumed", silent.url("resumed"));
  DatabaseProbe(*state->db).run([](sqlite::Connection& c) {
    c.exec(R"(CREATE TABLE status_writes(seq INTEGER PRIMARY KEY AUTOINCREMENT, camera_id INTEGER, status TEXT);
              CREATE TRIGGER status_audit AFTER UPDATE OF status ON cameras BEGIN
                INSERT INTO status_writes(camera_id, status) VALUES (NEW.camera_id, NEW.status);
              END;)");
  });
  // Statuses stored for the camera after write number `after`, and the last number.
  auto writes = [&](int64_t id, int64_t after = 0) {
    const auto rows = DatabaseProbe(*state->db).run([&](sqlite::Connection& c) {
      return c.query("SELECT seq, status FROM status_writes WHERE camera_id = ? AND seq > ? ORDER BY seq",
                     sqlite::Params{sqlite::Value(id), sqlite::Value(after)});
    });
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["status"].get<std::string>());
    return out;
  };
  auto last_write = [&] {
    const auto rows = DatabaseProbe(*state->db).run(
        [](sqlite::Connection& c) { return c.query("SELECT COALESCE(MAX(seq), 0) AS seq FROM status_writes"); });
    return rows.at(0)["seq"].get<int64_t>();
  };
  auto has = [](const std::vector<std::string>& list, const char* status) {
    return std::find(list.begin(), list.end(), status) != list.end();
  };
  serve();  // resumes "Resumed"; the watchdog restarts it at its first check

  const int64_t routed = create("Routed", silent.url("routed"));
  envelope("POST", path(routed, "/start"));
  const int64_t edited = create("Edited", "rtsp://viewer:hunter2x@127.0.0.1:" + std::to_string(rtsp_port) + "/test");
  envelope("POST", path(edited, "/start"));
  EXPECT_EQ(camera_row(edited)["status"], "inactive");
  ASSERT_TRUE(eventually([&] { return listed(edited)["is_live"] == true; }, 10s));
  EXPECT_EQ(camera_row(edited)["status"], "active");
  const int64_t before_edit = last_write();
  envelope("PUT", path(edited), R"({"rtsp_url":")" + silent.url("edited") + R"("})");

  struct Case {
    const char* path;
    int64_t id;
    int64_t after;
  };
  const Case silent_cases[] = {{"resume and watchdog", resumed, 0}, {"start route", routed, 0},
                               {"edit", edited, before_edit}};
  // Past the 10 s without a frame after which the recognition loop gives up
  // on the stream: sampled all along, none of them ever live.
  const auto until = std::chrono::steady_clock::now() + 12s;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& c : silent_cases) EXPECT_EQ(listed(c.id)["is_live"], false) << c.path;
    std::this_thread::sleep_for(250ms);
  }
  const auto notices = notices_stored();  // the watchdog restarted it
  EXPECT_TRUE(has(notices, ("engine_down_" + std::to_string(resumed)).c_str())) << ::testing::PrintToString(notices);
  for (const auto& c : silent_cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(eventually([&] { return camera_row(c.id)["status"] == "error"; }, 30s));
    const auto stored = writes(c.id, c.after);
    EXPECT_FALSE(has(stored, "active")) << ::testing::PrintToString(stored);
    EXPECT_TRUE(has(stored, "inactive")) << ::testing::PrintToString(stored);
  }
}

TEST_F(CameraRoutesTest, WithoutTheCameraServiceOnlyStorageIsTouched) {
  serve_without_cameras();
  const int64_t gate = create("Gate", "rtsp://cam/gate");
  state->db->update_camera(gate, {.status = "active"});
  EXPECT_EQ(listed(gate)["is_live"], nullptr);
  EXPECT_EQ(envelope("POST", path(gate, "/start")).dump(), miss("Failed to start"));
  EXPECT_EQ(envelope("POST", path(gate, "/stop"))["success"], true);
  EXPECT_EQ(camera_row(gate)["status"], "inactive");
  EXPECT_EQ(envelope("PUT", path(gate), R"({"name":"Renamed"})")["content"]["camera"]["name"], "Renamed");
  EXPECT_EQ(envelope("GET", "/api/cameras/snapshot/" + std::to_string(gate)).dump(), miss("Snapshot not available"));
  state->db->set_camera_state(gate, "activated");
  EXPECT_EQ(envelope("POST", "/api/cameras/deactivate/" + std::to_string(gate))["success"], true);
  EXPECT_EQ(camera_state(gate), "deactivated");  // not resumed at the next start
  EXPECT_EQ(envelope("POST", path(gate, "/delete"))["success"], true);
  EXPECT_FALSE(state->db->get_camera(gate));

  // Before any user exists, storage refuses the owner.
  DatabaseProbe(*state->db).write("DELETE FROM users");
  EXPECT_EQ(envelope("POST", "/api/cameras",
                     R"({"name":"Gate","rtsp_url":"rtsp://cam/gate","monitoring_line":)" + std::string(kLine) + "}")
                .dump(),
            miss("Camera 'Gate' or RTSP URL 'rtsp://cam/gate' already exists for this user"));
}

}  // namespace
}  // namespace korvane
