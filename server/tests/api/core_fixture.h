/*
 * Builds the application state, its database and its web server on demand for tests that derive
 * from the fixture, with fake frame sources in place of real capture. Adding a camera or starting
 * the server creates the state if needed, so changes to the configuration or camera options must
 * come before either. Test and camera meet in one control object per source URL: the test pushes
 * frames into it, and the engine built for that URL reads from it. Results are read back from the
 * database, the captured log lines and the build counters.
 */
#pragma once
// A real server with the application state on a loopback port, real storage
// in a temp folder, and cameras whose capture engines the test drives by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/app.h"
#include "api/services.h"
#include "cv_engine/cctv_fixture.h"
#include "support/database_probe.h"
#include "support/test_support.h"
#include "support/web_support.h"

namespace korvane::testing {

class CoreTest : public TempDirTest {
 protected:
  CoreTest() {
    cfg.STORAGE_ROOT = (tmp / "storage").string();
    cfg.ENCRYPTED_MODELS_DIR = fixture_path("models").string();
    // A refused build throws before the counter is raised, so only successful builds count.
    // Engines built again for the same source get the same control, so a handle the test already
    // holds stays valid.
    camera_options.instance_options.engine_factory = [this](const EngineSettings& settings) {
      std::lock_guard guard(engines_mutex);
      if (fail_builds) throw std::runtime_error("capture engine refused for " + settings.source);
      auto& control = engines[settings.source];
      if (!control) control = std::make_shared<FakeEngineControl>();
      ++builds[settings.source];
      return std::unique_ptr<CameraFrameSource>(std::make_unique<FakeFrameSource>(control));
    };
    camera_options.instance_options.lines = lines.sink();
    camera_options.instance_options.start_settle = std::chrono::milliseconds(0);
    camera_options.instance_options.queue_wait = std::chrono::milliseconds(20);
  }

  // The server goes first because its app was created from the state. The state must go next, here
  // in the body: the engine map and its mutex are declared after it and would otherwise be
  // destroyed before it, while its factory still uses them.
  ~CoreTest() override {
    server.reset();
    state.reset();
  }

  // The application state on a database in the temp folder (created once,
  // with the options as they are then).
  KorvaneApp& make_state() {
    if (!state) {
      state = std::make_unique<KorvaneApp>(cfg, (tmp / "data" / "korvane.db").string(), camera_options);
      // The trigger copies the event type of every inserted notice into a separate log, which
      // keeps it after the notice is deleted. The existence checks let this run again on the same
      // database file if a test resets the state and makes a new one.
      DatabaseProbe(*state->db).run([](sqlite::Connection& c) {
        c.exec(R"(CREATE TABLE IF NOT EXISTS notice_log(seq INTEGER PRIMARY KEY AUTOINCREMENT, event_type TEXT);
                  CREATE TRIGGER IF NOT EXISTS notice_audit AFTER INSERT ON notifications BEGIN
                    INSERT INTO notice_log(event_type) VALUES (NEW.event_type);
                  END;)");
        if (c.query("SELECT 1 FROM users").empty())
          c.execute("INSERT INTO users(username, password_hash) VALUES ('owner', 'x')");
      });
    }
    return *state;
  }

  // Gives the camera a horizontal line at y 0.5 from x 0.1 to x 0.9. A null stored state leaves
  // the camera in the state that adding it produced.
  int64_t add_camera(const std::string& name, const std::string& url, const char* stored_state = "activated") {
    make_state();
    int64_t id = state->db->add_camera(1, name, std::nullopt, url,
                                       nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])"),
                                       std::string("in"));
    if (stored_state) state->db->set_camera_state(id, stored_state);
    return id;
  }

  // Starts the whole application (start steps included) on a free port.
  void start_server() {
    make_state();
    server = std::make_unique<TestServer>(create_app(*state));
    token = state->auth.issue_token();
  }

  // Stops the server but keeps the state, so the database can still be examined. Does nothing if
  // no server was started.
  void stop_server() {
    if (server) server->stop();
  }

  // Needs a started server. Without a token the query is left out entirely, and path must not
  // contain a query of its own.
  std::string ws_url(const std::string& path, const std::optional<std::string>& tok) const {
    return server->url(path, "ws") + (tok ? "?token=" + *tok : "");
  }

  // The camera must exist, since the optional row is dereferenced unchecked; camera_state copes
  // with a missing one.
  Record camera_row(int64_t id) { return *state->db->get_camera(id); }
  Camera stored_camera(int64_t id) { return camera_from_record(camera_row(id)); }

  // Creates the control when the test asks before the camera has built its engine; the factory
  // then finds and uses this same one.
  std::shared_ptr<FakeEngineControl> engine(const std::string& url) {
    std::lock_guard guard(engines_mutex);
    auto& control = engines[url];
    if (!control) control = std::make_shared<FakeEngineControl>();
    return control;
  }
  // A frame for the camera's recognition.
  void send_frame(const std::string& url) { engine(url)->push(cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(90))); }
  // A source that was never built gives 0.
  int engine_builds(const std::string& url) {
    std::lock_guard guard(engines_mutex);
    return builds[url];
  }
  // Affects later builds only; engines already running carry on.
  void set_fail_builds(bool fail) {
    std::lock_guard guard(engines_mutex);
    fail_builds = fail;
  }

  // Event types of every notice stored, in order.
  std::vector<std::string> notices_stored() {
    // Reads the trigger's log, so notices deleted since then are still listed, unlike in
    // notices_now.
    auto rows = DatabaseProbe(*state->db).run([](sqlite::Connection& c) {
      return c.query("SELECT event_type FROM notice_log ORDER BY seq");
    });
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["event_type"].get<std::string>());
    return out;
  }
  // Event types of the notices stored now.
  std::vector<std::string> notices_now() {
    std::vector<std::string> out;
    for (const auto& r : state->db->get_notifications(false, 1000)) out.push_back(r["event_type"].get<std::string>());
    return out;
  }

  // A missing camera and a state that is not text both give an empty string.
  std::string camera_state(int64_t id) {
    auto row = state->db->get_camera(id);
    return row && (*row)["state"].is_string() ? (*row)["state"].get<std::string>() : "";
  }

  // Runs fn on the server's event loop and waits for it.
  template <typename F>
  auto on_loop(F fn) -> decltype(fn()) {
    // The task carries the result of fn, or its exception, back to the waiting thread. It cannot
    // be copied, so the posted lambda refers to it. Calling this from the loop itself would block
    // for good, as the loop could never reach the task.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    server->server().loop()->post([&task] { task(); });
    return result.get();
  }

  Config cfg;
  CameraServiceOptions camera_options;
  std::unique_ptr<KorvaneApp> state;
  std::unique_ptr<TestServer> server;
  std::string token;
  LineLog lines;

  // Guards the three members below, which the factory and the test may use from different threads.
  std::mutex engines_mutex;
  std::map<std::string, std::shared_ptr<FakeEngineControl>> engines;
  std::map<std::string, int> builds;
  bool fail_builds = false;
};

}  // namespace korvane::testing
