// The camera service and its watchdog inside a running server: resume at
// start-up, start/stop/deactivate with their stored state and notices, the
// self-heal of a camera whose engine died, and the start-up failure path.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "api/api_probe.h"
#include "api/core_fixture.h"
#include "cv_engine/cctv_instance_probe.h"
#include "support/database_probe.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class CameraServiceTest : public CoreTest {};

TEST_F(CameraServiceTest, StartUpResumesActivatedCamerasOnlyAndClearsAnEarlierFailureNotice) {
  int64_t a = add_camera("Gate", "rtsp://cam/gate");
  int64_t b = add_camera("Lane", "rtsp://cam/lane");
  int64_t c = add_camera("Yard", "rtsp://cam/yard", "deactivated");
  int64_t d = add_camera("Dock", "rtsp://cam/dock", nullptr);  // never started
  state->db->add_notification("camera_engine_init_failed", "critical", "engine", "Camera Engine Failed to Start", "x");
  start_server();

  CameraService* cams = state->cameras();
  ASSERT_NE(cams, nullptr);
  EXPECT_TRUE(cams->is_live("Gate"));
  EXPECT_TRUE(cams->is_live("Lane"));
  EXPECT_FALSE(ApiProbe::manager(*cams)->has_camera("Yard"));
  EXPECT_FALSE(ApiProbe::manager(*cams)->has_camera("Dock"));
  EXPECT_EQ(camera_state(a), "activated");
  EXPECT_EQ(camera_state(b), "activated");
  EXPECT_EQ(camera_state(c), "deactivated");
  EXPECT_EQ(camera_state(d), "");
  EXPECT_FALSE(contains(notices_now(), "camera_engine_init_failed"));

  // Shut-down stops every camera but keeps the stored intent.
  stop_server();
  EXPECT_EQ(state->cameras(), cams);
  EXPECT_FALSE(cams->is_live("Gate"));
  EXPECT_FALSE(engine("rtsp://cam/gate")->running);
  EXPECT_EQ(camera_state(a), "activated");

  // A second start of the server resumes the same cameras.
  server.reset();
  state.reset();
  start_server();
  EXPECT_TRUE(state->cameras()->is_live("Gate"));
  EXPECT_TRUE(state->cameras()->is_live("Lane"));
  EXPECT_FALSE(ApiProbe::manager(*state->cameras())->has_camera("Yard"));
}

TEST_F(CameraServiceTest, StartStopAndDeactivateStoreTheIntentAndResolveOutageNotices) {
  int64_t id = add_camera("Gate", "rtsp://cam/gate", nullptr);
  int64_t other = add_camera("Lane", "rtsp://cam/lane", nullptr);
  start_server();
  CameraService& cams = *state->cameras();
  state->db->add_notification("engine_down_" + std::to_string(id), "warning", "engine", "t", "m");
  state->db->add_notification("camera_restart_failed_" + std::to_string(id), "critical", "engine", "t", "m");

  on_loop([&] { cams.add_and_start(stored_camera(id)); });
  EXPECT_TRUE(cams.is_live("Gate"));
  EXPECT_EQ(camera_state(id), "activated");
  EXPECT_TRUE(eventually([&] { return notices_now().empty(); }));

  // Starting it again keeps the same instance.
  auto first = ApiProbe::manager(cams)->get_camera("Gate");
  on_loop([&] { cams.add_and_start(stored_camera(id)); });
  EXPECT_EQ(ApiProbe::manager(cams)->get_camera("Gate"), first);

  // Another camera on the same address is refused; nothing stored for it.
  Camera clash = stored_camera(other);
  clash.rtsp_url = "rtsp://cam/gate";
  try {
    on_loop([&] { cams.add_and_start(clash); });
    ADD_FAILURE() << "expected a refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "RTSP URL 'rtsp://cam/gate' is already in use by another camera");
  }
  EXPECT_EQ(camera_state(other), "");
  EXPECT_TRUE(cams.is_live("Gate"));

  // Deactivate: still registered, stopped, stored "deactivated".
  on_loop([&] { cams.deactivate("Gate"); });
  EXPECT_TRUE(ApiProbe::manager(cams)->has_camera("Gate"));
  EXPECT_FALSE(cams.is_live("Gate"));
  EXPECT_EQ(camera_state(id), "deactivated");

  // Starting a deactivated camera builds a fresh instance.
  on_loop([&] { cams.add_and_start(stored_camera(id)); });
  EXPECT_NE(ApiProbe::manager(cams)->get_camera("Gate"), first);
  EXPECT_TRUE(cams.is_live("Gate"));
  EXPECT_EQ(engine_builds("rtsp://cam/gate"), 2);

  // Stop: the entry goes, the intent is stored.
  on_loop([&] { cams.stop(stored_camera(id)); });
  EXPECT_FALSE(ApiProbe::manager(cams)->has_camera("Gate"));
  EXPECT_FALSE(cams.is_live("Gate"));
  EXPECT_FALSE(engine("rtsp://cam/gate")->running);
  EXPECT_EQ(camera_state(id), "deactivated");

  // A row without an id starts and stops without a state write.
  Camera anonymous = stored_camera(other);
  state->db->set_camera_state(other, "deactivated");
  on_loop([&] { cams.stop(anonymous); });
  anonymous.camera_id.reset();
  EXPECT_THROW(on_loop([&] { cams.add_and_start(anonymous); }), std::exception);  // attaching needs the id
  EXPECT_EQ(camera_state(other), "deactivated");
}

