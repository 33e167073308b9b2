// The camera registry: refusals, insertion order, forwarding by name, and a
// lock that is never held while an instance starts or stops.
#include <future>
#include <thread>

#include "cv_engine/cctv_fixture.h"
#include "cv_engine/cctv_manager.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace std::chrono_literals;
using korvane::testing::PipelineTest;
using nlohmann::ordered_json;

namespace {

const ordered_json kLine = ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])");

std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no refusal)";
}

}  // namespace

class CameraRegistry : public PipelineTest {
 protected:
  RizadaDEZAManager make_registry(std::chrono::milliseconds pause = 0ms) {
    return RizadaDEZAManager(db, korvane::testing::fixture_path("models").string(), storage_root().string(), options, pause);
  }
};

TEST_F(CameraRegistry, RefusesASecondNameOrAddress) {
  auto registry = make_registry();
  auto gate = registry.add_camera(camera_id, "Gate", "rtsp://admin:secret@10.0.0.5/stream", kLine, "in");
  ASSERT_TRUE(gate);
  EXPECT_FALSE(gate->is_running());
  EXPECT_EQ(probe(gate).storage_root(), storage_root() / "Gate");

  EXPECT_EQ(refusal([&] { registry.add_camera(2, "Gate", "rtsp://other/1", kLine, std::nullopt); }),
            "Camera 'Gate' already exists");
  EXPECT_EQ(refusal([&] { registry.add_camera(2, "Lane", "rtsp://admin:secret@10.0.0.5/stream", kLine, std::nullopt); }),
            "RTSP URL 'rtsp://***:***@10.0.0.5/stream' is already in use by another camera");
  // Both at once: the name is what is reported.
  EXPECT_EQ(refusal([&] { registry.add_camera(2, "Gate", "rtsp://admin:secret@10.0.0.5/stream", kLine, std::nullopt); }),
            "Camera 'Gate' already exists");
  // A refused camera gets nothing built.
  EXPECT_FALSE(fs::exists(storage_root() / "Lane"));
  EXPECT_EQ(engine->built.size(), 1u);
  EXPECT_EQ(registry.get_camera("Gate"), gate);

  // Names and addresses compare exactly.
  EXPECT_TRUE(registry.add_camera(3, "gate", "rtsp://other/1", kLine, std::nullopt));
  EXPECT_TRUE(registry.add_camera(4, "Lane", "RTSP://admin:secret@10.0.0.5/stream", kLine, std::nullopt));
  EXPECT_EQ(registry.camera_names(), (std::vector<std::string>{"Gate", "gate", "Lane"}));
}

TEST_F(CameraRegistry, UnknownNamesAreNoError) {
  auto registry = make_registry();
  registry.start_camera("Nope");
  registry.stop_camera("Nope");
  registry.deactivate_camera("Nope");
  registry.remove_camera("Nope");
  EXPECT_TRUE(registry.get_frame("Nope").empty());
  EXPECT_FALSE(registry.get_latest_snapshot("Nope"));
  EXPECT_TRUE(registry.get_snapshots("Nope").empty());
  EXPECT_EQ(registry.get_stats("Nope"), ordered_json::object());
  EXPECT_FALSE(registry.get_camera("Nope"));
  EXPECT_FALSE(registry.pop_camera("Nope"));
  registry.stop_all();
  registry.start_all();
  EXPECT_TRUE(camera_writes(camera_id).empty());
}

TEST_F(CameraRegistry, WalksInInsertionOrder) {
  auto registry = make_registry();
  registry.add_camera(camera_id, "B", "rtsp://b", kLine, std::nullopt);
  registry.add_camera(camera_id, "A", "rtsp://a", kLine, std::nullopt);
  registry.add_camera(camera_id, "C", "rtsp://c", kLine, std::nullopt);
  auto keys = [](const ordered_json& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items()) out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys(registry.get_stats()), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(registry.get_stats(""), registry.get_stats());
  EXPECT_EQ(keys(registry.get_all_snapshots()), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(registry.get_stats("A")["storage_path"], (storage_root() / "A").string());

  // Removed and added again: to the end.
  registry.remove_camera("B");
  registry.add_camera(camera_id, "B", "rtsp://b", kLine, std::nullopt);
  EXPECT_EQ(registry.camera_names(), (std::vector<std::string>{"A", "C", "B"}));
  auto frames = registry.get_all_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].first, "A");
  EXPECT_TRUE(frames[0].second.empty());
}

