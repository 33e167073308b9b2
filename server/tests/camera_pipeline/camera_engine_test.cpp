#include "camera_pipeline/camera_engine.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_pipeline/capture_test_support.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace korvane {
namespace {

using testing::eventually;
using testing::Lines;
using testing::stub_runs;
using testing::write_stub;

constexpr int kWidth = 4;
constexpr int kHeight = 2;
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool all_bytes_are(const cv::Mat& image, int value) {
  if (image.empty()) return false;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols * 3; ++c)
      if (image.ptr<uchar>(r)[c] != value) return false;
  return true;
}

class CameraEngine : public testing::TempDirTest {
 protected:
  Lines lines;
  fs::path stub_dir = tmp / "stub";

  CaptureTuning fast() const {
    CaptureTuning t;
    t.initial_backoff = 100ms;
    t.max_backoff = 400ms;
    t.stall_limit = 5s;
    t.terminate_wait = 500ms;
    t.reader_join_wait = 5s;
    t.print = lines.sink();
    return t;
  }

  std::unique_ptr<ParallelCameraEngine> engine(const std::string& source, const fs::path& ffmpeg, bool auto_restart,
                                               int max_restarts, CaptureTuning tuning) {
    return std::make_unique<ParallelCameraEngine>(source, kWidth, kHeight, 25, 30, auto_restart, max_restarts,
                                                  ffmpeg.string(), std::nullopt, std::move(tuning));
  }
};

// ---------------------------------------------------------------- construction

TEST_F(CameraEngine, DerivesItsLabelFromTheSource) {
  struct Case {
    std::string source;
    std::optional<std::string> label;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"rtsp://admin:pw@10.0.0.5:554/Streaming/Channels/101", std::nullopt, "101"},
      {"rtsp://cam.local/", std::nullopt, "cam"},
      {"rtsp://admin:pw@10.0.0.5:554", std::nullopt, "10.0.0.5:554"},
      {"/videos/gate.mp4", std::nullopt, "gate.mp4"},
      {"rtsp://cam/onvif?user=admin&password=pw", std::nullopt, "onvif?user=***&password=***"},
      {"rtsp://cam/x", std::string("Gate A"), "Gate A"},
      {"rtsp://cam/x", std::string(""), "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ParallelCameraEngine e(c.source, 1280, 720, 25, 30, true, 10, "/usr/bin/ffmpeg", c.label, fast());
    EXPECT_EQ(e.label(), c.expected);
  }
  EXPECT_EQ(lines.count("[Engine:101] FFmpeg: /usr/bin/ffmpeg"), 1);
  EXPECT_EQ(lines.count_containing("pw"), 0);
}