// A camera thread that overran its stop wait logs a passage after the
// application state is gone: the row is stored, and the detection callback
// reaches nothing of the freed state (no broadcast, no alert, no error line).
TEST_F(CameraServiceTest, APassageLoggedAfterShutDownNeverReachesTheFreedApplicationState) {
  add_camera("Gate", "rtsp://cam/gate");
  start_server();
  state->db->add_to_watchlist("AB1234", "Stolen van");
  std::shared_ptr<RizadaDEZAInstance> late = ApiProbe::manager(*state->cameras())->get_camera("Gate");
  ASSERT_TRUE(late);
  std::shared_ptr<ALPRDatabase> db = state->db;
  server.reset();
  state.reset();

  auto vehicle = std::make_shared<VehicleTracker>(41, true);
  vehicle->crossed = true;
  vehicle->direction_action = "in";
  vehicle->add_plate_read("AB1234");
  vehicle->logged = true;
  std::thread([&] { probe(late)._log_detection(vehicle); }).join();

  const auto rows =
      DatabaseProbe(*db).run([](sqlite::Connection& c) { return c.query("SELECT plate_number FROM plate_logs"); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["plate_number"], "AB1234");
  EXPECT_EQ(late->counters().total_detections, 1);
  EXPECT_TRUE(db->get_notifications(false, 10).empty());  // the alert rule never ran
  for (const auto& line : lines.all()) {
    EXPECT_EQ(line.find("error"), std::string::npos) << line;
    EXPECT_EQ(line.find("failed"), std::string::npos) << line;
  }
}

TEST_F(CameraServiceTest, WithoutRegistryEveryQuestionHasItsEmptyAnswer) {
  NotificationService notices;
  CameraService cams(std::make_shared<ALPRDatabase>((tmp / "x.db").string()), notices, "s", "m", nullptr);
  EXPECT_FALSE(cams.is_live("Gate"));
  EXPECT_TRUE(cams.get_frame("Gate").empty());
  EXPECT_FALSE(cams.get_snapshot("Gate"));
  cams.resume_saved_cameras();
  cams.stop(Camera{.camera_id = 1, .name = "Gate"});
  cams.deactivate("Gate");
  cams.shutdown();
}

class WatchdogTest : public CoreTest {
 protected:
  WatchdogTest() {
    camera_options.watchdog_interval = 40ms;
    camera_options.fail_threshold = 3;
    camera_options.restart_backoff = 300ms;
  }
  // The engine gives up as the real one does after its restarts fail.
  void kill_engine(const std::string& url) {
    auto control = engine(url);
    std::lock_guard guard(control->mutex);
    control->running = false;
  }
};

TEST_F(WatchdogTest, RestartsACameraWhoseEngineDiedWithOneCrashAndOneRecoveryNotice) {
  int64_t id = add_camera("Gate", "rtsp://cam/gate");
  start_server();
  CameraService& cams = *state->cameras();
  ASSERT_TRUE(cams.is_live("Gate"));
  auto before = ApiProbe::manager(cams)->get_camera("Gate");

  kill_engine("rtsp://cam/gate");
  ASSERT_TRUE(
      eventually([&] { return ApiProbe::manager(cams)->get_camera("Gate") != before && cams.is_live("Gate"); }));
  const std::string suffix = std::to_string(id);
  // Running again, but no frame has reached recognition yet: not recovered.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(notices_now(), (std::vector<std::string>{"engine_down_" + suffix}));
  send_frame("rtsp://cam/gate");
  ASSERT_TRUE(eventually([&] { return contains(notices_now(), "camera_recovered_" + suffix); }));
  EXPECT_EQ(notices_stored(), (std::vector<std::string>{"engine_down_" + suffix, "camera_recovered_" + suffix}));
  EXPECT_EQ(notices_now(), (std::vector<std::string>{"camera_recovered_" + suffix}));
  EXPECT_FALSE(before->is_running());  // the dead instance was stopped, not just dropped
  EXPECT_EQ(engine_builds("rtsp://cam/gate"), 2);
}

TEST_F(WatchdogTest, AFailingRestartIsRetriedAfterTheBackOffWithTheCrashNoticeOnlyOnce) {
  int64_t id = add_camera("Gate", "rtsp://cam/gate");
  start_server();
  CameraService& cams = *state->cameras();
  const std::string suffix = std::to_string(id);

  set_fail_builds(true);
  kill_engine("rtsp://cam/gate");
  ASSERT_TRUE(eventually([&] { return contains(notices_now(), "camera_restart_failed_" + suffix); }));
  std::this_thread::sleep_for(1s);  // several back-off periods
  auto stored = notices_stored();
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "engine_down_" + suffix), 1);
  // The restart-failed notice is kept while unread, not stored again.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "camera_restart_failed_" + suffix), 1);
  EXPECT_FALSE(cams.is_live("Gate"));

  set_fail_builds(false);
  send_frame("rtsp://cam/gate");
  ASSERT_TRUE(eventually([&] { return cams.is_live("Gate"); }));
  ASSERT_TRUE(eventually([&] { return notices_now() == std::vector<std::string>{"camera_recovered_" + suffix}; }));
  stored = notices_stored();
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "engine_down_" + suffix), 1);
}