TEST_F(CameraRegistry, ForwardsLifecycleAndKeepsStoppedCamerasRegistered) {
  auto registry = make_registry();
  registry.add_camera(camera_id, "Gate", "rtsp://gate", kLine, "in");
  registry.start_camera("Gate");
  EXPECT_TRUE(registry.get_camera("Gate")->is_running());
  registry.stop_camera("Gate");
  EXPECT_TRUE(registry.has_camera("Gate"));
  EXPECT_FALSE(registry.get_camera("Gate")->is_running());
  EXPECT_EQ(refusal([&] { registry.add_camera(camera_id, "Gate", "rtsp://gate2", kLine, std::nullopt); }),
            "Camera 'Gate' already exists");

  registry.deactivate_camera("Gate");
  EXPECT_TRUE(registry.has_camera("Gate"));
  using Writes = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"inactive", ""},
                                              {"inactive", "activated"},
                                              {"inactive", "activated"},
                                              {"inactive", "deactivated"}}));

  // The owner takes the entry out without a stop; the name is free again.
  auto taken = registry.pop_camera("Gate");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(registry.has_camera("Gate"));
  EXPECT_TRUE(registry.add_camera(camera_id, "Gate", "rtsp://gate", kLine, "in"));
}

TEST_F(CameraRegistry, RemoveStopsARunningCamera) {
  auto registry = make_registry();
  auto gate = registry.add_camera(camera_id, "Gate", "rtsp://gate", kLine, "in");
  registry.start_camera("Gate");
  registry.remove_camera("Gate");
  EXPECT_FALSE(gate->is_running());
  EXPECT_EQ(engine->stops, 1);
  EXPECT_FALSE(registry.has_camera("Gate"));
}

TEST_F(CameraRegistry, StartAllPausesAfterEachCamera) {
  auto registry = make_registry(50ms);
  for (const char* name : {"A", "B", "C"}) registry.add_camera(camera_id, name, std::string("rtsp://") + name, kLine, std::nullopt);
  auto t0 = std::chrono::steady_clock::now();
  registry.start_all();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  EXPECT_EQ(engine->starts, 3);
  registry.stop_all();
  EXPECT_EQ(engine->stops, 3);
  for (const auto& name : registry.camera_names()) EXPECT_FALSE(registry.get_camera(name)->is_running());
}

TEST_F(CameraRegistry, AStopThatTakesLongDoesNotBlockTheRegistry) {
  auto registry = make_registry();
  registry.add_camera(camera_id, "Gate", "rtsp://gate", kLine, "in");
  registry.start_camera("Gate");
  engine->set_hang_stop(true);
  auto stopping = std::async(std::launch::async, [&] { registry.stop_camera("Gate"); });
  ASSERT_TRUE(engine->wait_hanging(5s));

  auto others = std::async(std::launch::async, [&] {
    registry.add_camera(camera_id, "Lane", "rtsp://lane", kLine, std::nullopt);
    return registry.camera_names();
  });
  ASSERT_EQ(others.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(others.get(), (std::vector<std::string>{"Gate", "Lane"}));
  engine->set_hang_stop(false);
  stopping.get();
}

TEST_F(CameraRegistry, ConcurrentAdditionsOfOneNameLetOneThrough) {
  auto registry = make_registry();
  std::atomic<int> added{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      try {
        registry.add_camera(camera_id, "Gate", "rtsp://gate/" + std::to_string(i), kLine, std::nullopt);
        ++added;
      } catch (const std::invalid_argument&) {
        ++refused;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added, 1);
  EXPECT_EQ(refused, 7);
}