TEST_F(CameraEngine, BuildsTheArgumentVector) {
  const std::vector<std::string> common_head = {"/opt/ff", "-loglevel", "warning", "-hide_banner"};
  const std::vector<std::string> rtsp = {"-rtsp_transport", "tcp", "-rtsp_flags", "prefer_tcp"};
  const std::vector<std::string> probe = {"-probesize", "500k", "-analyzeduration", "1000000",
                                          "-fflags", "+nobuffer+discardcorrupt", "-flags", "low_delay"};
  auto expected = [&](bool with_rtsp, const std::string& source, const std::string& scale, const std::string& fps) {
    std::vector<std::string> v = common_head;
    if (with_rtsp) v.insert(v.end(), rtsp.begin(), rtsp.end());
    v.insert(v.end(), probe.begin(), probe.end());
    v.insert(v.end(), {"-i", source, "-vf", scale, "-f", "rawvideo", "-pix_fmt", "bgr24", "-r", fps, "-an", "pipe:1"});
    return v;
  };
  struct Case {
    std::string source;
    int width, height;
    double fps;
    bool rtsp;
    std::string scale, fps_text;
  };
  const std::vector<Case> cases = {
      {"rtsp://admin:s3cret@10.0.0.5/live", 1280, 720, 25, true, "scale=1280:720", "25"},
      {"RTSP://10.0.0.5/live", 640, 480, 12.5, true, "scale=640:480", "12.5"},
      {"rtsps://10.0.0.5/live", 1280, 720, 25, false, "scale=1280:720", "25"},
      {"/videos/gate.mp4", 64, 48, 29.97, false, "scale=64:48", "29.97"},
      {"http://cam/stream.mjpg", 320, 240, 5, false, "scale=320:240", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ParallelCameraEngine e(c.source, c.width, c.height, c.fps, 30, true, 10, "/opt/ff", std::nullopt, fast());
    const auto cmd = e._build_command();
    EXPECT_EQ(cmd, expected(c.rtsp, c.source, c.scale, c.fps_text));
    EXPECT_EQ(cmd.size(), c.rtsp ? 28u : 24u);
  }
}

TEST_F(CameraEngine, RefusesValuesOutOfRange) {
  auto make = [&](int w, int h, double fps, int buffer, int max_restarts) {
    ParallelCameraEngine e("rtsp://cam/x", w, h, fps, buffer, true, max_restarts, "/opt/ff", std::nullopt, fast());
  };
  EXPECT_THROW(make(0, 720, 25, 30, 10), std::invalid_argument);
  EXPECT_THROW(make(1280, -1, 25, 30, 10), std::invalid_argument);
  EXPECT_THROW(make(1280, 720, 0, 30, 10), std::invalid_argument);
  EXPECT_THROW(make(1280, 720, 25, 0, 10), std::invalid_argument);
  EXPECT_THROW(make(1280, 720, 25, 30, -1), std::invalid_argument);
  EXPECT_NO_THROW(make(1, 1, 0.5, 1, 0));
}

TEST_F(CameraEngine, FindsFfmpegWhenNoPathIsGiven) {
  write_stub(tmp / "search", kFrameBytes, "exit 0", "ffmpeg");
  {
    testing::ScopedEnv path("PATH", (tmp / "search").string());
    ParallelCameraEngine e("rtsp://cam/x", 1280, 720, 25, 30, true, 10, std::nullopt, std::nullopt, fast());
    EXPECT_EQ(e.ffmpeg_path(), (tmp / "search/ffmpeg").string());
  }
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "[Engine] Bundled FFmpeg not found, using system: " + (tmp / "search/ffmpeg").string(),
                             "[Engine:x] FFmpeg: " + (tmp / "search/ffmpeg").string()}));
  testing::ScopedEnv path("PATH", (tmp / "nothing-here").string());
  EXPECT_THROW(ParallelCameraEngine("rtsp://cam/x", 1280, 720, 25, 30, true, 10, std::nullopt, std::nullopt, fast()),
               FfmpegNotFoundError);
}

// ---------------------------------------------------------------- one attempt

TEST_F(CameraEngine, ReadsFramesAndHidesCredentials) {
  const std::string source = "rtsp://admin:s3cret@127.0.0.1:9/live?password=hunter2";
  const auto stub = write_stub(stub_dir, kFrameBytes, R"(
printf '%s\n' "$0" "$@" > "$dir/args"
readlink /proc/$$/fd/0 > "$dir/stdin"
echo "rtsp://admin:s3cret@127.0.0.1:9/live?password=hunter2: first warning" >&2
echo "   " >&2
printf 'bad \xff byte\r\n' >&2
frame 1; frame 2; head -c 10 /dev/zero
)");
  auto e = engine(source, stub, /*auto_restart=*/false, 10, fast());
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count_containing("Stopped") == 1; }));
  const std::string t = "live?password=***";
  ASSERT_TRUE(eventually([&] { return lines.starting_with("[FFmpeg:").size() == 2; }));

  EXPECT_EQ(read_lines(stub_dir / "args"), e->_build_command());
  EXPECT_EQ(read_text(stub_dir / "stdin"), "/dev/null\n");
  auto printed = lines.all();
  std::sort(printed.begin(), printed.end());
  std::vector<std::string> expected = {
      "[Engine:" + t + "] FFmpeg: " + stub.string(),
      "[Engine:" + t + "] Started",
      "[Engine:" + t + "] Connected: rtsp://127.0.0.1:9/live?password=***",
      "[Engine:" + t + "] Stream ended (EOF)",
      "[Engine:" + t + "] Stopped",
      "[FFmpeg:" + t + "] rtsp://127.0.0.1:9/live?password=***: first warning",
      "[FFmpeg:" + t + "] bad \xEF\xBF\xBD byte",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(printed, expected);
  for (const char* secret : {"s3cret", "hunter2", "admin"}) EXPECT_EQ(lines.count_containing(secret), 0) << secret;

  const auto stats = e->get_stats();
  EXPECT_EQ(stats.frames_decoded, 2);  // the trailing partial frame is dropped
  EXPECT_EQ(stats.decode_errors, 0);
  EXPECT_EQ(stats.restarts, 0);
  EXPECT_FALSE(e->is_running());
  const cv::Mat last = e->get_frame_ui(60.0);
  EXPECT_EQ(last.rows, kHeight);
  EXPECT_EQ(last.cols, kWidth);
  EXPECT_EQ(last.type(), CV_8UC3);
  EXPECT_TRUE(all_bytes_are(last, 2));
  EXPECT_EQ(stub_runs(stub_dir), 1);
}