// A camera whose source refuses it never passes for live, though its engine
// runs and keeps trying: the watchdog restarts it with one crash notice,
// finds the fresh instance refused too (a restart-failed notice saying why,
// never a recovery), and announces the recovery once frames are recognised.
TEST_F(WatchdogTest, ACameraWhoseSourceRefusesItIsDownUntilFramesArrive) {
  const std::string url = "rtsp://admin:s3cret@cam/gate";
  auto control = engine(url);
  {
    std::lock_guard guard(control->mutex);
    control->connected = false;
    control->failure = SourceFailure{1, "rtsp://cam/gate: Connection refused"};
  }
  const int64_t id = add_camera("Gate", url);
  const std::string suffix = std::to_string(id);
  start_server();
  CameraService& cams = *state->cameras();
  EXPECT_FALSE(cams.is_live("Gate"));
  EXPECT_TRUE(cams.is_running("Gate"));
  ASSERT_TRUE(eventually([&] { return contains(notices_now(), "camera_restart_failed_" + suffix); }));
  ASSERT_TRUE(eventually([&] { return stored_camera(id).status == "error"; }));
  std::this_thread::sleep_for(1s);  // several back-off periods
  auto stored = notices_stored();
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "engine_down_" + suffix), 1);
  EXPECT_FALSE(contains(stored, "camera_recovered_" + suffix));
  EXPECT_GE(engine_builds(url), 2);
  EXPECT_FALSE(cams.is_live("Gate"));
  std::string reason;
  for (const auto& r : state->db->get_notifications(false, 100))
    if (r["event_type"] == "camera_restart_failed_" + suffix) reason = r["message"].get<std::string>();
  EXPECT_TRUE(reason.ends_with("Reason: rtsp://cam/gate: Connection refused")) << reason;
  EXPECT_TRUE(contains(lines.all(), "[Gate] Stream unavailable: rtsp://cam/gate: Connection refused"));

  {
    std::lock_guard guard(control->mutex);
    control->connected = true;
    control->failure.reset();
  }
  send_frame(url);
  ASSERT_TRUE(eventually([&] { return cams.is_live("Gate"); }));
  ASSERT_TRUE(eventually([&] { return notices_now() == std::vector<std::string>{"camera_recovered_" + suffix}; }));
  EXPECT_TRUE(eventually([&] { return stored_camera(id).status == "active"; }));
}

