// The capture engine against the real ffmpeg: a lossless synthetic clip with
// known pixels, and a live H.264 RTSP source with basic authentication served
// on loopback by GStreamer's RTSP server.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_pipeline/camera_engine.h"
#include "camera_pipeline/capture_test_support.h"
#include "support/rtsp_source.h"
#include "support/test_support.h"
#include "utils/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace korvane {
namespace {

using testing::eventually;
using testing::Lines;
using testing::RtspServer;

constexpr int kClipWidth = 64;
constexpr int kClipHeight = 48;
constexpr int kClipFrames = 20;

// Pixel byte of frame k at (x, y), channel c.
uchar clip_byte(int k, int x, int y, int c) { return static_cast<uchar>((x * 3 + y * 5 + c * 7 + k * 11) % 256); }

bool is_clip_frame(const cv::Mat& image, int k) {
  if (image.rows != kClipHeight || image.cols != kClipWidth || image.type() != CV_8UC3) return false;
  for (int y = 0; y < kClipHeight; ++y)
    for (int x = 0; x < kClipWidth; ++x)
      for (int c = 0; c < 3; ++c)
        if (image.ptr<uchar>(y)[x * 3 + c] != clip_byte(k, x, y, c)) return false;
  return true;
}

// Runs a program to its end, discarding its output; gives its exit code.
int run_program(const std::vector<std::string>& argv) {
  auto child = ChildProcess::spawn(argv);
  std::thread drain_err([&] {
    char buf[4096];
    while (::read(child->stderr_fd(), buf, sizeof buf) > 0) {
    }
  });
  char buf[4096];
  while (::read(child->stdout_fd(), buf, sizeof buf) > 0) {
  }
  drain_err.join();
  child->wait();
  return child->exit_code().value_or(-1);
}

// A clip whose frames ffmpeg hands back bit for bit: raw BGR frames in an AVI
// container, decoded without any colour conversion. (The low-latency flags of
// the engine's command make ffmpeg drop raw NUT packets altogether, and the
// first frame of this clip, which goes to probing.)
fs::path make_clip(const fs::path& dir) {
  const fs::path raw = dir / "frames.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (int k = 0; k < kClipFrames; ++k)
      for (int y = 0; y < kClipHeight; ++y)
        for (int x = 0; x < kClipWidth; ++x)
          for (int c = 0; c < 3; ++c) out.put(static_cast<char>(clip_byte(k, x, y, c)));
  }
  const fs::path clip = dir / "clip.avi";
  const int rc = run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                              std::to_string(kClipWidth) + "x" + std::to_string(kClipHeight), "-r", "25", "-i",
                              raw.string(), "-c:v", "rawvideo", "-pix_fmt", "bgr24", clip.string()});
  if (rc != 0) throw std::runtime_error("ffmpeg could not write the clip");
  return clip;
}

class RealFfmpeg : public testing::TempDirTest {
 protected:
  Lines lines;
  fs::path clip = make_clip(tmp.path());

  CaptureTuning fast() const {
    CaptureTuning t;
    t.initial_backoff = 50ms;
    t.max_backoff = 200ms;
    t.print = lines.sink();
    return t;
  }
};

TEST_F(RealFfmpeg, DeliversEveryFrameWithItsPixels) {
  ParallelCameraEngine e(clip.string(), kClipWidth, kClipHeight, 25, 30, false, 10, std::nullopt, std::nullopt, fast());
  e.start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:clip.avi] Stopped") == 1; }));
  EXPECT_EQ(lines.count("[Engine:clip.avi] Stream ended (EOF)"), 1);
  EXPECT_EQ(lines.count_containing("Error"), 0);
  const auto decoded = e.get_stats().frames_decoded;
  EXPECT_GE(decoded, kClipFrames - 1);
  EXPECT_LE(decoded, kClipFrames);
  // Bytes are cut into frames at the right places: the newest is exactly the clip's last.
  EXPECT_TRUE(is_clip_frame(e.get_frame_ui(60.0), kClipFrames - 1));
}

TEST_F(RealFfmpeg, ScalesToTheAskedSize) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{32, 24}, {100, 30}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    ParallelCameraEngine e(clip.string(), w, h, 25, 30, false, 10, std::nullopt, std::nullopt, fast());
    e.start();
    ASSERT_TRUE(eventually([&] { return !e.is_running(); }));
    const cv::Mat last = e.get_frame_ui(60.0);
    EXPECT_EQ(last.cols, w);
    EXPECT_EQ(last.rows, h);
    EXPECT_GE(e.get_stats().frames_decoded, kClipFrames - 1);
  }
}

