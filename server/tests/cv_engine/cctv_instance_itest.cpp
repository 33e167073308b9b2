// A camera instance: its folders, configuration, start and stop with their
// stored status and state, the bounded stop, the viewer frame and statistics.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "cv_engine/cctv_fixture.h"
#include "utils/process_exit.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace std::chrono_literals;
using korvane::testing::PipelineTest;
using Writes = std::vector<std::pair<std::string, std::string>>;

class CameraInstance : public PipelineTest {};

TEST_F(CameraInstance, BuildsItsFoldersAndEngineWithoutTouchingStorage) {
  auto cam = make_instance("Gate 1 / North");
  fs::path folder = storage_root() / "Gate_1___North";
  EXPECT_EQ(probe(cam).storage_root(), folder);
  for (const char* sub : {"detections", "plates", "snapshots"}) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
  EXPECT_EQ(probe(cam).images_dir(), folder / "detections");
  EXPECT_EQ(probe(cam).plates_dir(), folder / "plates");
  EXPECT_EQ(probe(cam).snapshots_dir(), folder / "snapshots");
  ASSERT_EQ(engine->built.size(), 1u);
  EXPECT_EQ(engine->built[0].source, "rtsp://cam.example/gate");
  EXPECT_EQ(engine->starts, 0);
  EXPECT_FALSE(cam->is_running());
  EXPECT_EQ(probe(cam).last_sequence(), -1);
  EXPECT_EQ(probe(cam).capture_queue().capacity(), 30u);
  EXPECT_EQ(probe(cam).snapshot_queue().capacity(), 4u);
  EXPECT_TRUE(camera_writes(camera_id).empty());
  EXPECT_TRUE(lines.all().empty());
}

TEST_F(CameraInstance, ExistingFoldersKeepTheirFiles) {
  fs::create_directories(storage_root() / "Entrance" / "plates");
  std::ofstream(storage_root() / "Entrance" / "plates" / "plate_AB12_1_0.jpg") << "kept";
  auto cam = make_instance("  Entrance  ");
  EXPECT_EQ(probe(cam).storage_root(), storage_root() / "Entrance");
  EXPECT_TRUE(fs::exists(storage_root() / "Entrance" / "plates" / "plate_AB12_1_0.jpg"));
}

TEST_F(CameraInstance, NameWithNothingLeftUsesTheStorageRoot) {
  auto cam = make_instance("...");
  EXPECT_EQ(probe(cam).storage_root(), storage_root());
  EXPECT_TRUE(fs::is_directory(storage_root() / "snapshots"));
}

TEST_F(CameraInstance, GivenSettingsReplaceOnlyTheirDefaults) {
  auto cam = make_instance("Gate", nlohmann::ordered_json{{"fps", 15}, {"extra", "kept"}});
  auto expected = RizadaDEZAInstance::default_config();
  expected["fps"] = 15;
  expected["extra"] = "kept";
  EXPECT_EQ(probe(cam).config(), expected);
  EXPECT_EQ(probe(cam).config().size(), 13u);
  ASSERT_EQ(engine->built.size(), 1u);
  const EngineSettings& s = engine->built[0];
  EXPECT_EQ(s.fps, 15);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.buffer_size, 30);

  auto plain = make_instance("Other");
  EXPECT_EQ(probe(plain).config(), RizadaDEZAInstance::default_config());
  EXPECT_EQ(probe(plain).config().size(), 12u);
  EXPECT_THROW(make_instance("Bad", nlohmann::ordered_json::array()), std::invalid_argument);
}

TEST_F(CameraInstance, ResolvesItsLineForItsFrameSize) {
  auto cam = make_instance("Gate", nlohmann::ordered_json{{"width", 640}, {"height", 480}});
  auto [p1, p2] = probe(cam)._resolve_line_pixels();
  EXPECT_EQ(p1, (PixelPoint{64, 240}));
  EXPECT_EQ(p2, (PixelPoint{576, 240}));
}

TEST_F(CameraInstance, StartAndStopStoreStatusAndStateOnce) {
  auto cam = make_instance("Gate 1 / North");
  cam->start();
  EXPECT_TRUE(cam->is_running());
  EXPECT_EQ(engine->starts, 1);
  EXPECT_EQ(probe(cam).ml_thread().name(), "ML_Gate 1 / North");
  EXPECT_EQ(probe(cam).worker_thread().name(), "Capture_Gate 1 / North");
  EXPECT_EQ(probe(cam).snapshot_thread().name(), "Snap_Gate 1 / North");
  // Status first, then the running state; "inactive" until a frame arrives.
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"inactive", ""}, {"inactive", "activated"}}));

  cam->start();  // already running: nothing
  EXPECT_EQ(engine->starts, 1);
  EXPECT_EQ(camera_writes(camera_id).size(), 2u);

  // A start asked for again before the first frame stores nothing; once
  // frames arrive it stores "active" again.
  cam->confirm_active();
  EXPECT_EQ(camera_writes(camera_id).size(), 2u);
  engine->push(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40)));
  ASSERT_TRUE(korvane::testing::eventually([&] { return camera_writes(camera_id).size() == 3u; }));
  EXPECT_EQ(camera_writes(camera_id).back(), (std::pair<std::string, std::string>{"active", "activated"}));
  cam->confirm_active();
  EXPECT_EQ(camera_writes(camera_id).size(), 4u);

  cam->stop();
  EXPECT_FALSE(cam->is_running());
  EXPECT_EQ(engine->stops, 1);
  EXPECT_TRUE(probe(cam).ml_thread().finished());
  EXPECT_TRUE(probe(cam).worker_thread().finished());
  EXPECT_TRUE(probe(cam).snapshot_thread().finished());
  // Stop leaves the running state alone.
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"inactive", ""},
                                              {"inactive", "activated"},
                                              {"active", "activated"},
                                              {"active", "activated"},
                                              {"inactive", "activated"}}));

  cam->stop();  // already stopped: nothing
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(camera_writes(camera_id).size(), 5u);
  EXPECT_THROW(cam->start(), std::logic_error);
  EXPECT_EQ(engine->starts, 1);
}

