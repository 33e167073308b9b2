// A passage end to end: a running camera of the server reads the synthetic
// clip through the real capture engine and the generated models; the
// detection arrives on /ws/detections with its exact keys, and the alert rule
// raises the watchlist notice.
#include <future>

#include "api/core_fixture.h"
#include "utils/child_process.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kPlate = "AB12CD34";

class DetectionPath : public CoreTest {
 protected:
  DetectionPath() { camera_options.instance_options = InstanceOptions{}; }  // the real capture engine
};

TEST_F(DetectionPath, APassageReachesTheDetectionChannelAndTheAlertRule) {
  const int port = free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/gate.mkv";
  auto source = ChildProcess::spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i",
                                     fixture_path("clips/vehicle_down_stream.mkv").string(), "-c", "copy", "-f",
                                     "matroska", "-listen", "1", url});
  int64_t id = add_camera("Gate", url, nullptr);
  state->db->add_to_watchlist(kPlate, std::string("stolen"));
  start_server();

  auto client = std::async(std::launch::async, [&] {
    return run_ws_client({"collect", ws_url("/ws/detections", token), "30", "1"});
  });
  ASSERT_TRUE(eventually([&] { return on_loop([&] { return state->streaming.connections().size(); }) == 1; }));
  on_loop([&] { state->cameras()->add_and_start(stored_camera(id)); });

  auto lines = client.get().lines();
  stop_server();
  source->terminate();
  ASSERT_EQ(lines.size(), 2u) << "no detection within 30 s";
  Json message = Json::parse(lines[0]);
  EXPECT_EQ(message["type"], "detection");
  Json data = message["data"];
  std::vector<std::string> keys;
  for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"camera_name", "plate_number", "confidence", "timestamp", "vehicle_image"}));
  EXPECT_EQ(data["camera_name"], "Gate");
  EXPECT_EQ(data["plate_number"], kPlate);
  EXPECT_GT(data["confidence"].get<double>(), 0.0);
  EXPECT_TRUE(DateTime::parse(data["timestamp"].get<std::string>()));
  EXPECT_TRUE(std::filesystem::exists(data["vehicle_image"].get<std::string>()));

  const auto logs = state->db->get_logs({}, 10);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["plate_number"], kPlate);

  // Blacklist mode (the stored default) with the plate listed: one critical notice naming it.
  bool alerted = false;
  for (const auto& n : state->db->get_notifications(false, 100))
    if (n["level"] == "critical" && n["message"].get<std::string>().find(kPlate) != std::string::npos) alerted = true;
  EXPECT_TRUE(alerted);
}

}  // namespace
}  // namespace korvane::testing