TEST_F(CameraEngine, FrameGettersFollowTheRunningState) {
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame 7; frame 8; frame 9; exec sleep 30");
  auto e = engine("rtsp://cam/x", stub, true, 10, fast());
  auto before = e->get_stats();
  EXPECT_EQ(before.start_time, 0.0);
  EXPECT_EQ(before.fps, 0.0);

  e->start();
  ASSERT_TRUE(eventually([&] { return e->get_stats().frames_decoded == 3; }));
  EXPECT_TRUE(e->is_running());
  auto [newest, seq] = e->get_frame_backend();
  EXPECT_EQ(seq, 2);
  EXPECT_TRUE(all_bytes_are(newest, 9));
  auto [none, same] = e->get_frame_backend(2);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(same, 2);
  const auto stats = e->get_stats();
  EXPECT_GT(stats.start_time, 0.0);
  EXPECT_GT(stats.fps, 0.0);
  EXPECT_GT(stats.uptime, 0.0);
  EXPECT_EQ(stats.to_json().dump(),
            nlohmann::ordered_json({{"frames_decoded", 3}, {"decode_errors", 0}, {"restarts", 0},
                                    {"start_time", stats.start_time}, {"fps", stats.fps}, {"uptime", stats.uptime}})
                .dump());

  e->stop();
  EXPECT_FALSE(e->is_running());
  // Not running: nothing for recognition, even though the ring holds frames.
  auto [after, last] = e->get_frame_backend(-1);
  EXPECT_TRUE(after.empty());
  EXPECT_EQ(last, -1);
  // Live view serves the last frame until it is too old.
  EXPECT_TRUE(all_bytes_are(e->get_frame_ui(60.0), 9));
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(e->get_frame_ui(0.05).empty());
}

// ---------------------------------------------------------------- connection