TEST_F(CameraInstance, StopOfABuiltInstanceDoesNothing) {
  auto cam = make_instance();
  cam->stop();
  EXPECT_EQ(engine->stops, 0);
  EXPECT_TRUE(camera_writes(camera_id).empty());
}

TEST_F(CameraInstance, DeactivateStoresTheStateAlsoWhenNotRunning) {
  auto idle = make_instance();
  idle->deactivate();
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"inactive", "deactivated"}}));

  int64_t other = add_camera_row("Lane", "rtsp://cam.example/lane");
  auto cam = make_instance("Lane", std::nullopt, other);
  cam->start();
  cam->deactivate();
  EXPECT_EQ(camera_writes(other), (Writes{{"inactive", ""},
                                          {"inactive", "activated"},
                                          {"inactive", "activated"},
                                          {"inactive", "deactivated"}}));
}

TEST_F(CameraInstance, StopIsBoundedByAStuckThreadThatFinishesLater) {
  options.join_timeout = 100ms;
  auto cam = make_instance();
  engine->set_hang_frames(true);
  cam->start();
  ASSERT_TRUE(engine->wait_hanging(5s));  // the recognition thread is stuck inside the engine

  auto t0 = std::chrono::steady_clock::now();
  cam->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(probe(cam).ml_thread().finished());
  EXPECT_TRUE(probe(cam).worker_thread().finished());
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(camera_writes(camera_id).back(), (std::pair<std::string, std::string>{"inactive", "activated"}));

  // The owner lets go; the stuck thread keeps what it uses until it ends.
  std::weak_ptr<RizadaDEZAInstance> watch = cam;
  cam.reset();
  EXPECT_FALSE(watch.expired());
  engine->set_hang_frames(false);
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watch.expired());
}

// A source whose every read takes `delay`, then gives a new frame: a
// recognition pass that outlasts the stop wait.
class SlowFrameSource : public CameraFrameSource {
 public:
  SlowFrameSource(std::chrono::milliseconds delay, std::shared_ptr<std::atomic<bool>> reading)
      : _delay(delay), _reading(std::move(reading)) {}
  void start() override { _running = true; }
  void stop() override { _running = false; }
  bool is_running() const override { return _running; }
  cv::Mat get_frame_ui() override { return {}; }
  std::pair<cv::Mat, int64_t> get_frame_backend(int64_t last_sequence) override {
    *_reading = true;
    std::this_thread::sleep_for(_delay);
    return {cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(90)), last_sequence + 1};
  }
  nlohmann::ordered_json get_stats() const override { return nlohmann::ordered_json::object(); }

 private:
  const std::chrono::milliseconds _delay;
  const std::shared_ptr<std::atomic<bool>> _reading;
  std::atomic<bool> _running{false};
};

class ProcessEnd : public PipelineTest {
 protected:
  // Runs in a child process: a camera whose recognition pass takes `pass`
  // is stopped (its wait runs out), then the process ends as the server's
  // does. The rest of that pass runs the detector and reads the vehicle
  // classes, statics a normal exit destroys. A static made here is destroyed
  // before them, and ends the child with 3 if the camera (which its threads
  // hold) is still alive by then.
  [[noreturn]] void end_with_slow_pass(std::chrono::milliseconds pass, std::chrono::milliseconds limit) {
    auto reading = std::make_shared<std::atomic<bool>>(false);
    options.join_timeout = 50ms;
    options.engine_factory = [pass, reading](const EngineSettings&) {
      return std::make_unique<SlowFrameSource>(pass, reading);
    };
    auto cam = make_instance("Gate", nlohmann::ordered_json{{"detection_skip_frames", 1}});
    static auto* const watch = new std::weak_ptr<RizadaDEZAInstance>(cam);
    struct Canary {
      ~Canary() {
        if (watch->expired()) return;
        std::fputs("a camera thread outlived the end of main\n", stderr);
        std::_Exit(3);
      }
    };
    static Canary canary;
    cam->start();
    while (!*reading) std::this_thread::sleep_for(1ms);
    cam->stop();
    cam.reset();
    exit_after_threads(0, limit);
  }
};