TEST_F(RealFfmpeg, RestartsAtTheEndOfTheClip) {
  ParallelCameraEngine e(clip.string(), kClipWidth, kClipHeight, 25, 30, true, 2, std::nullopt, std::nullopt, fast());
  e.start();
  ASSERT_TRUE(eventually([&] { return lines.count("[Engine:clip.avi] Stopped") == 1; }));
  EXPECT_EQ(lines.count("[Engine:clip.avi] Stream ended (EOF)"), 3);
  EXPECT_EQ(lines.count("[Engine:clip.avi] Exceeded max restarts (2). Giving up."), 1);
  const auto per_run = e.get_stats().frames_decoded / 3;
  EXPECT_EQ(e.get_stats().frames_decoded, 3 * per_run);
  EXPECT_GE(per_run, kClipFrames - 1);
  EXPECT_TRUE(is_clip_frame(e.get_frame_ui(60.0), kClipFrames - 1));
}

// ---------------------------------------------------------------- RTSP

const std::string kUser = "viewer";
const std::string kPassword = "hunter2x";

class RtspCapture : public testing::TempDirTest {
 protected:
  Lines lines;
  int port = testing::free_port();

  std::string source(const std::string& password) const {
    return "rtsp://" + kUser + ":" + password + "@127.0.0.1:" + std::to_string(port) + "/test";
  }

  CaptureTuning fast() const {
    CaptureTuning t;
    t.initial_backoff = 200ms;
    t.max_backoff = 400ms;
    t.stall_limit = 5s;
    t.print = lines.sink();
    return t;
  }

  void expect_no_credentials() const {
    for (const auto& piece : {kPassword, kUser + ":"}) EXPECT_EQ(lines.count_containing(piece), 0) << piece;
  }
};

TEST_F(RtspCapture, FramesArriveAndTheEngineReconnects) {
  auto server = std::make_unique<RtspServer>(port, kUser, kPassword);
  ParallelCameraEngine e(source(kPassword), 64, 48, 25, 30, true, 0, std::nullopt, std::nullopt, fast());
  EXPECT_EQ(e.label(), "test");
  e.start();

  // Recognition-style polling: newest unseen frames, rising sequences.
  std::int64_t last = -1;
  int taken = 0;
  ASSERT_TRUE(eventually([&] {
    auto [image, seq] = e.get_frame_backend(last);
    if (image.empty()) return false;
    EXPECT_GT(seq, last);
    EXPECT_EQ(image.cols, 64);
    EXPECT_EQ(image.rows, 48);
    last = seq;
    return ++taken >= 10;
  }));
  EXPECT_FALSE(e.get_frame_ui().empty());
  EXPECT_EQ(lines.count("[Engine:test] Connected: rtsp://127.0.0.1:" + std::to_string(port) + "/test"), 1);

  // The camera goes away: the attempt ends and the engine keeps trying.
  server->stop();
  ASSERT_TRUE(eventually([&] { return lines.count_containing("Restarting in") >= 2; }));
  const auto decoded_while_down = e.get_stats().frames_decoded;
  EXPECT_TRUE(e.is_running());

  // It comes back on the same address: frames flow again.
  server = std::make_unique<RtspServer>(port, kUser, kPassword);
  ASSERT_TRUE(eventually([&] { return e.get_stats().frames_decoded >= decoded_while_down + 10; }, 30s));
  auto [image, seq] = e.get_frame_backend(last);
  EXPECT_FALSE(image.empty());
  EXPECT_GT(seq, last);

  e.stop();
  EXPECT_FALSE(e.is_running());
  expect_no_credentials();
}