TEST_F(WatchdogTest, StoppedAndDeactivatedCamerasAreLeftAlone) {
  int64_t gate = add_camera("Gate", "rtsp://cam/gate");
  add_camera("Lane", "rtsp://cam/lane");
  start_server();
  CameraService& cams = *state->cameras();
  on_loop([&] { cams.stop(stored_camera(gate)); });
  state->db->set_camera_state(gate, "activated");  // as if storing the stop had failed
  on_loop([&] { cams.deactivate("Lane"); });
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(ApiProbe::manager(cams)->has_camera("Gate"));
  EXPECT_FALSE(cams.is_live("Lane"));
  EXPECT_EQ(engine_builds("rtsp://cam/gate"), 1);
  EXPECT_EQ(engine_builds("rtsp://cam/lane"), 1);
  EXPECT_TRUE(notices_stored().empty());
}

// A check still restarting a camera when the server stops must not leave a
// camera running afterwards: shut-down waits for it.
TEST_F(WatchdogTest, ShutDownWaitsForARunningCheckAndNoCameraStartsAfterwards) {
  add_camera("Gate", "rtsp://cam/gate");
  std::atomic<bool> slow{false};
  auto factory = camera_options.instance_options.engine_factory;
  camera_options.instance_options.engine_factory = [&, factory](const EngineSettings& s) {
    if (slow) std::this_thread::sleep_for(400ms);
    return factory(s);
  };
  start_server();
  CameraService& cams = *state->cameras();
  slow = true;
  kill_engine("rtsp://cam/gate");
  // The crash notice comes right before the (slow) restart.
  ASSERT_TRUE(eventually([&] { return !notices_stored().empty(); }));
  stop_server();
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(cams.is_live("Gate"));
  EXPECT_FALSE(engine("rtsp://cam/gate")->running);
}

// A real capture engine on a clip, and a models folder the test fills: a
// restart counts as a recovery only once the fresh instance recognises frames.
class WatchdogOnRealSourceTest : public WatchdogTest {
 protected:
  WatchdogOnRealSourceTest() {
    camera_options.instance_options.engine_factory = nullptr;
    cfg.ENCRYPTED_MODELS_DIR = models.string();
    std::filesystem::create_directories(models);
  }

  std::string camera_status(int64_t id) { return stored_camera(id).status.value_or(""); }
  std::string stored_message(const std::string& event_type) {
    for (const auto& r : state->db->get_notifications(false, 100))
      if (r["event_type"] == event_type) return r["message"].get<std::string>();
    return "";
  }

  const std::filesystem::path models = tmp / "models";
  const std::string source = fixture_path("clips/vehicle_down.mov").string();
};