// A started ffmpeg is not yet a stream: the camera may still refuse it. The
// engine counts as connected, and says "Connected", only at the first frame;
// until then it keeps why the last attempt got none.
TEST_F(CameraEngine, ConnectedOnlyOnceTheFirstFrameArrives) {
  const auto stub = write_stub(stub_dir, kFrameBytes, R"sh(
if [ "$run" = 1 ]; then
  echo "rtsp://admin:s3cret@cam/gate: Server returned 401 Unauthorized (authorization failed)" >&2
  exit 1
fi
while [ ! -e "$dir/go" ]; do sleep 0.02; done
frame 5
exec sleep 30
)sh");
  auto e = engine("rtsp://admin:s3cret@cam/gate", stub, true, 10, fast());
  e->start();
  ASSERT_TRUE(eventually([&] { return stub_runs(stub_dir) == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(e->is_running());
  EXPECT_FALSE(e->is_connected());
  const auto failure = e->source_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->serial, 1u);
  EXPECT_EQ(failure->reason, "rtsp://cam/gate: Server returned 401 Unauthorized (authorization failed)");
  EXPECT_EQ(lines.count("[Engine:gate] Could not connect: " + failure->reason), 1);
  EXPECT_EQ(lines.count_containing("Connected"), 0);

  std::ofstream(stub_dir / "go").close();
  ASSERT_TRUE(eventually([&] { return e->is_connected(); }));
  EXPECT_TRUE(all_bytes_are(e->get_frame_backend(-1).first, 5));
  EXPECT_FALSE(e->source_failure());
  EXPECT_EQ(lines.count("[Engine:gate] Connected: rtsp://cam/gate"), 1);
  EXPECT_EQ(lines.count_containing("s3cret"), 0);
  e->stop();
  EXPECT_FALSE(e->is_connected());
}

// Why an attempt ended without a frame: ffmpeg's last line (credentials
// hidden), the attempt's own error, or that ffmpeg just ended.
TEST_F(CameraEngine, AnAttemptWithoutAFrameSaysWhy) {
  struct Case {
    const char* name;
    std::string body;  // empty: no program at all
    std::string reason;
  };
  const Case cases[] = {
      {"refused", R"(echo "[tcp @ 0x5] Connection to tcp://10.0.0.5:554?timeout=0 failed: Connection refused" >&2
echo "rtsp://admin:s3cret@10.0.0.5:554/gate: Connection refused" >&2; exit 1)",
       "rtsp://10.0.0.5:554/gate: Connection refused"},
      {"not found", R"(echo "rtsp://admin:s3cret@10.0.0.5:554/gate: Server returned 404 Not Found" >&2; exit 1)",
       "rtsp://10.0.0.5:554/gate: Server returned 404 Not Found"},
      {"silent end", "exit 1", "ffmpeg ended before the first frame"},
      {"no answer", "exec sleep 30", "No data from ffmpeg for 0.3 s"},
      {"no program", "", "Cannot start " + (stub_dir / "vanished").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines seen;
    CaptureTuning t = fast();
    t.stall_limit = 300ms;
    t.print = seen.sink();
    fs::remove_all(stub_dir);
    const fs::path program = c.body.empty() ? stub_dir / "vanished" : write_stub(stub_dir, kFrameBytes, c.body);
    auto e = engine("rtsp://admin:s3cret@10.0.0.5:554/gate", program, false, 10, t);
    e->start();
    ASSERT_TRUE(eventually([&] { return seen.count("[Engine:gate] Stopped") == 1; }));
    const auto failure = e->source_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->serial, 1u);
    EXPECT_TRUE(failure->reason.starts_with(c.reason)) << failure->reason;
    EXPECT_EQ(seen.count("[Engine:gate] Could not connect: " + failure->reason), 1);
    EXPECT_FALSE(e->is_connected());
    EXPECT_EQ(seen.count_containing("Connected"), 0);
    EXPECT_EQ(seen.count_containing("s3cret"), 0);
  }
}

// ---------------------------------------------------------------- restarts

TEST_F(CameraEngine, FiniteSourceGivesUpAfterTheRestartLimit) {
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame $run");
  auto e = engine("/videos/clip.mp4", stub, true, 10, fast());
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:clip.mp4] Stopped") == 1; }));

  std::vector<std::string> expected_restarts;
  for (int n = 1; n <= 10; ++n)
    expected_restarts.push_back("[Engine:clip.mp4] Restarting in 0.1s (attempt " + std::to_string(n) + ")");
  EXPECT_EQ(lines.starting_with("[Engine:clip.mp4] Restarting"), expected_restarts);
  EXPECT_EQ(lines.count("[Engine:clip.mp4] Stream ended (EOF)"), 11);
  const auto all = lines.all();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "[Engine:clip.mp4] Exceeded max restarts (10). Giving up.");
  EXPECT_EQ(all.back(), "[Engine:clip.mp4] Stopped");
  EXPECT_EQ(stub_runs(stub_dir), 11);
  EXPECT_FALSE(e->is_running());
  auto stats = e->get_stats();
  EXPECT_EQ(stats.frames_decoded, 11);
  EXPECT_EQ(stats.restarts, 11);
  EXPECT_EQ(stats.decode_errors, 0);

  // Counters are never reset: started again, it gives up after one more attempt.
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:clip.mp4] Stopped") == 2; }));
  EXPECT_EQ(stub_runs(stub_dir), 12);
  EXPECT_EQ(lines.count("[Engine:clip.mp4] Exceeded max restarts (10). Giving up."), 2);
  EXPECT_EQ(e->get_stats().restarts, 12);
  EXPECT_TRUE(all_bytes_are(e->get_frame_ui(60.0), 12));
}

