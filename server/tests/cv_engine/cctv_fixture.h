#pragma once
// Shared pieces of the camera pipeline suites: a frame source the test feeds
// by hand (and can make hang), and a real database with one camera row whose
// every update is recorded by a trigger.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "DB/database.h"
#include "cv_engine/cctv_instance.h"
#include "cv_engine/cctv_instance_probe.h"
#include "support/database_probe.h"
#include "support/test_support.h"

namespace korvane::testing {

// What the test sees of the frame sources it handed out.
struct FakeEngineControl {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EngineSettings> built;
  int starts = 0;
  int stops = 0;
  bool running = false;
  cv::Mat newest;
  int64_t newest_sequence = -1;
  nlohmann::ordered_json stats = {{"fps", 12.5}, {"uptime", 3.0}};
  // A source that refuses: running, no frames, and why.
  bool connected = true;
  std::optional<SourceFailure> failure;
  // While set, get_frame_backend / stop wait until it is cleared.
  bool hang_frames = false;
  bool hang_stop = false;
  int threads_hanging = 0;
  // The last sequence number a reader asked beyond: the recognition loop asks
  // beyond N only once it has finished with frame N.
  int64_t last_asked = -2;

  void push(cv::Mat frame) {
    std::lock_guard guard(mutex);
    newest = std::move(frame);
    ++newest_sequence;
  }
  void set_hang_frames(bool hang) {
    {
      std::lock_guard guard(mutex);
      hang_frames = hang;
    }
    changed.notify_all();
  }
  void set_hang_stop(bool hang) {
    {
      std::lock_guard guard(mutex);
      hang_stop = hang;
    }
    changed.notify_all();
  }
  // Waits until a reader has asked for a frame newer than `sequence`.
  bool wait_asked_beyond(int64_t sequence, std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, timeout, [&] { return last_asked >= sequence; });
  }
  // Waits until some thread hangs inside the source.
  bool wait_hanging(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, timeout, [&] { return threads_hanging > 0; });
  }
};

class FakeFrameSource : public CameraFrameSource {
 public:
  explicit FakeFrameSource(std::shared_ptr<FakeEngineControl> control) : _control(std::move(control)) {}

  void start() override {
    std::lock_guard guard(_control->mutex);
    ++_control->starts;
    _control->running = true;
  }
  void stop() override {
    std::unique_lock guard(_control->mutex);
    hang_while(guard, _control->hang_stop);
    ++_control->stops;
    _control->running = false;
  }
  bool is_running() const override {
    std::lock_guard guard(_control->mutex);
    return _control->running;
  }
  bool is_connected() const override {
    std::lock_guard guard(_control->mutex);
    return _control->running && _control->connected;
  }
  std::optional<SourceFailure> source_failure() const override {
    std::lock_guard guard(_control->mutex);
    return _control->failure;
  }
  cv::Mat get_frame_ui() override {
    std::lock_guard guard(_control->mutex);
    return _control->newest;
  }
  std::pair<cv::Mat, int64_t> get_frame_backend(int64_t last_sequence) override {
    std::unique_lock guard(_control->mutex);
    hang_while(guard, _control->hang_frames);
    if (last_sequence != _control->last_asked) {
      _control->last_asked = last_sequence;
      _control->changed.notify_all();
    }
    if (!_control->running || _control->newest.empty() || _control->newest_sequence <= last_sequence)
      return {cv::Mat(), last_sequence};
    return {_control->newest, _control->newest_sequence};
  }
  nlohmann::ordered_json get_stats() const override {
    std::lock_guard guard(_control->mutex);
    return _control->stats;
  }

 private:
  void hang_while(std::unique_lock<std::mutex>& guard, const bool& flag) {
    if (!flag) return;
    ++_control->threads_hanging;
    _control->changed.notify_all();
    _control->changed.wait(guard, [&] { return !flag; });
    --_control->threads_hanging;
  }
  std::shared_ptr<FakeEngineControl> _control;
};

// Collects the pipeline's diagnostic lines.
struct LineLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  LineSink sink() {
    return [this](std::string_view line) {
      std::lock_guard guard(mutex);
      lines.emplace_back(line);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard guard(mutex);
    return lines;
  }
};

// A temp folder with a real database (one user, one camera "Gate") and a
// storage root; options that run fast and use the fake frame source.
class PipelineTest : public TempDirTest {
 protected:
  PipelineTest() {
    db = std::make_shared<ALPRDatabase>((tmp / "data" / "korvane.db").string());
    DatabaseProbe(*db).run([](sqlite::Connection& c) {
      c.execute("INSERT INTO users(username, password_hash) VALUES ('owner', 'x')");
      c.exec(R"(CREATE TABLE camera_writes(seq INTEGER PRIMARY KEY AUTOINCREMENT, camera_id INTEGER,
                  status TEXT, state TEXT);
                CREATE TRIGGER camera_write_audit AFTER UPDATE ON cameras BEGIN
                  INSERT INTO camera_writes(camera_id, status, state) VALUES (NEW.camera_id, NEW.status, NEW.state);
                END;)");
    });
    camera_id = add_camera_row("Gate", "rtsp://cam.example/gate");
    options.engine_factory = [control = engine](const EngineSettings& settings) {
      {
        std::lock_guard guard(control->mutex);
        control->built.push_back(settings);
      }
      return std::make_unique<FakeFrameSource>(control);
    };
    options.lines = lines.sink();
    options.start_settle = std::chrono::milliseconds(0);
    options.join_timeout = std::chrono::milliseconds(3000);
    options.queue_wait = std::chrono::milliseconds(20);
    options.log_retry_delay = std::chrono::milliseconds(1);
  }

  int64_t add_camera_row(const std::string& name, const std::string& url) {
    return DatabaseProbe(*db).run([&](sqlite::Connection& c) {
      c.execute("INSERT INTO cameras(user_id, name, rtsp_url, status, state) VALUES (1, ?, ?, 'inactive', NULL)",
                {name, url});
      return c.last_insert_rowid();
    });
  }

  // (status, state) after each update of the camera row, oldest first.
  std::vector<std::pair<std::string, std::string>> camera_writes(int64_t id) {
    auto rows = DatabaseProbe(*db).run([&](sqlite::Connection& c) {
      return c.query("SELECT status, state FROM camera_writes WHERE camera_id = ? ORDER BY seq", {id});
    });
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows)
      out.emplace_back(r["status"].is_null() ? "" : r["status"].get<std::string>(),
                       r["state"].is_null() ? "" : r["state"].get<std::string>());
    return out;
  }

  std::shared_ptr<RizadaDEZAInstance> make_instance(const std::string& name = "Gate",
                                                    const std::optional<nlohmann::ordered_json>& config = std::nullopt,
                                                    std::optional<int64_t> id = std::nullopt) {
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])");
    return std::make_shared<RizadaDEZAInstance>(id.value_or(camera_id), name, "rtsp://cam.example/gate", line, db,
                                                std::string("in"), fixture_path("models").string(), storage_root(),
                                                config, options);
  }

  std::filesystem::path storage_root() const { return tmp / "storage"; }

  std::shared_ptr<ALPRDatabase> db;
  int64_t camera_id = 0;
  std::shared_ptr<FakeEngineControl> engine = std::make_shared<FakeEngineControl>();
  LineLog lines;
  InstanceOptions options;
};

}  // namespace korvane::testing