// A camera that goes away now and then over its life, and once for longer:
// every outage starts with the whole restart budget again once the stream
// has run steadily, and the growing back-off bridges an outage longer than
// the budget would last at the first wait; frames are back within the
// longest wait of the source's return.
TEST_F(RtspCapture, OutagesOverALifeNeverExhaustTheRestartBudget) {
  auto server = std::make_unique<RtspServer>(port, kUser, kPassword);
  CaptureTuning t = fast();
  t.max_backoff = 1s;
  t.steady_reset = 1500ms;
  ParallelCameraEngine e(source(kPassword), 64, 48, 25, 30, true, 10, std::nullopt, std::nullopt, t);
  e.start();
  auto frames_flow = [&](std::chrono::duration<double> within) {
    const auto before = e.get_stats().frames_decoded;
    return eventually([&] { return e.get_stats().frames_decoded >= before + 10; }, within);
  };
  ASSERT_TRUE(frames_flow(30s));

  for (int outage = 1; outage <= 3; ++outage) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    std::this_thread::sleep_for(t.steady_reset + 500ms);  // steady again
    const std::size_t seen = lines.starting_with("[Engine:test] Restarting").size();
    server->stop();
    ASSERT_TRUE(eventually([&] { return lines.starting_with("[Engine:test] Restarting").size() >= seen + 2; }));
    const auto restarts = lines.starting_with("[Engine:test] Restarting");
    EXPECT_EQ(restarts[seen], "[Engine:test] Restarting in 0.2s (attempt 1)");
    EXPECT_EQ(restarts[seen + 1], "[Engine:test] Restarting in 0.4s (attempt 2)");
    server = std::make_unique<RtspServer>(port, kUser, kPassword);
    ASSERT_TRUE(frames_flow(30s));
  }

  // Six seconds down: ten quick attempts 0.2 s apart would have given up
  // after about three; the growing waits last about nine.
  std::this_thread::sleep_for(t.steady_reset + 500ms);
  server->stop();
  std::this_thread::sleep_for(6s);
  server = std::make_unique<RtspServer>(port, kUser, kPassword);
  EXPECT_TRUE(frames_flow(t.max_backoff + 10s));
  EXPECT_TRUE(e.is_running());
  EXPECT_EQ(lines.count_containing("Exceeded"), 0);
  e.stop();
  expect_no_credentials();
}

// A source that refuses the connection, rejects the credentials or does not
// know the path: ffmpeg starts, but the engine never counts as connected,
// and keeps ffmpeg's reason with the credentials hidden.
TEST_F(RtspCapture, ARefusedSourceIsNeverConnectedAndSaysWhy) {
  RtspServer server(port, kUser, kPassword);
  const std::string closed = std::to_string(testing::free_port());
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string source;
    std::string reason;
  };
  const Case cases[] = {
      {"rtsp://" + kUser + ":" + kPassword + "@127.0.0.1:" + closed + "/none",
       "rtsp://127.0.0.1:" + closed + "/none: Connection refused"},
      {source("wr0ngpass"), "rtsp://127.0.0.1:" + std::to_string(port) + "/test: Server returned 401 Unauthorized"},
      {"rtsp://" + kUser + ":" + kPassword + at + "/none",
       "rtsp://127.0.0.1:" + std::to_string(port) + "/none: Server returned 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ParallelCameraEngine e(c.source, 64, 48, 25, 30, true, 0, std::nullopt, std::nullopt, fast());
    e.start();
    ASSERT_TRUE(eventually([&] { return e.source_failure().has_value(); }, 10s));
    EXPECT_TRUE(e.source_failure()->reason.starts_with(c.reason)) << e.source_failure()->reason;
    EXPECT_TRUE(e.is_running());  // still trying, with back-off
    EXPECT_FALSE(e.is_connected());
    e.stop();
    EXPECT_EQ(e.get_stats().frames_decoded, 0);
  }
  EXPECT_EQ(lines.count_containing("Connected"), 0);
  EXPECT_GE(lines.count_containing("Could not connect: rtsp://127.0.0.1:"), 3);
  EXPECT_EQ(lines.count_containing("wr0ngpass"), 0);
  expect_no_credentials();
}

TEST_F(RtspCapture, RefusedCredentialsNeverShow) {
  RtspServer server(port, kUser, kPassword);
  const std::string wrong = "wr0ngpass";
  ParallelCameraEngine e(source(wrong), 64, 48, 25, 30, false, 10, std::nullopt, std::nullopt, fast());
  e.start();
  ASSERT_TRUE(eventually([&] { return !e.is_running(); }));
  ASSERT_TRUE(eventually([&] { return lines.count_containing("401 Unauthorized") >= 1; }));
  EXPECT_EQ(lines.count("[Engine:test] Stream ended (EOF)"), 1);
  EXPECT_EQ(e.get_stats().frames_decoded, 0);
  EXPECT_EQ(lines.count_containing(wrong), 0);
  expect_no_credentials();
}

}  // namespace
}  // namespace korvane