TEST_F(CameraEngine, WithoutAutoRestartOneAttemptOnly) {
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame 1");
  auto e = engine("/videos/clip.mp4", stub, false, 10, fast());
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:clip.mp4] Stopped") == 1; }));
  EXPECT_EQ(lines.count_containing("Restarting"), 0);
  EXPECT_EQ(e->get_stats().restarts, 0);
  EXPECT_EQ(stub_runs(stub_dir), 1);
}

TEST_F(CameraEngine, FailedStartsDoubleTheBackoffUpToItsCap) {
  auto e = engine("rtsp://cam/gate", stub_dir / "vanished", true, 5, fast());
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:gate] Stopped") == 1; }));
  std::vector<std::string> restarts;
  for (const auto& [secs, n] : std::vector<std::pair<std::string, int>>{
           {"0.1", 1}, {"0.2", 2}, {"0.4", 3}, {"0.4", 4}, {"0.4", 5}})
    restarts.push_back("[Engine:gate] Restarting in " + secs + "s (attempt " + std::to_string(n) + ")");
  EXPECT_EQ(lines.starting_with("[Engine:gate] Restarting"), restarts);
  const auto errors = lines.starting_with("[Engine:gate] Error: ");
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_NE(errors[0].find((stub_dir / "vanished").string()), std::string::npos) << errors[0];
  EXPECT_EQ(lines.count("[Engine:gate] Exceeded max restarts (5). Giving up."), 1);
  EXPECT_EQ(lines.count_containing("Connected"), 0);
  EXPECT_EQ(e->get_stats().decode_errors, 6);
  EXPECT_EQ(e->get_stats().restarts, 6);
}

// A stream that stops sending while ffmpeg stays alive is an error (and takes
// the error back-off); an end of stream brings the back-off back to its start.
TEST_F(CameraEngine, StallIsAnErrorAndEndOfStreamResetsTheBackoff) {
  const auto stub = write_stub(stub_dir, kFrameBytes, R"(
echo $$ >> "$dir/pids"
frame $run
if [ "$run" = 3 ]; then exit 0; fi
exec sleep 30
)");
  CaptureTuning t = fast();
  // Long enough for a loaded machine to start the stub and read its frame.
  t.stall_limit = 1500ms;
  t.max_backoff = 1s;
  auto e = engine("rtsp://cam/gate", stub, true, 3, t);
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:gate] Stopped") == 1; }));
  EXPECT_EQ(lines.starting_with("[Engine:gate] Restarting"),
            (std::vector<std::string>{"[Engine:gate] Restarting in 0.1s (attempt 1)",
                                      "[Engine:gate] Restarting in 0.2s (attempt 2)",
                                      "[Engine:gate] Restarting in 0.1s (attempt 3)"}));
  EXPECT_EQ(lines.count("[Engine:gate] Error: No data from ffmpeg for 1.5 s"), 3);
  EXPECT_EQ(lines.count("[Engine:gate] Stream ended (EOF)"), 1);
  const auto stats = e->get_stats();
  EXPECT_EQ(stats.frames_decoded, 4);
  EXPECT_EQ(stats.decode_errors, 3);
  // Every stalled child was ended.
  for (const auto& pid : read_lines(stub_dir / "pids"))
    EXPECT_TRUE(eventually([&] { return ::kill(std::stoi(pid), 0) != 0; }, 5s)) << pid;
}

