// Whole-road benchmark of the camera pipeline: N cameras on the real-time
// path, each reading a 1280 x 720, 25 fps H.264 clip (a car with a plate
// crossing the line every 4 s) from its own loopback HTTP stream that ffmpeg
// serves at the clip's pace, through the real capture engine, recognition
// loop and capture-job worker into a real database.
//
// For each camera count and model set it reports, per camera: frames the
// recognition loop processed and skipped per second, CPU (this process split
// by thread kind, and the ffmpeg decoder beside it: decoding alone), memory
// (this process's growth and the decoder's), and the time from a crossing to
// its stored row.
//
//   recognition_pipeline_bench [--cameras 1,4,8] [--models test,bench]
//                              [--seconds 20] [--warmup 8]
//
// "test" runs the generated colour models (cheap: the pipeline's own cost),
// "bench" the detector of a small real network's size (random weights, so it
// finds no vehicle and no row is written). Clip and models come from the
// build's fixtures folder; the clip is drawn on first use.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DB/database.h"
#include "DB/sqlite.h"
#include "cv_engine/cctv_instance.h"
#include "support/database_probe.h"
#include "utils/child_process.h"
#include "utils/universal_path.h"

namespace fs = std::filesystem;
using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

const double kTicks = static_cast<double>(::sysconf(_SC_CLK_TCK));

fs::path fixtures() { return KORVANE_BENCH_FIXTURE_DIR; }

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(part);
  return out;
}

// Fields of a /proc stat line after the command name in parentheses.
std::vector<std::string> stat_fields(const fs::path& stat_file, std::string* name = nullptr) {
  std::ifstream in(stat_file);
  std::string line;
  std::getline(in, line);
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  if (name) *name = line.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;
  std::stringstream rest(line.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of the line)
}

// utime + stime in seconds from fields after the name (fields 14 and 15).
double cpu_seconds(const std::vector<std::string>& f) {
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / kTicks;
}

double rss_mb(const fs::path& status_file) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Kind of a thread of this process by its system name.
std::string thread_kind(const std::string& name) {
  if (name.rfind("ML_", 0) == 0) return "recognition (with its inference workers)";
  if (name.rfind("Capture_", 0) == 0) return "capture jobs";
  if (name.rfind("Snap_", 0) == 0) return "snapshots";
  if (name.rfind("FFmpegCapture_", 0) == 0 || name.rfind("stderr_", 0) == 0) return "engine readers";
  return "other (inference pool, reapers)";
}

struct CpuSample {
  double process = 0;                   // whole process, ended threads included
  std::map<std::string, double> kinds;  // live threads by kind
  double decoders = 0;                  // ffmpeg decoder children
  double decoder_rss = 0;
  int decoder_count = 0;
};

CpuSample sample(const std::vector<pid_t>& servers) {
  CpuSample s;
  s.process = cpu_seconds(stat_fields("/proc/self/stat"));
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    const auto f = stat_fields(task.path() / "stat", &name);
    s.kinds[thread_kind(name)] += cpu_seconds(f);
  }
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(pid_text);
    if (std::find(servers.begin(), servers.end(), pid) != servers.end()) continue;
    std::string name;
    const auto f = stat_fields(entry.path() / "stat", &name);
    if (f.size() < 13 || std::stoi(f[1]) != self || name != "ffmpeg") continue;
    s.decoders += cpu_seconds(f);
    s.decoder_rss += rss_mb(entry.path() / "status");
    ++s.decoder_count;
  }
  return s;
}

