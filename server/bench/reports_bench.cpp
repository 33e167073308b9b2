// Figures of the PDF reports over a real database and real crop files:
//   - a 5000-row detection-log PDF with a vehicle and a plate thumbnail per
//     row, rendered in process: seconds, peak memory, file size;
//   - a 5000-visit PDF, the same figures;
//   - both reports through the HTTP routes of a loopback server, and the
//     latency of GET /api/health on another connection while they render,
//     beside its latency with the server idle.
//
//   reports_bench [rows, default 5000] [folder to keep the two PDFs in]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/app.h"
#include "api/dwell_router.h"
#include "api/export_router.h"
#include "api/services.h"
#include "bench_support.h"
#include "support/database_probe.h"
#include "utils/logging.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using korvane::bench::Client;
using korvane::bench::Clock;
using korvane::bench::percentile;
using korvane::bench::seconds_since;
using korvane::bench::write_crop;

// Peak resident memory (VmHWM) and current (VmRSS) in MiB.
double status_mib(const char* field) {
  // Field includes the colon, as in "VmRSS:". For a line "VmRSS:   204800 kB", atof skips the
  // blanks, stops at the unit and yields 204800, which is 200.0 MiB. The result is -1 when the
  // file cannot be read or has no such line.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return -1;
}
// Starts a new peak: the kernel sets VmHWM back to the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Gathers one latency per request in milliseconds and sums them up on demand. text() sorts the
// samples in place, so their order of arrival is lost after the first call.
struct Latency {
  std::vector<double> ms;
  std::string text() {
    // Returning early keeps percentile() and back() away from an empty vector.
    if (ms.empty()) return "no requests";
    std::sort(ms.begin(), ms.end());
    char buf[160];
    std::snprintf(buf, sizeof buf, "%zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms", ms.size(),
                  percentile(ms, 0.5), percentile(ms, 0.99), ms.back());
    return buf;
  }
};