// A camera that cannot be reached: its attempts end at once without a
// frame, and the waits between them grow as after errors, so ten restarts
// span minutes of outage rather than seconds.
TEST_F(CameraEngine, AttemptsWithoutFramesGrowTheBackoff) {
  const auto stub = write_stub(stub_dir, kFrameBytes, R"(if [ "$run" = 1 ]; then frame 1; fi)");
  auto e = engine("rtsp://cam/gate", stub, true, 5, fast());
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:gate] Stopped") == 1; }));
  std::vector<std::string> restarts;
  for (const auto& [secs, n] : std::vector<std::pair<std::string, int>>{
           {"0.1", 1}, {"0.2", 2}, {"0.4", 3}, {"0.4", 4}, {"0.4", 5}})
    restarts.push_back("[Engine:gate] Restarting in " + secs + "s (attempt " + std::to_string(n) + ")");
  EXPECT_EQ(lines.starting_with("[Engine:gate] Restarting"), restarts);
  EXPECT_EQ(lines.count("[Engine:gate] Stream ended (EOF)"), 6);
  EXPECT_EQ(e->get_stats().decode_errors, 0);
}

// Frames that flow steadily give the restart budget and the back-off back:
// outages spread over a camera's life never add up to the limit, while the
// counter of all restarts goes on.
TEST_F(CameraEngine, SteadyFramesGiveTheRestartBudgetBack) {
  // Odd runs stream for about half a second and end; even runs fail at once.
  const auto stub = write_stub(stub_dir, kFrameBytes, R"(
if [ $((run % 2)) = 1 ]; then for i in $(seq 12); do frame $run; sleep 0.05; done; fi
)");
  CaptureTuning t = fast();
  t.steady_reset = 250ms;
  auto e = engine("rtsp://cam/gate", stub, true, 2, t);
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.starting_with("[Engine:gate] Restarting").size() >= 6; }));
  e->stop();
  const auto restarts = lines.starting_with("[Engine:gate] Restarting");
  const std::vector<std::string> expected = {
      "[Engine:gate] Restarting in 0.1s (attempt 1)", "[Engine:gate] Restarting in 0.2s (attempt 2)",
      "[Engine:gate] Restarting in 0.1s (attempt 1)", "[Engine:gate] Restarting in 0.2s (attempt 2)",
      "[Engine:gate] Restarting in 0.1s (attempt 1)", "[Engine:gate] Restarting in 0.2s (attempt 2)"};
  EXPECT_EQ(std::vector<std::string>(restarts.begin(), restarts.begin() + 6), expected);
  EXPECT_EQ(lines.count_containing("Exceeded"), 0);
  EXPECT_GE(e->get_stats().restarts, 6);

  // Without the reset the same camera gives up on its second outage.
  Lines strict;
  t.steady_reset = 0s;
  t.print = strict.sink();
  fs::remove(stub_dir / "runs");
  auto never = engine("rtsp://cam/gate", stub, true, 2, t);
  never->start();
  ASSERT_TRUE(eventually([&] { return strict.count("[Engine:gate] Stopped") == 1; }));
  EXPECT_EQ(strict.count("[Engine:gate] Exceeded max restarts (2). Giving up."), 1);
  EXPECT_EQ(stub_runs(stub_dir), 3);
}

TEST_F(CameraEngine, NeverGivesUpWithoutALimit) {
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame 1");
  CaptureTuning t = fast();
  t.initial_backoff = 10ms;
  auto e = engine("/videos/clip.mp4", stub, true, 0, t);
  e->start();
  ASSERT_TRUE(eventually([&] { return stub_runs(stub_dir) >= 14; }));
  EXPECT_TRUE(e->is_running());
  e->stop();
  EXPECT_EQ(lines.count_containing("Exceeded"), 0);
}

// ---------------------------------------------------------------- start and stop

