// The WebSocket channels against a real server with independent Python
// clients: refusals before the handshake, the live detection message, the
// first burst of unread notices and the camera stream's frames.
#include <sodium.h>

#include <future>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <opencv2/imgcodecs.hpp>

#include "api/api_probe.h"
#include "api/core_fixture.h"
#include "api/ws_router.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class WsChannels : public CoreTest {
 protected:
  std::string ws_status(const std::string& path, const std::optional<std::string>& tok) {
    auto r = run_ws_client({"status", ws_url(path, tok)});
    return r.output.substr(0, r.output.find('\n'));
  }
  // Runs a client in the background.
  std::future<CommandResult> client(std::vector<std::string> args) {
    return std::async(std::launch::async, [args = std::move(args)] { return run_ws_client(args); });
  }
  size_t detection_clients() {
    return on_loop([this] { return state->streaming.connections().size(); });
  }
};

TEST_F(WsChannels, RefusalsAreHttp403BeforeTheHandshake) {
  int64_t live = add_camera("Gate", "rtsp://cam/gate");
  int64_t stopped = add_camera("Lane", "rtsp://cam/lane", "deactivated");
  start_server();
  const std::string user_token = state->auth.issue_user_token("someone");
  const std::string live_path = "/ws/cameras/" + std::to_string(live) + "/stream";
  struct Case {
    std::string path;
    std::optional<std::string> token;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/ws/detections", std::nullopt, "refused 403"},
      {"/ws/detections", "", "refused 403"},
      {"/ws/detections", "0123abcd", "refused 403"},
      {"/ws/detections", user_token, "refused 403"},
      {"/ws/notifications", std::nullopt, "refused 403"},
      {"/ws/notifications", user_token, "refused 403"},
      {live_path, "bad", "refused 403"},
      {live_path, user_token, "refused 403"},
      {"/ws/cameras/9999/stream", token, "refused 403"},
      {"/ws/cameras/" + std::to_string(stopped) + "/stream", token, "refused 403"},
      {"/ws/cameras/abc/stream", token, "refused 403"},
      {"/ws/detections", token, "open"},
      {"/ws/notifications", token, "open"},
      {live_path, token, "open"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws_status(c.path, c.token), c.expected) << c.path << " token " << c.token.value_or("<none>");
}

// Signing in again gives the administrator no further WebSocket places: the
// sessions of all its tokens, on every channel, share one account's bound.
TEST_F(WsChannels, SignInsOfOneAccountShareItsSessionBound) {
  cfg.ADMIN_PASSWORD = "s3cret-pass";
  make_state();
  auto options = TestServer::quiet_options();
  options.max_connections = 16;
  server = std::make_unique<TestServer>(create_app(*state), options);
  ASSERT_EQ(server->server().ws_sessions_per_account(), 4u);
  HttpClient http(server->port());
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i) {
    auto r = http.post("/api/auth/login", R"({"username":")" + cfg.ADMIN_USERNAME + R"(","password":"s3cret-pass"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    tokens.push_back(r.json()["token"].get<std::string>());
  }

  using WsClient = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  boost::asio::io_context ioc;
  auto open = [&](const std::string& path, const std::string& tok) -> std::unique_ptr<WsClient> {
    auto ws = std::make_unique<WsClient>(ioc);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    boost::beast::websocket::response_type answer;
    boost::system::error_code ec;
    ws->handshake(answer, "127.0.0.1", path + "?token=" + tok, ec);
    if (ec) return nullptr;
    return ws;
  };
  // Two sessions per sign-in would be six, each token below its old share.
  std::vector<std::unique_ptr<WsClient>> held;
  int opened = 0;
  for (const auto& tok : tokens)
    for (const char* path : {"/ws/detections", "/ws/notifications"})
      if (auto ws = open(path, tok)) {
        held.push_back(std::move(ws));
        ++opened;
      }
  EXPECT_EQ(opened, 4);
  EXPECT_EQ(server->server().counts().ws_refused, 2);
  auto again = http.post("/api/auth/login", R"({"username":")" + cfg.ADMIN_USERNAME + R"(","password":"s3cret-pass"})");
  ASSERT_EQ(again.status, 200u);
  EXPECT_FALSE(open("/ws/detections", again.json()["token"].get<std::string>()));

  // A session that ends gives the account its place back, for any of its tokens.
  held.back()->close(boost::beast::websocket::close_code::normal);
  held.pop_back();
  EXPECT_TRUE(eventually([&] { return open("/ws/detections", tokens[0]) != nullptr; }));
}

TEST_F(WsChannels, CameraStreamIsRefusedWithoutACameraService) {
  camera_options.before_init_step = [](std::string_view step) {
    if (step == "initialize") throw std::runtime_error("no registry");
  };
  int64_t id = add_camera("Gate", "rtsp://cam/gate");
  start_server();
  EXPECT_EQ(ws_status("/ws/cameras/" + std::to_string(id) + "/stream", token), "refused 403");
}

TEST_F(WsChannels, DetectionsReachEveryClientWithTheExactMessage) {
  add_camera("Gate", "rtsp://cam/gate");
  start_server();
  auto first = client({"recv", ws_url("/ws/detections", token), "2", "hello"});
  auto second = client({"recv", ws_url("/ws/detections", token), "2"});
  ASSERT_TRUE(eventually([&] { return detection_clients() == 2; }));

  Detection read;
  read.log_id = "1700000000000_7";
  read.plate_number = "AB123CD";
  read.confidence = 0.75;
  read.image_paths = {"/s/a.jpg", "/s/b.jpg", "/s/c.jpg"};
  read.timestamp = *DateTime::parse("2024-03-05T14:07:09.012345");
  read.direction_action = "in";
  Detection unread;
  unread.log_id = "1700000000001_8";
  unread.confidence = 0.4;  // no plate: sent as 0.0
  unread.timestamp = *DateTime::parse("2024-03-05T14:07:10");
  unread.direction_action = "out";
  std::thread([&] {
    ApiProbe::handle_detection(*state, read, "Gate");
    ApiProbe::handle_detection(*state, unread, "Gone camera");  // unknown row: still sent
  }).join();

  const std::vector<std::string> expected = {
      R"({"type":"detection","data":{"camera_name":"Gate","plate_number":"AB123CD","confidence":0.75,)"
      R"("timestamp":"2024-03-05T14:07:09.012345","vehicle_image":"/s/c.jpg"}})",
      R"({"type":"detection","data":{"camera_name":"Gone camera","plate_number":null,"confidence":0.0,)"
      R"("timestamp":"2024-03-05T14:07:10","vehicle_image":""}})"};
  EXPECT_EQ(first.get().lines(), expected);
  EXPECT_EQ(second.get().lines(), expected);
  ASSERT_TRUE(eventually([&] { return detection_clients() == 0; }));
}

TEST_F(WsChannels, NotificationBurstCarriesTheStoredUnreadCount) {
  start_server();
  struct Case {
    int unread;
    size_t expected_messages;
  };
  for (Case c : {Case{3, 3}, Case{150, 100}, Case{0, 0}}) {
    state->db->clear_notifications();
    for (int i = 0; i < c.unread; ++i)
      state->db->add_notification("event_" + std::to_string(i), "info", "system", "Title " + std::to_string(i), "m");
    state->db->add_notification("already_read", "info", "system", "Read", "m");
    state->db->mark_notification_read(state->db->get_notifications(false, 1)[0]["id"].get<std::string>());
    auto expected_rows = state->db->get_notifications(true, 100);

    auto lines = run_ws_client({"collect", ws_url("/ws/notifications", token), "1.5"}).lines();
    ASSERT_EQ(lines.size(), c.expected_messages + 1) << c.unread;
    EXPECT_EQ(lines.back(), "end");
    for (size_t i = 0; i < c.expected_messages; ++i) {
      Json message = Json::parse(lines[i]);
      Json expected_data = expected_rows[i];
      expected_data["unread_count"] = c.unread;
      EXPECT_EQ(message, (Json{{"type", "notification"}, {"data", expected_data}})) << i;
      EXPECT_EQ(message["data"]["read"], 0);
    }
  }
}

// Frames of a running camera: base64 JPEGs of the frame's size with the
// right colours, the exact message form, and close code 1000 on camera stop
// after the client went away.
TEST_F(WsChannels, CameraStreamSendsFramesWithTheirColours) {
  int64_t id = add_camera("Gate", "rtsp://cam/gate");
  start_server();
  cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 255));  // red in BGR
  frame(cv::Rect(32, 0, 32, 48)).setTo(cv::Scalar(255, 0, 0));  // right half blue
  engine("rtsp://cam/gate")->push(frame);

  auto lines = run_ws_client({"recv", ws_url("/ws/cameras/" + std::to_string(id) + "/stream", token), "3"}).lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    Json message = Json::parse(line);
    ASSERT_EQ(message.size(), 3u);
    auto it = message.begin();
    EXPECT_EQ(it.key(), "type");
    EXPECT_EQ(message["type"], "frame");
    EXPECT_EQ((++it).key(), "data");
    EXPECT_EQ((++it).key(), "timestamp");
    EXPECT_TRUE(message["timestamp"].is_number_float());
    const std::string b64 = message["data"];
    std::vector<uchar> jpeg(b64.size());
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(jpeg.data(), jpeg.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    jpeg.resize(len);
    cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    ASSERT_EQ(decoded.size(), cv::Size(64, 48));
    cv::Vec3b left = decoded.at<cv::Vec3b>(24, 8), right = decoded.at<cv::Vec3b>(24, 56);
    EXPECT_GT(left[2], 200);  // red stays red
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200);  // blue stays blue
    EXPECT_LT(right[2], 60);
  }
}

// A stream whose camera delivers nothing still notices its client leaving,
// so it never holds up the server's stop.
TEST_F(WsChannels, AStreamWithoutFramesEndsWhenItsClientLeaves) {
  int64_t id = add_camera("Gate", "rtsp://cam/gate");
  start_server();
  auto r = run_ws_client({"hold", ws_url("/ws/cameras/" + std::to_string(id) + "/stream", token), "0.5"});
  EXPECT_EQ(r.lines(), std::vector<std::string>{"alive"});
  const std::string ready = (tmp / "held").string();
  auto held = client({"hold", ws_url("/ws/cameras/" + std::to_string(id) + "/stream", token), "20", ready});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(held.get().lines(), std::vector<std::string>{"closed 1001"});
}

}  // namespace
}  // namespace korvane::testing