// GET /api/health on its own connection until `stop`.
Latency health_until(unsigned short port, const std::atomic<bool>& stop) {
  // One client serves the whole loop and is created before the first timing starts.
  Client c(port);
  Latency l;
  // The flag is read once per round, so a request already under way is finished and recorded
  // before the loop ends.
  while (!stop) {
    const auto t = Clock::now();
    auto r = c.request(http::verb::get, "/api/health", "");
    if (r.result_int() != 200) std::fprintf(stderr, "health answered %u\n", r.result_int());
    // An answer other than 200 is reported on stderr and its time still counts. The sample is
    // taken before the pause, so the pause is not part of it.
    l.ms.push_back(seconds_since(t) * 1000);
    // The pause keeps the probe below 200 requests per second, so that it adds little load of its
    // own to what it measures.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
  // An empty path means that no report is kept. The folder has to exist already, because opening
  // an output stream does not create directories.
  const fs::path keep = argc > 2 ? fs::path(argv[2]) : fs::path();
  const fs::path tmp = korvane::bench::make_temp_dir("korvane-bench");
  if (tmp.empty()) return 1;
  ::setenv("APPDATA", tmp.c_str(), 1);
  ::setenv("KORVANE_LOGO_PATH", (tmp / "no-logo.png").c_str(), 1);
  korvane::setup_logging();
  spdlog::set_level(spdlog::level::warn);

  korvane::ALPRDatabase db((tmp / "korvane.db").string());
  const int64_t user = db.create_user("bench", "bench-password");
  // Each report gets a camera of its own: the gate holds the rows with crops, the dock the
  // entrance and exit pairs. Filtering by camera then keeps the two data sets apart.
  const int64_t gate = db.add_camera(user, "North Gate", "Main entrance", "rtsp://h/1", std::nullopt, "in");
  const int64_t dock = db.add_camera(user, "Loading Dock", std::nullopt, "rtsp://h/2", std::nullopt, "in");

  // Detection-log rows with their own crops (vehicle 480x360, plate 220x64),
  // and visits (an entrance and an exit per plate) on the other camera.
  std::printf("writing %d vehicle and %d plate crops...\n", rows, rows);
  std::fflush(stdout);
  fs::create_directories(tmp / "crops");
  std::mt19937 rng(7);
  // Times the crop writing and the inserts together; the figure is printed apart from the report
  // times.
  const auto setup = Clock::now();
  korvane::DatabaseProbe(db).run([&](korvane::sqlite::Connection& c) {
    for (int i = 0; i < rows; ++i) {
      // Each row has its own pair of files, so 5000 rows mean 10000 images and no path occurs
      // twice in the report.
      const fs::path car = tmp / "crops" / ("car_" + std::to_string(i) + ".jpg");
      const fs::path plate = tmp / "crops" / ("plate_" + std::to_string(i) + ".jpg");
      write_crop(car, 440 + static_cast<int>(rng() % 80), 330 + static_cast<int>(rng() % 60), rng);
      write_crop(plate, 200 + static_cast<int>(rng() % 40), 60 + static_cast<int>(rng() % 8), rng);
      char ts[32], out_ts[32], plate_text[16];
      std::snprintf(ts, sizeof ts, "2025-%02d-%02d %02d:%02d:%02d", 1 + i / 1000 % 12, 1 + i / 40 % 28, i / 60 % 24,
                    i % 60, i * 7 % 60);
      std::snprintf(out_ts, sizeof out_ts, "2025-%02d-%02d %02d:%02d:%02d", 1 + i / 1000 % 12, 1 + i / 40 % 28,
                    i / 60 % 24, (i + 17) % 60, i * 7 % 60);
      // The digits also name the visit: row 42 is KV00042 at the gate, and skipping the first two
      // characters gives VS00042 at the dock.
      std::snprintf(plate_text, sizeof plate_text, "KV%05d", i);
      c.execute(
          "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, image_paths, "
          "plate_image_path, timestamp) VALUES (?, ?, ?, ?, 'in', ?, ?, ?)",
          {"l" + std::to_string(i), gate, std::string(plate_text), 0.7 + (i % 30) / 100.0,
           nlohmann::ordered_json::array({car.string()}).dump(), plate.string(), std::string(ts)});
      // Two rows make up one visit, v42in and v42out for row 42. They share the plate text and the
      // camera and carry no image paths.
      for (const char* dir : {"in", "out"})
        c.execute(
            "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
            "VALUES (?, ?, ?, 0.9, ?, ?)",
            {"v" + std::to_string(i) + dir, dock, "VS" + std::string(plate_text + 2), std::string(dir),
             std::string(std::string(dir) == "in" ? ts : out_ts)});
    }
  });
  std::printf("setup %.1f s\n\n", seconds_since(setup));

  // In process: storage read, then rendering alone.
  korvane::web::Json errors = korvane::web::Json::array();
  // These queries hold the same limit and camera as the JSON bodies posted to the routes further
  // down, so both halves ask for the same rows.
  const auto log_query = korvane::ExportQuery().validate(
      {{"limit", rows}, {"camera_id", gate}}, korvane::web::Json::array({"body"}), errors);
  const auto visit_query =
      korvane::DwellExportQuery().validate({{"limit", rows}, {"camera_id", dock}}, korvane::web::Json::array({"body"}), errors);
  // Both reads happen before any timer starts, so the figures below cover rendering without
  // storage.
  auto logs = db.get_logs({.camera_id = gate}, rows, 0);
  auto visits = db.get_visit_page({.camera_id = dock}, rows, 0);

  // The render functions hold logs and visits by reference, so both must stay filled until the
  // loop over the figures has ended. PDF and CSV of one kind work on the same rows.
  struct Figure {
    const char* name;
    std::function<std::string()> render;
  };
  const Figure figures[] = {
      {"detection-log PDF", [&] { return korvane::_generate_pdf(logs, log_query, static_cast<int64_t>(logs.size())); }},
      {"visit PDF", [&] { return korvane::dwell_reports::_pdf(visits.visits, visit_query, visits.total); }},
      {"detection-log CSV", [&] { return korvane::_generate_csv(logs, log_query, 0); }},
      {"visit CSV", [&] { return korvane::dwell_reports::_csv(visits.visits); }},
  };
  std::printf("%-20s %6s %9s %14s %14s %10s\n", "in process", "rows", "seconds", "RSS before MiB", "peak RSS MiB",
              "size MiB");
  for (const auto& f : figures) {
    const double before = status_mib("VmRSS:");
    // Without the reset, the high-water mark of an earlier, larger render would hide the peak of
    // this one.
    reset_peak();
    const auto t = Clock::now();
    const std::string bytes = f.render();
    // Read before the printing and file writing below, so neither adds to the render time.
    const double secs = seconds_since(t);
    std::printf("%-20s %6d %9.2f %14.1f %14.1f %10.2f\n", f.name, rows, secs, before, status_mib("VmHWM:"),
                bytes.size() / 1048576.0);
    // The CSV files are kept as well. The extension follows the leading bytes, so "detection-log
    // PDF" is saved as detection-log_PDF.pdf and "visit CSV" as visit_CSV.csv.
    if (!keep.empty()) {
      std::string name = f.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      std::ofstream(keep / (name + (bytes.rfind("%PDF", 0) == 0 ? ".pdf" : ".csv")), std::ios::binary) << bytes;
    }
    std::fflush(stdout);
  }
  // The rows read for the in-process figures are dropped before the routes load their own.
  logs.clear();
  visits.visits.clear();

  // Through the routes, with GET /api/health asked meanwhile.
  korvane::Config cfg;
  // The services are declared ahead of the app and the server, and so are destroyed after them.
  korvane::AuthService auth(cfg.TOKEN_TTL_SECONDS);
  const std::string token = auth.issue_token();
  korvane::NotificationService notices;
  const korvane::web::App app = korvane::create_app(cfg, auth, db, notices);
  korvane::bench::LoopbackServer server(app, std::chrono::seconds(10));
  const unsigned short port = server.port();

  {
    // A second thread sets the flag after two seconds while this one sends the requests. It is
    // joined before the flag goes out of scope.
    std::atomic<bool> stop = false;
    std::thread idle([&] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      stop = true;
    });
    std::printf("\nGET /api/health, server idle:        %s\n", health_until(port, stop).text().c_str());
    idle.join();
  }
  const std::pair<const char*, std::pair<std::string, std::string>> routes[] = {
      {"POST /api/logs/export/", {"/api/logs/export/", R"({"limit":)" + std::to_string(rows) +
                                                            R"(,"camera_id":)" + std::to_string(gate) + "}"}},
      {"POST /api/dwell/export", {"/api/dwell/export", R"({"limit":)" + std::to_string(rows) +
                                                          R"(,"camera_id":)" + std::to_string(dock) + "}"}},
  };
  for (const auto& [name, route] : routes) {
    std::atomic<bool> done = false;
    // Only the watcher writes this while it runs; it is read after the join, so it needs no lock.
    Latency health;
    std::thread watcher([&] { health = health_until(port, done); });
    // The export has its own connection, so the health requests do not queue behind it on the
    // client side.
    Client c(port);
    // Server and client share this process, so the peak also includes the response body that the
    // client receives.
    reset_peak();
    const auto t = Clock::now();
    auto r = c.request(http::verb::post, route.first, token, route.second);
    // Taken before the watcher is stopped, since its last request and pause would otherwise
    // lengthen the report's time.
    const double secs = seconds_since(t);
    done = true;
    watcher.join();
    std::printf("%-24s status %u, %.2f s, %.2f MiB, peak RSS %.1f MiB\n", name, r.result_int(), secs,
                r.body().size() / 1048576.0, status_mib("VmHWM:"));
    std::printf("  GET /api/health while it rendered: %s\n", health.text().c_str());
    std::fflush(stdout);
  }
  server.stop();
  std::error_code ec;
  // The error_code overload does not throw on a file system error. The database object is still
  // alive here, and Linux allows files to be unlinked while they are open.
  fs::remove_all(tmp, ec);
  return 0;
}