TEST_F(CameraEngine, StartAndStopLines) {
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame 1; exec sleep 30");
  auto e = engine("rtsp://cam/gate", stub, true, 10, fast());
  e->stop();  // never started
  e->stop();
  EXPECT_EQ(lines.count("[Engine:gate] Stopping\u2026"), 1);
  EXPECT_FALSE(e->is_running());

  e->start();
  e->start();
  EXPECT_EQ(lines.count("[Engine:gate] Already running"), 1);
  EXPECT_TRUE(e->is_running());
  ASSERT_TRUE(eventually([&] { return lines.count_containing("Connected") == 1; }));
  e->stop();
  EXPECT_FALSE(e->is_running());
  EXPECT_EQ(lines.count("[Engine:gate] Stopping\u2026"), 2);
  EXPECT_EQ(lines.count("[Engine:gate] Stopped"), 1);
  e->stop();
  EXPECT_EQ(lines.count("[Engine:gate] Stopping\u2026"), 2);
}

TEST_F(CameraEngine, StopKillsAChildThatIgnoresTerminate) {
  const auto stub = write_stub(stub_dir, kFrameBytes, R"(
trap '' TERM
echo $$ > "$dir/pid"
frame 1
while :; do sleep 0.05; done
)");
  CaptureTuning t = fast();
  t.terminate_wait = 300ms;
  auto e = engine("rtsp://cam/gate", stub, true, 10, t);
  e->start();
  ASSERT_TRUE(eventually([&] { return e->get_stats().frames_decoded == 1; }));
  const pid_t pid = std::stoi(read_text(stub_dir / "pid"));
  const auto begin = std::chrono::steady_clock::now();
  e->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 5s));
  EXPECT_EQ(lines.count("[Engine:gate] Stopped"), 1);
  EXPECT_EQ(stub_runs(stub_dir), 1);
}

TEST_F(CameraEngine, StopCutsALongBackoffShort) {
  CaptureTuning t = fast();
  t.initial_backoff = 30s;
  auto e = engine("rtsp://cam/gate", stub_dir / "vanished", true, 10, t);
  e->start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:gate] Restarting in 30.0s (attempt 1)") == 1; }));
  const auto begin = std::chrono::steady_clock::now();
  e->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  EXPECT_EQ(lines.count("[Engine:gate] Stopped"), 1);
}

TEST_F(CameraEngine, ScopeStopsTheEngineAlsoOnAnError) {
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame 1; exec sleep 30");
  auto e = engine("rtsp://cam/gate", stub, true, 10, fast());
  EXPECT_THROW(
      {
        CaptureScope scope(*e);
        EXPECT_TRUE(scope.engine().is_running());
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_FALSE(e->is_running());
  EXPECT_EQ(lines.count("[Engine:gate] Stopped"), 1);
}

// A sink that holds the reader thread inside the first line ending with
// `suffix` until released, so the reader outlives stop's bounded wait.
struct HeldReader {
  explicit HeldReader(std::string suffix) : suffix(std::move(suffix)) {}
  std::string suffix;
  Lines lines;
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);

  LineSink sink() const {
    return [inner = lines.sink(), suffix = suffix, released = released, held = held](std::string_view line) {
      if (line.ends_with(suffix) && !held->exchange(true)) released.wait();
      inner(line);
    };
  }
};

TEST_F(CameraEngine, StartWhileTheOldReaderWindsDownKeepsOneWriter) {
  // The first run ends by itself and its reader is held at the end-of-stream line.
  HeldReader hold("] Stream ended (EOF)");
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame $run; if [ $run = 1 ]; then exit 0; fi; exec sleep 30");
  CaptureTuning t = fast();
  t.reader_join_wait = 100ms;
  t.print = hold.sink();
  auto e = engine("rtsp://cam/gate", stub, true, 10, t);
  e->start();
  ASSERT_TRUE(eventually([&] { return hold.held->load(); }));
  e->stop();  // gives up waiting after 100 ms

  e->start();
  EXPECT_TRUE(e->is_running());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hold.lines.count_containing("Connected"), 1);  // the new reader waits its turn
  EXPECT_EQ(stub_runs(stub_dir), 1);

  hold.release->set_value();
  ASSERT_TRUE(eventually([&] { return e->get_stats().frames_decoded == 2; }));
  const auto all = hold.lines.all();
  const auto stopped = std::find(all.begin(), all.end(), "[Engine:gate] Stopped");
  const auto second = std::find(std::find(all.begin(), all.end(), "[Engine:gate] Connected: rtsp://cam/gate") + 1,
                                all.end(), "[Engine:gate] Connected: rtsp://cam/gate");
  ASSERT_NE(second, all.end());
  EXPECT_LT(stopped - all.begin(), second - all.begin());
  // The old reader's end does not mark the new run as stopped.
  EXPECT_TRUE(e->is_running());
  EXPECT_EQ(hold.lines.count_containing("Restarting"), 0);
  auto [image, seq] = e->get_frame_backend(0);
  EXPECT_EQ(seq, 1);
  EXPECT_TRUE(all_bytes_are(image, 2));
  e->stop();
}

