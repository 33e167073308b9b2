// Live camera feeds on a real loopback server with independent Python
// clients: every viewer of a camera gets the message of one shared encoding,
// made on the worker pool, and viewers are closed when the camera service
// goes away.
#include <sodium.h>

#include <future>
#include <thread>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "api/camera_streams.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane::testing {
namespace {

using Json = nlohmann::ordered_json;

// The mutex covers the picture map and the service flag, because a test changes both while the
// feeds read them through the callback. The server is declared last and so destroyed first, while
// the streams, the pictures and the mutex that its handlers lead to still exist.
class CameraFeeds : public ::testing::Test {
 protected:
  CameraFeeds() {
    // The callback has three answers: no value when the service is down, an empty picture for a
    // camera that was never shown, otherwise the stored picture. Copying a cv::Mat shares its
    // pixels, so repeated calls return the same buffer until show replaces it.
    streams = std::make_shared<CameraStreams>([this](const std::string& name) -> std::optional<cv::Mat> {
      std::lock_guard lock(mutex);
      if (service_down) return std::nullopt;
      auto it = frames.find(name);
      return it == frames.end() ? cv::Mat() : it->second;
    });
    web::App app("Test", "0");
    web::Router router;
    router.websocket("/stream/{name}", {.path = web::Model().field("name", web::Type::string())},
                     [streams = streams](web::Request& req) -> std::optional<web::WebSocketHandlers> {
                       // The name is copied into the handlers because they run long after this
                       // request callback has returned.
                       const std::string name = req.path_params.get<std::string>("name");
                       return web::WebSocketHandlers{
                           .on_open = [streams, name](const auto& ws) { streams->add(name, ws); },
                           .on_message = [](const auto&, std::string, bool) {},
                           .on_close = [streams, name](const auto& ws) { streams->remove(name, ws); }};
                     });
    app.include(router);
    server = std::make_unique<TestServer>(std::move(app));
  }

  // Replaces the whole picture instead of drawing into it, so a reader still holding the earlier
  // one keeps its pixels unchanged.
  void show(const std::string& camera, cv::Mat frame) {
    std::lock_guard lock(mutex);
    frames[camera] = std::move(frame);
  }

  // The async launch policy gives each client its own thread at once, so several can watch
  // together. The future must be kept: its destructor waits for the client to end.
  std::future<CommandResult> client(std::vector<std::string> args) {
    return std::async(std::launch::async, [args = std::move(args)] { return run_ws_client(args); });
  }

  std::string url(const std::string& camera) { return server->url("/stream/" + camera, "ws"); }

  // Returns an empty picture when the text is not valid base64. The text length is a sufficient
  // buffer size, since 8 characters hold at most 6 bytes; the real length is set afterwards.
  static cv::Mat decode(const Json& message) {
    const std::string b64 = message.at("data");
    std::vector<uchar> jpeg(b64.size());
    size_t len = 0;
    if (sodium_base642bin(jpeg.data(), jpeg.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
      return {};
    jpeg.resize(len);
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
  }

  std::mutex mutex;
  std::map<std::string, cv::Mat> frames;
  bool service_down = false;
  std::shared_ptr<CameraStreams> streams;
  std::unique_ptr<TestServer> server;
};

TEST_F(CameraFeeds, ViewersOfOneCameraShareOneEncodingMadeOffTheLoop) {
  show("gate", cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 0, 255)));  // red
  show("lane", cv::Mat(90, 160, CV_8UC3, cv::Scalar(255, 0, 0)));  // blue

  std::vector<std::future<CommandResult>> viewers;
  for (int i = 0; i < 4; ++i) viewers.push_back(client({"recv", url("gate"), "5"}));
  auto lane = client({"recv", url("lane"), "5"});

  std::vector<std::string> gate_data;
  for (auto& v : viewers) {
    const auto lines = v.get().lines();
    ASSERT_EQ(lines.size(), 5u);
    // Starts again for each viewer, and equal stamps pass, so only a step backwards fails.
    double last_stamp = 0;
    for (const auto& line : lines) {
      const Json message = Json::parse(line);
      ASSERT_EQ(message.size(), 3u);
      EXPECT_EQ(message.begin().key(), "type");
      EXPECT_EQ(message["type"], "frame");
      EXPECT_GE(message["timestamp"].get<double>(), last_stamp);  // stamped when built
      last_stamp = message["timestamp"];
      gate_data.push_back(message["data"]);
    }
  }
  // The same frame all along: one encoding, the same bytes for everyone.
  for (const auto& data : gate_data) EXPECT_EQ(data, gate_data.front());
  const cv::Mat gate = decode(Json{{"data", gate_data.front()}});
  // The picture was made as 90 rows by 160 columns, while cv::Size takes the width first. Channels
  // are in BGR order, so red is index 2, and JPEG is lossy, hence a threshold of 200 and not
  // exactly 255.
  ASSERT_EQ(gate.size(), cv::Size(160, 90));
  EXPECT_GT(gate.at<cv::Vec3b>(45, 80)[2], 200);

  const auto lane_lines = lane.get().lines();
  ASSERT_EQ(lane_lines.size(), 5u);
  EXPECT_GT(decode(Json::parse(lane_lines.back())).at<cv::Vec3b>(45, 80)[0], 200);

  // A new picture is encoded once more and reaches the next viewer.
  show("gate", cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 255, 0)));  // green
  // Only the last of the three messages is decoded, so an earlier one may still carry the red
  // picture.
  const auto later = client({"recv", url("gate"), "3"}).get().lines();
  ASSERT_EQ(later.size(), 3u);
  EXPECT_GT(decode(Json::parse(later.back())).at<cv::Vec3b>(45, 80)[1], 200);

  const auto counts = streams->counts();
  EXPECT_EQ(counts.encodings, 3);  // red, blue, green
  EXPECT_EQ(counts.encodings_on_loop, 0);
  // A lower bound of 28, as messages may be sent beyond those the clients read.
  EXPECT_GE(counts.messages, 4 * 5 + 5 + 3);
}

TEST_F(CameraFeeds, ACameraWithoutFramesSendsNothingAndViewersAreClosedWhenTheServiceGoes) {
  auto quiet = client({"collect", url("gate"), "0.5"});
  EXPECT_EQ(quiet.get().lines(), std::vector<std::string>{"end"});

  // Whether the service goes before or after the client is in, it is closed.
  auto waiting = client({"wait_close", url("gate")});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    // The lock has to be released before waiting for the client: the callback needs it to report
    // that the service is gone.
    std::lock_guard lock(mutex);
    service_down = true;
  }
  // 1000 is the WebSocket code for a normal closure.
  EXPECT_EQ(waiting.get().lines(), std::vector<std::string>{"closed 1000"});
  EXPECT_EQ(streams->counts().encodings, 0);
}

}  // namespace
}  // namespace korvane::testing