// The models folder empty, or its files unreadable: every restart would fail
// the same way. One crash notice stays, one restart-failed notice says why,
// the camera stays "error", and no recovery is announced, however many
// back-off periods pass. Once the models are there, the next restart
// recovers, announced when frames are recognised.
TEST_F(WatchdogOnRealSourceTest, ARestartThatCannotLoadTheModelsIsNoRecovery) {
  const std::string failed_text =
      ") is down and automatic restart failed. Manual intervention required \u2014 check the RTSP stream and restart "
      "from the cameras panel. Reason: ";
  struct Case {
    const char* name;
    bool broken_files;  // present, but not models
    std::string reason;
  };
  for (const Case& c : {Case{"empty", false, "Recognition models missing in " + models.string() +
                                              ": yolov8n.onnx, license_plate_detector.onnx, cct_xs_v1_global.onnx, "
                                              "cct_xs_v1_global_plate_config.yaml"},
                        Case{"broken", true, "Model load failed: not an ONNX model: " + (models / "yolov8n.onnx").string()}}) {
    SCOPED_TRACE(c.name);
    server.reset();
    state.reset();
    std::filesystem::remove_all(tmp / "data");
    std::filesystem::remove_all(models);
    std::filesystem::create_directories(models);
    if (c.broken_files)
      for (const auto& entry : std::filesystem::directory_iterator(fixture_path("models")))
        std::ofstream(models / entry.path().filename()) << "not a model";

    const int64_t id = add_camera("Gate 1", source);
    const std::string suffix = std::to_string(id);
    start_server();
    CameraService& cams = *state->cameras();
    ASSERT_TRUE(eventually([&] { return contains(notices_now(), "camera_restart_failed_" + suffix); }));
    const auto failed = ApiProbe::manager(cams)->get_camera("Gate 1");
    std::this_thread::sleep_for(1500ms);  // five back-off periods
    EXPECT_EQ(ApiProbe::manager(cams)->get_camera("Gate 1"), failed);  // no instance built to fail again

    auto stored = notices_stored();
    EXPECT_FALSE(contains(stored, "camera_recovered_" + suffix));
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "engine_down_" + suffix), 1);
    auto now = notices_now();
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<std::string>{"camera_restart_failed_" + suffix, "engine_down_" + suffix}));
    EXPECT_EQ(stored_message("camera_restart_failed_" + suffix),
              "Camera 'Gate 1' (ID: " + suffix + failed_text + c.reason);
    EXPECT_EQ(camera_status(id), "error");
    EXPECT_FALSE(cams.is_live("Gate 1"));

    // The models arrive: recovered once frames are recognised, and only then.
    std::filesystem::remove_all(models);
    std::filesystem::copy(fixture_path("models"), models);
    ASSERT_TRUE(eventually([&] { return contains(notices_now(), "camera_recovered_" + suffix); }, 20s));
    EXPECT_TRUE(ApiProbe::manager(cams)->get_camera("Gate 1")->is_recognising());
    EXPECT_EQ(notices_now(), (std::vector<std::string>{"camera_recovered_" + suffix}));
    EXPECT_EQ(camera_status(id), "active");
    stored = notices_stored();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "camera_recovered_" + suffix), 1);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "engine_down_" + suffix), 1);
  }
}

TEST_F(CameraServiceTest, AFailedStartUpWindsDownWhatItStartedAndServesWithoutCameras) {
  camera_options.before_init_step = [](std::string_view step) {
    if (step == "ready") throw std::runtime_error("notice store unavailable");
  };
  add_camera("Gate", "rtsp://cam/gate");
  start_server();
  EXPECT_EQ(state->cameras(), nullptr);
  EXPECT_FALSE(engine("rtsp://cam/gate")->running);
  auto rows = state->db->get_notifications(false, 100);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["event_type"], "camera_engine_init_failed");
  EXPECT_EQ(rows[0]["level"], "critical");
  EXPECT_EQ(rows[0]["title"], "Camera Engine Failed to Start");
  EXPECT_EQ(rows[0]["message"], "The camera processing engine could not be initialised. Reason: notice store unavailable");
  HttpClient http(server->port());
  auto reply = http.get("/api/health");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json()["status"], "healthy");
}

}  // namespace
}  // namespace korvane::testing
