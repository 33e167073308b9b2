#pragma once
// Running a camera's recognition by hand: clips decoded by the real ffmpeg,
// frames handed to the running instance one at a time through the fake frame
// source, a camera clock the test moves by one frame time per frame, and the
// generated test models.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cv_engine/cctv_fixture.h"
#include "support/database_probe.h"
#include "utils/child_process.h"

namespace korvane::testing {

// The frames of a clip as BGR images, decoded by ffmpeg as they are asked for.
class ClipFrames {
 public:
  ClipFrames(const std::filesystem::path& clip, int width, int height) : _width(width), _height(height) {
    if (!std::filesystem::exists(clip)) throw std::runtime_error("no clip " + clip.string());
    _child = ChildProcess::spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", clip.string(), "-f", "rawvideo",
                                  "-pix_fmt", "bgr24", "-s", std::to_string(width) + "x" + std::to_string(height),
                                  "pipe:1"});
  }
  ~ClipFrames() { _child->terminate(); }

  // The next frame in a buffer of its own; false at the end of the clip.
  bool next(cv::Mat& frame) {
    frame.create(_height, _width, CV_8UC3);
    auto* data = reinterpret_cast<char*>(frame.data);
    const size_t size = frame.total() * frame.elemSize();
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(_child->stdout_fd(), data + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "reading the clip");
      if (n == 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int _width;
  int _height;
  std::shared_ptr<ChildProcess> _child;
};

inline std::filesystem::path clip_path(const std::string& name) { return fixture_path("clips/" + name); }

class RecognitionTest : public PipelineTest {
 protected:
  static constexpr std::chrono::milliseconds kFrameTime{40};  // 25 fps

  RecognitionTest() {
    options.poll_interval = std::chrono::milliseconds(1);
    options.monotonic_now = [this] { return _clock_base + std::chrono::milliseconds(_clock_ms.load()); };
  }

  // The camera "Gate" with the line from (0.1, 0.5) to (0.9, 0.5) of the frame.
  std::shared_ptr<RizadaDEZAInstance> camera(const std::optional<std::string>& entrance = std::string("in"),
                                             const std::filesystem::path& models = fixture_path("models"),
                                             const std::optional<nlohmann::ordered_json>& config = std::nullopt) {
    auto line = nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])");
    auto cam = std::make_shared<RizadaDEZAInstance>(camera_id, "Gate", "rtsp://cam.example/gate", line, db, entrance,
                                                    models, storage_root(), config, options);
    cam->set_on_detection([this](const Detection& d) {
      std::lock_guard guard(_received_lock);
      _received.push_back(d);
    });
    return cam;
  }

  void advance(std::chrono::milliseconds by) { _clock_ms += by.count(); }

  // Hands one frame over, one frame time after the last one, and waits until
  // the loop is done with it and every capture job it queued has finished.
  void step(RizadaDEZAInstance& cam, const cv::Mat& frame) {
    advance(kFrameTime);
    engine->push(frame);
    int64_t sequence;
    {
      std::lock_guard guard(engine->mutex);
      sequence = engine->newest_sequence;
    }
    ASSERT_TRUE(engine->wait_asked_beyond(sequence, std::chrono::seconds(30))) << "frame " << sequence << " not taken";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!jobs_done(cam)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "capture jobs of frame " << sequence << " not done";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Every frame of a clip, one step each; the number of frames.
  int play(RizadaDEZAInstance& cam, const std::string& clip, int width = 1280, int height = 720) {
    ClipFrames frames(clip_path(clip), width, height);
    int count = 0;
    cv::Mat frame;
    while (frames.next(frame)) {
      step(cam, frame);
      if (::testing::Test::HasFatalFailure()) return count;
      ++count;
    }
    return count;
  }

  static bool jobs_done(RizadaDEZAInstance& cam) {
    if (probe(cam).capture_queue().size() != 0) return false;
    std::vector<std::pair<int64_t, std::shared_ptr<VehicleTracker>>> vehicles;
    {
      std::lock_guard guard(probe(cam).vehicles_lock());
      vehicles = probe(cam).active_vehicles().entries();
    }
    for (const auto& [tid, vehicle] : vehicles) {
      std::lock_guard guard(vehicle->lock);
      if (vehicle->pending_jobs != 0) return false;
    }
    return true;
  }

  std::vector<Detection> received() {
    std::lock_guard guard(_received_lock);
    return _received;
  }

  std::vector<sqlite::Record> rows() {
    return DatabaseProbe(*db).run(
        [](sqlite::Connection& c) { return c.query("SELECT * FROM plate_logs ORDER BY log_id"); });
  }

  static std::vector<std::string> file_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::chrono::steady_clock::time_point _clock_base = std::chrono::steady_clock::now();
  std::atomic<int64_t> _clock_ms{0};
  std::mutex _received_lock;
  std::vector<Detection> _received;
};

}  // namespace korvane::testing
