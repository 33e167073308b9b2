// Reports against live video and the camera list: the whole application on a
// loopback port with one running camera (synthetic 1280 x 720 frames at
// 25 fps through the real recognition loop and the generated test models)
// and a detection log of N rows with vehicle and plate crops on disk. One
// client watches /ws/cameras/{id}/stream, another polls GET /api/cameras;
// first with the server otherwise idle, then while R clients each ask for a
// PDF of all N rows at once. Reports the viewer's frames per second and the
// camera list's latency (p50, p99, max) over each window.
//
//   report_load_bench [--rows 5000] [--reports 8] [--idle-seconds 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DB/sqlite.h"
#include "api/app.h"
#include "api/services.h"
#include "bench_support.h"
#include "support/database_probe.h"
#include "utils/logging.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace korvane;
using namespace korvane::bench;

namespace {

constexpr int kCropFiles = 250;  // distinct crop pairs, shared round-robin by the rows

// The latency figures are in milliseconds and stay 0 when no answer came in the window, so such a
// row shows 0 requests beside them.
struct Row {
  std::string phase;
  double seconds = 0;
  double fps = 0;
  std::size_t requests = 0;
  double p50 = 0, p99 = 0, max = 0;
};

// Runs during() on the calling thread and takes its duration as the window. The viewer's frame
// counter keeps running between windows, so the rate comes from the difference of two readings:
// 125 new frames in 5 s give 25 frames/s. The poller's samples are cleared at the start instead.
Row measure(const std::string& phase, Viewer& viewer, CameraListPoller& poller, const std::function<void()>& during) {
  poller.reset();
  const int64_t frames0 = viewer.frames();
  const auto t0 = Clock::now();
  during();
  Row r;
  r.phase = phase;
  r.seconds = seconds_since(t0);
  r.fps = static_cast<double>(viewer.frames() - frames0) / r.seconds;
  // The samples come in ascending order, which makes the last one the maximum. An empty set must
  // skip the next step, since back() on an empty vector is undefined.
  const auto ms = poller.sorted();
  r.requests = ms.size();
  if (!ms.empty()) r.p50 = percentile(ms, 0.5), r.p99 = percentile(ms, 0.99), r.max = ms.back();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 5000, reports = 8, idle_seconds = 5;
  if (!parse_options(argc, argv,
                     {{"--rows", [&](const std::string& v) { rows = std::stoi(v); }},
                      {"--reports", [&](const std::string& v) { reports = std::stoi(v); }},
                      {"--idle-seconds", [&](const std::string& v) { idle_seconds = std::stoi(v); }}}))
    return 2;

  const std::string tmp = make_temp_dir("korvane-report-load");
  if (tmp.empty()) return 1;
  ::setenv("APPDATA", tmp.c_str(), 1);
  ::setenv("KORVANE_LOGO_PATH", (fs::path(tmp) / "no-logo.png").c_str(), 1);
  // The environment is changed before this, ahead of the server and client threads, because setenv
  // must not run while another thread reads the environment.
  setup_logging();
  spdlog::set_level(spdlog::level::warn);

  // Declared outside the block so that the server, the application and the clients are destroyed
  // before the folder is deleted and the status returned.
  int status = 0;
  {
    KorvaneApp state = synthetic_camera_app(tmp, synthetic_frames(BoxText::none));
    const int64_t camera_id = seed_bench_camera(state);

    // The detection log: every row with a vehicle and a plate crop.
    const fs::path crops = fs::path(tmp) / "crops";
    fs::create_directories(crops);
    // The fixed seed makes repeated runs draw the same random sequence.
    std::mt19937 rng(7);
    for (int i = 0; i < kCropFiles; ++i) {
      // Vehicle crops are 440 to 519 wide and 330 to 389 high; the plate crops below are 200 to
      // 239 by 60 to 67.
      write_crop(crops / ("car_" + std::to_string(i) + ".jpg"), 440 + static_cast<int>(rng() % 80),
                 330 + static_cast<int>(rng() % 60), rng);
      write_crop(crops / ("plate_" + std::to_string(i) + ".jpg"), 200 + static_cast<int>(rng() % 40),
                 60 + static_cast<int>(rng() % 8), rng);
    }
    DatabaseProbe(*state.db).run([&](sqlite::Connection& c) {
      for (int i = 0; i < rows; ++i) {
        // Row 250 takes pair 0 again, so with 5000 rows each pair serves 20 of them.
        const int k = i % kCropFiles;
        char ts[32], plate[16];
        // The day stays within 1 to 28, so it is valid in every month. Row 1234 becomes 2025-02-03
        // 20:34:58. The dates do not rise with the row number: row 1000 falls on 26 February and
        // row 1120 on 1 February.
        std::snprintf(ts, sizeof ts, "2025-%02d-%02d %02d:%02d:%02d", 1 + i / 1000 % 12, 1 + i / 40 % 28,
                      i / 60 % 24, i % 60, i * 7 % 60);
        std::snprintf(plate, sizeof plate, "KV%05d", i);
        // Confidence cycles from 0.70 to 0.99 every 30 rows. The vehicle path is stored as a JSON
        // array with one element, the plate path as plain text.
        c.execute(
            "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, image_paths, "
            "plate_image_path, timestamp) VALUES (?, ?, ?, ?, 'in', ?, ?, ?)",
            {"l" + std::to_string(i), camera_id, std::string(plate), 0.7 + (i % 30) / 100.0,
             nlohmann::ordered_json::array({(crops / ("car_" + std::to_string(k) + ".jpg")).string()}).dump(),
             (crops / ("plate_" + std::to_string(k) + ".jpg")).string(), std::string(ts)});
      }
    });

    const web::App app = create_app(state);
    LoopbackServer server(app);
    const unsigned short port = server.port();
    // Issued directly by the auth service, without a login request; the viewer, the poller and the
    // report clients share it.
    const std::string token = state.auth.issue_token();

    std::vector<Row> results;
    std::vector<double> report_seconds;
    std::vector<unsigned> report_status;
    {
      // The viewer and the poller live in this inner block, so both are gone before the results
      // are printed and the server stops. Waiting for the connection keeps the idle window from
      // starting without a stream.
      Viewer viewer(port, "/ws/cameras/" + std::to_string(camera_id) + "/stream?token=" + token);
      while (!viewer.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      CameraListPoller poller(port, token);
      std::this_thread::sleep_for(std::chrono::seconds(2));  // settle

      results.push_back(measure("idle", viewer, poller, [&] { std::this_thread::sleep_for(std::chrono::seconds(idle_seconds)); }));
      // Both vectors get their full size before the threads start. Each client then writes only
      // its own element, so no lock is needed and nothing is reallocated under a running thread.
      report_seconds.assign(static_cast<std::size_t>(reports), 0);
      report_status.assign(static_cast<std::size_t>(reports), 0);
      // The window runs from the start of the first client to the end of the slowest one, since
      // the lambda joins them all before it returns.
      results.push_back(measure(std::to_string(reports) + " PDF exports", viewer, poller, [&] {
        const std::string body = R"({"limit":)" + std::to_string(rows) + "}";
        std::vector<std::thread> clients;
        for (int i = 0; i < reports; ++i)
          clients.emplace_back([&, i] {
            const auto t = Clock::now();
            // An exception that left the thread function would end the whole process. A client
            // that fails here keeps status 0, which the check at the end counts as a failure.
            try {
              Client c(port);
              auto r = c.request(http::verb::post, "/api/logs/export/", token, body);
              report_status[static_cast<std::size_t>(i)] = r.result_int();
            } catch (const std::exception& e) {
              std::fprintf(stderr, "report %d failed: %s\n", i, e.what());
            }
            // Written after a failure too, so a failed request's time also enters the first and
            // last figures.
            report_seconds[static_cast<std::size_t>(i)] = seconds_since(t);
          });
        // The threads use body by reference, so they must finish before it goes out of scope.
        for (auto& t : clients) t.join();
      }));
      if (poller.failures() > 0) std::fprintf(stderr, "%d camera-list answers were not 200\n", poller.failures());
    }

    std::printf("\n%u hardware threads; %d rows per report, each with a vehicle and a plate crop\n\n",
                std::thread::hardware_concurrency(), rows);
    std::printf("| phase | seconds | viewer frames/s | GET /api/cameras answers | p50 ms | p99 ms | max ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& r : results)
      std::printf("| %s | %.1f | %.1f | %zu | %.1f | %.1f | %.1f |\n", r.phase.c_str(), r.seconds, r.fps, r.requests,
                  r.p50, r.p99, r.max);
    // Sorting separates the times from their clients, while the statuses below stay in client
    // order.
    std::sort(report_seconds.begin(), report_seconds.end());
    std::printf("\nreports: first done after %.1f s, last after %.1f s; statuses", report_seconds.front(),
                report_seconds.back());
    for (unsigned s : report_status) std::printf(" %u", s);
    std::printf("\n");
    for (unsigned s : report_status)
      if (s != 200) status = 1;
    // A stop that does not succeed fails the run, just as a report status other than 200 does.
    if (!server.stop()) status = 1;
  }
  fs::remove_all(tmp);
  return status;
}