// Whether the pass ends within the limit (the process waits for it, then
// exits normally) or not (it ends at once, without static clean-up, its
// logs flushed): exit code 0 and no thread running into destroyed statics.
TEST_F(ProcessEnd, WaitsForACameraThreadInASlowPassOrEndsWithoutStaticCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::chrono::milliseconds pass;
    std::chrono::milliseconds limit;
    const char* says;
  };
  for (const Case& c : {Case{"the pass ends within the limit", 400ms, 20s, ""},
                        Case{"the pass outlasts the limit", 60s, 200ms,
                             "thread\\(s\\) still running 200 ms after shut-down; ending without static clean-up"}}) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EXIT(end_with_slow_pass(c.pass, c.limit), ::testing::ExitedWithCode(0), c.says);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  }
}

TEST_F(CameraInstance, StopReturnsWithFullQueues) {
  options.join_timeout = 100ms;
  auto cam = make_instance();
  cam->start();
  // Fill both queues past what a consumer could drain before the flag drops.
  for (int i = 0; i < 40; ++i) probe(cam).capture_queue().try_put(CaptureJob{i, cv::Mat(), 0});
  for (int i = 0; i < 6; ++i)
    probe(cam).snapshot_queue().try_put(SnapshotItem{cv::Mat(), probe(cam).snapshots_dir() / "x.jpg"});
  auto done = std::async(std::launch::async, [&] { cam->stop(); });
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST_F(CameraInstance, ViewerFrameComesFromTheEngine) {
  auto cam = make_instance();
  EXPECT_TRUE(cam->get_frame_ui().empty());
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
  engine->push(frame);
  cv::Mat got = cam->get_frame_ui();
  EXPECT_EQ(got.data, frame.data);  // handed out without a copy
}

TEST_F(CameraInstance, StatisticsRecord) {
  auto cam = make_instance();
  const fs::path folder = probe(cam).snapshots_dir();
  for (int i = 0; i < 4; ++i) std::ofstream(folder / ("snap_2025010" + std::to_string(i) + "_000000.jpg")) << i;
  std::ofstream(folder / "notes.txt") << "not a snapshot";
  probe(cam).stats().total_detections = 2;
  probe(cam).stats().total_vehicles = 5;
  probe(cam).stats().active_vehicles = 1;
  auto stats = cam->get_stats();
  nlohmann::ordered_json expected = {{"total_detections", 2},
                                     {"total_vehicles", 5},
                                     {"active_vehicles", 1},
                                     {"engine_fps", 12.5},
                                     {"engine_uptime", 3.0},
                                     {"storage_path", (storage_root() / "Gate").string()},
                                     {"snapshots_path", (storage_root() / "Gate" / "snapshots").string()},
                                     {"snapshot_count", 4}};
  EXPECT_EQ(stats, expected);
  EXPECT_EQ(stats.dump(), expected.dump());  // key order too

  engine->stats = nlohmann::ordered_json::object();  // an engine that never ran
  stats = cam->get_stats();
  EXPECT_EQ(stats["engine_fps"], 0);
  EXPECT_EQ(stats["engine_uptime"], 0);
}

// The real capture engine on a local clip (ffmpeg loops it): frames reach the
// viewer and the snapshot folder, and the engine's rate shows in the statistics.
TEST_F(CameraInstance, RealEngineFeedsViewerAndSnapshots) {
  fs::path clip = tmp / "clip.avi";
  std::string command = "ffmpeg -loglevel error -y -f lavfi -i color=c=red:size=64x48:rate=25 -t 2 -c:v rawvideo "
                        "-pix_fmt bgr24 '" + clip.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  options.engine_factory = nullptr;
  auto cam = std::make_shared<RizadaDEZAInstance>(camera_id, "Clip", clip.string(),
                                                  nlohmann::ordered_json::parse(R"([{"x":0,"y":0.5},{"x":1,"y":0.5}])"),
                                                  db, std::nullopt, korvane::testing::fixture_path("models").string(), storage_root(),
                                                  nlohmann::ordered_json{{"width", 64}, {"height", 48}}, options);
  EXPECT_EQ(cam->get_stats()["engine_uptime"], 0);  // never started
  cam->start();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((cam->get_frame_ui().empty() || !cam->get_latest_snapshot_path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  cv::Mat frame = cam->get_frame_ui();
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame.size(), cv::Size(64, 48));
  EXPECT_GT(frame.at<cv::Vec3b>(10, 10)[2], 200);  // red
  ASSERT_TRUE(cam->get_latest_snapshot_path());
  EXPECT_TRUE(probe(cam).engine().is_running());
  EXPECT_GT(cam->get_stats()["engine_fps"].get<double>(), 0.0);
  cam->stop();
  EXPECT_FALSE(probe(cam).engine().is_running());
  EXPECT_EQ(camera_writes(camera_id).back(), (std::pair<std::string, std::string>{"inactive", "activated"}));
}