TEST_F(CameraEngine, ReaderThatOutlivesTheEngineTouchesNothingFreed) {
  HeldReader hold("] Stopped");
  const auto stub = write_stub(stub_dir, kFrameBytes, "frame 1; exec sleep 30");
  CaptureTuning t = fast();
  t.reader_join_wait = 100ms;
  t.print = hold.sink();
  auto e = engine("rtsp://cam/gate", stub, true, 10, t);
  e->start();
  ASSERT_TRUE(eventually([&] { return e->get_stats().frames_decoded == 1; }));
  e.reset();  // stops, waits 100 ms, leaves the held reader behind
  EXPECT_TRUE(hold.held->load());
  hold.release->set_value();
  ASSERT_TRUE(eventually([&] { return hold.lines.count("[Engine:gate] Stopped") == 1; }));
  std::this_thread::sleep_for(100ms);  // let the reader run to its end (sanitizers watch it)
}

// ---------------------------------------------------------------- module helpers

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_write();
    if (read >= 0) ::close(read);
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void put(std::string_view bytes) const { ASSERT_EQ(::write(write, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
};

TEST(CaptureReading, ReadExactlyAssemblesShortReads) {
  Pipe pipe;
  StopEvent stop;
  std::thread writer([&] {
    for (std::string_view piece : {"abc", "def", "ghij"}) {
      pipe.put(piece);
      std::this_thread::sleep_for(20ms);
    }
    pipe.put("klmno");  // the next frame's first half, then the end
    pipe.close_write();
  });
  std::vector<std::uint8_t> buf(10);
  EXPECT_EQ(_read_exactly(pipe.read, buf.data(), buf.size(), stop, 5s), ReadStatus::complete);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "abcdefghij");
  EXPECT_EQ(_read_exactly(pipe.read, buf.data(), buf.size(), stop, 5s), ReadStatus::end_of_stream);
  writer.join();
}

TEST(CaptureReading, ReadExactlyStallsAndStops) {
  Pipe pipe;
  StopEvent stop;
  std::vector<std::uint8_t> buf(10);
  pipe.put("abc");
  try {
    _read_exactly(pipe.read, buf.data(), buf.size(), stop, 200ms);
    FAIL() << "no stall";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No data from ffmpeg for 0.2 s");
  }
  stop.set();
  EXPECT_EQ(_read_exactly(pipe.read, buf.data(), buf.size(), stop, 0s), ReadStatus::stopped);
}

TEST(CaptureReading, DrainForwardsCleanLines) {
  Pipe pipe;
  pipe.put("plain\n   \n\n\t\r\ntrailing space  \r\n");
  pipe.put("bad \xff\xfe and \xe2\x82 end\n");
  pipe.put("caf\xc3\xa9 ok\n");
  pipe.put("rtsp://u:pw@h/s?key=v: 401 Unauthorized\n");
  pipe.put("last line without break");
  pipe.close_write();
  Lines lines;
  _drain_stderr(pipe.read, "gate", "rtsp://u:pw@h/s?key=v", lines.sink());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "[FFmpeg:gate] plain",
                             "[FFmpeg:gate] trailing space",
                             "[FFmpeg:gate] bad \xEF\xBF\xBD\xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD end",
                             "[FFmpeg:gate] caf\xc3\xa9 ok",
                             "[FFmpeg:gate] rtsp://h/s?key=***: 401 Unauthorized",
                             "[FFmpeg:gate] last line without break",
                         }));
}

}  // namespace
}  // namespace korvane
