// Live video against request latency: the whole application on a loopback
// port with one running camera (synthetic 1280 x 720 frames at 25 fps through
// the real recognition loop and the generated test models), measured with wrk
// on GET /api/health while 0 and then N clients watch
// /ws/cameras/{id}/stream. Reports health requests/s, p50 and p99, the frames
// per second each viewer received, and the server's CPU.
//
//   stream_viewers_bench [--viewers 16] [--seconds 10] [--connections 8,64]
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/app.h"
#include "api/services.h"
#include "bench_support.h"
#include "utils/logging.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::bench;

namespace {

// Blocks until the command closes its output, then returns all of it. Lines longer than the buffer
// arrive in pieces and are joined again. If the pipe cannot be opened the result is empty, which
// find() turns into "?".
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  ::pclose(pipe);
  return out;
}

// The pattern must contain a group, because the first group is what is returned. Without a match
// the table shows "?" and the run goes on.
std::string find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "?";
}

// User plus system time of this process. RUSAGE_SELF leaves out the wrk child, but the viewers
// created here count along with the server.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// The wrk figures stay text because its latencies carry their own unit, such as "1.25ms". The
// frame rates remain 0 in runs without viewers.
struct Row {
  int viewers = 0;
  int connections = 0;
  std::string rps, p50, p99;
  double fps_min = 0, fps_mean = 0;
  double cpu_pct = 0;
};

// Empty parts are skipped, so "8,,64" gives 8 and 64.
std::vector<int> split_ints(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(std::stoi(part));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int viewer_count = 16, seconds = 10;
  std::vector<int> connection_counts{8, 64};
  if (!parse_options(argc, argv,
                     {{"--viewers", [&](const std::string& v) { viewer_count = std::stoi(v); }},
                      {"--seconds", [&](const std::string& v) { seconds = std::stoi(v); }},
                      {"--connections", [&](const std::string& v) { connection_counts = split_ints(v); }}}))
    return 2;

  const std::string tmp = make_temp_dir("korvane-stream-bench");
  if (tmp.empty()) return 1;
  ::setenv("APPDATA", tmp.c_str(), 1);
  setup_logging();

  int status = 0;
  {
    KorvaneApp state = synthetic_camera_app(tmp, synthetic_frames(BoxText::plate));
    const int64_t camera_id = seed_bench_camera(state);

    const web::App app = create_app(state);
    LoopbackServer server(app);
    const unsigned short port = server.port();
    const std::string token = state.auth.issue_token();
    const std::string target = "/ws/cameras/" + std::to_string(camera_id) + "/stream?token=" + token;
    const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/api/health";

    std::vector<Row> rows;
    // The pass without viewers comes first and is the baseline for the second.
    for (int viewers : {0, viewer_count}) {
      // All viewers are created before the first wait, so their connections can be set up side by
      // side.
      std::vector<std::unique_ptr<Viewer>> clients;
      for (int i = 0; i < viewers; ++i) clients.push_back(std::make_unique<Viewer>(port, target));
      for (auto& c : clients)
        while (!c->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
      for (int connections : connection_counts) {
        // Entry i belongs to clients[i]. The counters run on from one connection count to the
        // next, so each run needs fresh starting values.
        std::vector<int64_t> before;
        for (auto& c : clients) before.push_back(c->frames());
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        // wrk refuses fewer connections than threads, hence the smaller of the two: 8 connections
        // use 4 threads, 2 would use 2. --latency prints the percentile lines parsed below, and
        // 2>&1 brings error messages into the same text.
        const std::string out = run("wrk -t" + std::to_string(std::min(connections, 4)) + " -c" +
                                    std::to_string(connections) + " -d" + std::to_string(seconds) + "s --latency " +
                                    health + " 2>&1");
        // Measured around the whole command, so it includes the start and end of wrk. Frames and
        // CPU time are divided by this same span.
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        Row r;
        r.viewers = viewers;
        r.connections = connections;
        // 100 % is one fully used core: 15 s of CPU time in 10 s gives 150 %.
        r.cpu_pct = (cpu_seconds() - cpu0) / wall * 100;
        r.rps = find(out, R"(Requests/sec:\s+([\d.]+))");
        // Matches a line such as "     50%    1.23ms" and keeps the value with its unit. Requiring
        // a line break and blanks in front ties the match to the start of a line.
        r.p50 = find(out, R"(\n\s+50%\s+(\S+))");
        r.p99 = find(out, R"(\n\s+99%\s+(\S+))");
        if (!clients.empty()) {
          // A start value above any real rate lets the first viewer set the minimum. Viewers at
          // 24, 25, 25 and 26 frames/s give a minimum of 24 and a mean of 25.
          r.fps_min = 1e9;
          for (size_t i = 0; i < clients.size(); ++i) {
            const double fps = static_cast<double>(clients[i]->frames() - before[i]) / wall;
            r.fps_min = std::min(r.fps_min, fps);
            r.fps_mean += fps / static_cast<double>(clients.size());
          }
        }
        rows.push_back(r);
        std::fprintf(stderr, "viewers %d, %d connections: %s req/s, p99 %s\n", viewers, connections, r.rps.c_str(),
                     r.p99.c_str());
      }
      clients.clear();
    }

    std::printf("\n%u hardware threads; %d s per run; one camera, 1280 x 720 at 25 fps\n\n",
                std::thread::hardware_concurrency(), seconds);
    std::printf("| stream viewers | wrk connections | health req/s | p50 | p99 | viewer fps (min / mean) | server CPU |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    // Frame rates are cut, not rounded, to one decimal: 24.97 becomes 24.9. The substr then keeps
    // four characters, so 9.87 prints as 9.80. The temporary string behind c_str() lives until
    // printf has returned.
    for (const auto& r : rows)
      std::printf("| %d | %d | %s | %s | %s | %s | %.0f %% |\n", r.viewers, r.connections, r.rps.c_str(), r.p50.c_str(),
                  r.p99.c_str(),
                  r.viewers ? (std::to_string(static_cast<int>(r.fps_min * 10) / 10.0).substr(0, 4) + " / " +
                               std::to_string(static_cast<int>(r.fps_mean * 10) / 10.0).substr(0, 4))
                                  .c_str()
                            : "-",
                  r.cpu_pct);
    status = server.stop() ? 0 : 1;
  }
  // Runs after the block, when the server and the application that used the folder have been
  // destroyed.
  fs::remove_all(tmp);
  return status;
}
