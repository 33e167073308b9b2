// CPU cost of capture. A 25 fps synthetic H.264 clip at 1280 x 720 is decoded
// two ways with the engine's own ffmpeg command:
//   FfmpegToDevNull  - ffmpeg alone, raw frames written to /dev/null;
//   EngineDelivery   - the capture engine, raw frames over the pipe into its
//                      ring, polled by a recognition-style reader.
// Counters per delivered frame: ffmpeg_cpu_ms (the child's user+system time)
// and engine_cpu_ms (this process: reader, error forwarder and the poller).
// The file is read as fast as ffmpeg can decode it; the per-frame figures do
// not depend on that pace. Ring reads and writes are measured on their own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera_pipeline/camera_engine.h"
#include "utils/child_process.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using korvane::ChildProcess;
using korvane::ParallelCameraEngine;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kSeconds = 10;

double cpu_ms(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs a program to its end; gives the number of bytes it wrote to its output.
std::size_t run_to_end(const std::vector<std::string>& argv) {
  auto child = ChildProcess::spawn(argv);
  std::thread drain([&] {
    char buf[4096];
    while (::read(child->stderr_fd(), buf, sizeof buf) > 0) {
    }
  });
  std::vector<char> buf(1 << 16);
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(child->stdout_fd(), buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
  drain.join();
  child->wait();
  if (child->exit_code() != 0) throw std::runtime_error("ffmpeg failed: " + argv.back());
  return total;
}

// A temporary folder removed when the program ends. The clip's path is kept
// by value here: an exit handler must not reach a static that is already gone.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char pattern[] = "/tmp/korvane-capture-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// The clip, made once per run in the temporary folder.
const fs::path& clip() {
  static const TempFolder folder;
  static const fs::path path = [] {
    const fs::path out = folder.path / "clip.mp4";
    run_to_end({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                    ":rate=25:duration=" + std::to_string(kSeconds),
                "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-pix_fmt", "yuv420p", "-g", "50", out.string()});
    return out;
  }();
  return path;
}

korvane::CaptureTuning quiet() {
  korvane::CaptureTuning t;
  t.print = [](std::string_view) {};
  return t;
}

std::vector<std::string> engine_command() {
  ParallelCameraEngine engine(clip().string(), kWidth, kHeight, 25, 30, false, 10, std::nullopt, std::nullopt, quiet());
  return engine._build_command();
}

// Frames the engine's command delivers from the clip (its low-latency flags
// drop what ffmpeg reads while probing the stream).
double delivered_frames() {
  static const double frames =
      static_cast<double>(run_to_end(engine_command())) / (static_cast<double>(kWidth) * kHeight * 3);
  return frames;
}

void BM_FfmpegToDevNull(benchmark::State& state) {
  auto command = engine_command();
  const double frames_per_run = delivered_frames();
  command.back() = "/dev/null";
  command.insert(command.end() - 1, "-y");
  double child_ms = 0;
  for (auto _ : state) {
    const double before = cpu_ms(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    run_to_end(command);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    child_ms += cpu_ms(RUSAGE_CHILDREN) - before;
  }
  state.counters["frames"] = frames_per_run;
  state.counters["ffmpeg_cpu_ms"] = child_ms / (frames_per_run * static_cast<double>(state.iterations()));
}

void BM_EngineDelivery(benchmark::State& state) {
  double child_ms = 0;
  double self_ms = 0;
  double frames = 0;
  std::int64_t polled = 0;
  for (auto _ : state) {
    ParallelCameraEngine engine(clip().string(), kWidth, kHeight, 25, 30, false, 10, std::nullopt, std::nullopt,
                                quiet());
    const double child_before = cpu_ms(RUSAGE_CHILDREN);
    const double self_before = cpu_ms(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    engine.start();
    std::int64_t last = -1;
    do {  // the recognition loop's way of taking frames
      auto [image, seq] = engine.get_frame_backend(last);
      if (image.empty()) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      benchmark::DoNotOptimize(image.data);
      last = seq;
      ++polled;
    } while (engine.is_running());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    self_ms += cpu_ms(RUSAGE_SELF) - self_before;
    child_ms += cpu_ms(RUSAGE_CHILDREN) - child_before;
    frames += static_cast<double>(engine.get_stats().frames_decoded);
  }
  state.counters["frames"] = frames / static_cast<double>(state.iterations());
  state.counters["polled"] = static_cast<double>(polled) / static_cast<double>(state.iterations());
  state.counters["ffmpeg_cpu_ms"] = child_ms / frames;
  state.counters["engine_cpu_ms"] = self_ms / frames;
  state.counters["engine_share"] = self_ms / child_ms;
}

BENCHMARK(BM_FfmpegToDevNull)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDelivery)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ring alone: one write, and the recognition read over the engine's 30 slots.
void BM_RingWrite(benchmark::State& state) {
  korvane::ParallelFrameBuffer ring(30);
  const cv::Mat image(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) ring.write(image);
}
BENCHMARK(BM_RingWrite);

void BM_RingReadNextAvailable(benchmark::State& state) {
  korvane::ParallelFrameBuffer ring(30);
  const cv::Mat image(kHeight, kWidth, CV_8UC3);
  for (int i = 0; i < 45; ++i) ring.write(image);
  std::int64_t last = 20;
  for (auto _ : state) benchmark::DoNotOptimize(ring.read_next_available(last));
}
BENCHMARK(BM_RingReadNextAvailable);

}  // namespace

BENCHMARK_MAIN();