void make_bench_clip(const fs::path& clip) {
  if (fs::exists(clip)) return;
  fs::create_directories(clip.parent_path());
  const fs::path script = fs::path(KORVANE_SOURCE_DIR) / "server/tests/fixtures/make_clips.py";
  std::cout << "Drawing " << clip << " ..." << std::endl;
  auto child = ChildProcess::spawn({"/usr/bin/python3", script.string(), "--bench", clip.string()});
  child->wait();
  if (child->exit_code() != 0 || !fs::exists(clip)) throw std::runtime_error("could not draw the bench clip");
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

struct RunResult {
  int cameras = 0;
  std::string models;
  double seconds = 0;
  double processed_per_s = 0, skipped_per_s = 0;   // per camera
  double min_processed_per_s = 0;
  double cpu_pct = 0, decoder_cpu_pct = 0;          // per camera, % of one core
  std::map<std::string, double> kind_pct;           // per camera
  double rss_mb = 0, decoder_rss_mb = 0;            // per camera
  std::vector<double> latencies_ms;
  int rows = 0;
  double load = 0;  // the machine's one-minute load average at the end
};

RunResult run(int cameras, const std::string& models, const fs::path& clip, double seconds, double warmup) {
  const std::string folder = models == "bench" ? "models_bench" : "models";
  const fs::path work = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  ::setenv("APPDATA", work.c_str(), 1);
  auto db = std::make_shared<ALPRDatabase>((work / "korvane.db").string());
  DatabaseProbe(*db).run(
      [](sqlite::Connection& c) { c.execute("INSERT INTO users(username, password_hash) VALUES ('bench', 'x')"); });

  std::mutex lock;
  std::map<std::pair<int, int64_t>, Clock::time_point> crossings;
  std::vector<double> latencies;
  int rows = 0;

  const double rss_before = rss_mb("/proc/self/status");
  std::vector<std::shared_ptr<ChildProcess>> servers;
  std::vector<pid_t> server_pids;
  std::vector<std::shared_ptr<RizadaDEZAInstance>> instances;
  const auto line = nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])");
  for (int i = 0; i < cameras; ++i) {
    const std::string name = "c" + std::to_string(i + 1);
    // Ports from the process id keep parallel runs apart; the engine retries
    // until its server listens.
    const int port = 20000 + (::getpid() * 16 + i) % 20000;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + name + ".ts";
    servers.push_back(ChildProcess::spawn({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-stream_loop", "-1",
                                           "-i", clip.string(), "-c", "copy", "-f", "mpegts", "-listen", "1", url}));
    server_pids.push_back(servers.back()->pid());
    const int64_t id = DatabaseProbe(*db).run([&](sqlite::Connection& c) {
      c.execute("INSERT INTO cameras(user_id, name, rtsp_url, status) VALUES (1, ?, ?, 'inactive')", {name, url});
      return c.last_insert_rowid();
    });
    InstanceOptions options;
    options.lines = [](std::string_view) {};  // engine and pipeline lines would swamp the table
    options.on_crossing = [&, i](int64_t tid) {
      std::lock_guard guard(lock);
      crossings[{i, tid}] = Clock::now();
    };
    auto inst = std::make_shared<RizadaDEZAInstance>(id, name, url, line, db, std::string("in"),
                                                     fixtures() / folder, work / "storage", std::nullopt, options);
    inst->set_on_detection([&, i](const Detection& d) {
      std::lock_guard guard(lock);
      ++rows;
      auto it = crossings.find({i, d.vehicle_id});
      if (it != crossings.end())
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
    });
    instances.push_back(inst);
  }
  for (auto& inst : instances) inst->start();

  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  {
    std::lock_guard guard(lock);
    latencies.clear();
    rows = 0;
  }
  auto frames = [&](bool skipped) {
    std::vector<int64_t> v;
    for (auto& inst : instances) {
      const InstanceCounters& counters = inst->counters();
      v.push_back(skipped ? counters.frames_skipped.load() : counters.frames_processed.load());
    }
    return v;
  };
  const auto processed0 = frames(false), skipped0 = frames(true);
  const CpuSample cpu0 = sample(server_pids);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto t1 = Clock::now();
  const CpuSample cpu1 = sample(server_pids);
  const auto processed1 = frames(false), skipped1 = frames(true);
  const double rss_during = rss_mb("/proc/self/status");
  const double wall = std::chrono::duration<double>(t1 - t0).count();

  RunResult r;
  r.cameras = cameras;
  r.models = models;
  r.seconds = wall;
  double min_rate = 1e9;
  for (int i = 0; i < cameras; ++i) {
    const double rate = (processed1[i] - processed0[i]) / wall;
    min_rate = std::min(min_rate, rate);
    r.processed_per_s += rate / cameras;
    r.skipped_per_s += (skipped1[i] - skipped0[i]) / wall / cameras;
  }
  r.min_processed_per_s = min_rate;
  r.cpu_pct = (cpu1.process - cpu0.process) / wall * 100 / cameras;
  r.decoder_cpu_pct = (cpu1.decoders - cpu0.decoders) / wall * 100 / cameras;
  for (const auto& [kind, secs] : cpu1.kinds) {
    const auto before = cpu0.kinds.count(kind) ? cpu0.kinds.at(kind) : 0.0;
    r.kind_pct[kind] = (secs - before) / wall * 100 / cameras;
  }
  r.rss_mb = (rss_during - rss_before) / cameras;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) r.load = load[0];
  r.decoder_rss_mb = cpu1.decoder_count ? cpu1.decoder_rss / cpu1.decoder_count : 0;
  {
    std::lock_guard guard(lock);
    r.latencies_ms = latencies;
    r.rows = rows;
  }

  for (auto& inst : instances) inst->stop();
  for (auto& server : servers) {
    server->terminate();
    if (!server->wait_for(std::chrono::seconds(3))) server->kill();
  }
  instances.clear();
  db.reset();
  fs::remove_all(work);
  return r;
}

void print(const RunResult& r) {
  std::printf("| %d | %s | %.1f | %.1f | %.1f | %.0f %% | %.0f %% | %.0f MB | %.0f MB | %d | %.0f / %.0f ms | %.1f |\n",
              r.cameras, r.models.c_str(), r.processed_per_s, r.min_processed_per_s, r.skipped_per_s, r.cpu_pct,
              r.decoder_cpu_pct, r.rss_mb, r.decoder_rss_mb, r.rows, percentile(r.latencies_ms, 0.5),
              percentile(r.latencies_ms, 1.0), r.load);
  // Threads a camera thread starts (the inference pool) carry its name.
  std::printf("|   |   | in-process CPU per camera by thread kind:");
  for (const auto& [kind, pct] : r.kind_pct) std::printf(" %s %.1f %%;", kind.c_str(), pct);
  std::printf(" |\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> camera_counts{"1", "4", "8"}, model_sets{"test", "bench"};
  double seconds = 20, warmup = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--cameras") camera_counts = split(value);
    else if (key == "--models") model_sets = split(value);
    else if (key == "--seconds") seconds = std::stod(value);
    else if (key == "--warmup") warmup = std::stod(value);
    else {
      std::cerr << "unknown option " << key << "\n";
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path clip = fixtures() / "clips" / "bench_1280x720_25.mkv";
  make_bench_clip(clip);
  std::vector<RunResult> results;
  for (const auto& models : model_sets)
    for (const auto& n : camera_counts) results.push_back(run(std::stoi(n), models, clip, seconds, warmup));

  // The engines print their own lines while running; the table comes last.
  std::printf("\n%u cores; %.0f s measured after %.0f s warm-up; figures per camera\n\n",
              std::thread::hardware_concurrency(), seconds, warmup);
  std::printf("| cameras | models | frames processed/s | slowest camera | skipped/s | CPU (process) | CPU (ffmpeg "
              "decoder) | memory (process) | memory (decoder) | rows | crossing→row median / max | machine load |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& r : results) print(r);
  return 0;
}
