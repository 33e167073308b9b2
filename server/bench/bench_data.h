#pragma once
// A synthetic detection log for the storage benchmarks: cameras with the
// entrance direction "in", and visits (an "in" row, then an "out" row some
// minutes later) of plates drawn from a pool, spread over the past year.
// Written in one transaction through one prepared statement.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DB/database.h"
#include "support/database_probe.h"

namespace korvane::bench {

constexpr int kCameras = 10;
constexpr int kPlates = 50000;

inline std::string plate_text(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KV%05d", i);
  return buf;
}

inline std::string stored_time(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The date of a day some days back, inside the generated year.
inline std::string days_back(int days) { return stored_time(std::time(nullptr) - days * 86400).substr(0, 10); }

// One database per row count, made on first use and removed at exit.
class LogFixture {
 public:
  explicit LogFixture(int64_t rows) : _dir(make_dir()), _db((_dir / "korvane.db").string()) { fill(rows); }
  ~LogFixture() {
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
  }
  const ALPRDatabase& db() const { return _db; }
  std::vector<int64_t> cameras;

  static LogFixture& get(int64_t rows) {
    static std::map<int64_t, std::unique_ptr<LogFixture>> made;
    auto& slot = made[rows];
    if (!slot) slot = std::make_unique<LogFixture>(rows);
    return *slot;
  }

 private:
  static std::filesystem::path make_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  void fill(int64_t rows) {
    auto started = std::chrono::steady_clock::now();
    auto c = DatabaseProbe(_db).connection();
    c.execute("INSERT INTO users (username, password_hash) VALUES ('bench', 'x')");
    int64_t user = c.last_insert_rowid();
    c.commit();
    for (int i = 0; i < kCameras; ++i)
      cameras.push_back(
          _db.add_camera(user, "Camera " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, "in"));

    std::mt19937_64 rng(42);
    std::time_t now = std::time(nullptr);
    std::time_t year_ago = now - 365 * 86400;
    // Sorting once after the load is far cheaper than keeping three indexes
    // in order row by row; init_db creates them again.
    c.exec("DROP INDEX idx_logs_camera_time; DROP INDEX idx_logs_plate; DROP INDEX idx_logs_timestamp");
    c.begin();
    sqlite::Statement insert(c.handle(),
                             "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, "
                             "image_paths, plate_image_path, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (int64_t i = 0; i < rows; i += 2) {
      std::string plate = plate_text(static_cast<int>(rng() % kPlates));
      int64_t camera = cameras[rng() % kCameras];
      std::time_t entry = year_ago + static_cast<std::time_t>(rng() % (365 * 86400));
      std::time_t exit = entry + 60 + static_cast<std::time_t>(rng() % 7200);
      for (int leg = 0; leg < 2 && i + leg < rows; ++leg) {
        char id_buf[32];
        std::snprintf(id_buf, sizeof id_buf, "%013lld_%d", static_cast<long long>(i + leg), leg);
        std::string id = id_buf;
        std::string path = "/data/Korvane/" + std::to_string(camera) + "/vehicle_" + id + ".jpg";
        insert.reset();
        insert.bind({id, camera, plate, 0.9, leg == 0 ? "in" : "out", "[\"" + path + "\"]",
                     "/data/Korvane/plate_" + id + ".jpg", stored_time(leg == 0 ? entry : exit)});
        insert.step();
      }
    }
    c.commit();
    std::chrono::duration<double> rows_took = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "rows written in %.1f s\n", rows_took.count());
    _db.init_db();
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "generated %lld log rows in %.1f s\n", static_cast<long long>(rows), took.count());
  }

  std::filesystem::path _dir;
  ALPRDatabase _db;
};

// Row counts from "--rows=N[,M...]" (removed from argv); 1,000,000 when absent.
inline std::vector<int64_t> row_counts(int& argc, char** argv) {
  std::vector<int64_t> counts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--rows=", 0) != 0) continue;
    std::string list = arg.substr(7);
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      counts.push_back(std::stoll(list.substr(pos, comma - pos)));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
    --argc;
    --i;
  }
  if (counts.empty()) counts.push_back(1000000);
  return counts;
}

// Registers one benchmark per row count.
template <typename F>
void register_over_rows(const std::string& name, F fn, const std::vector<int64_t>& counts,
                        benchmark::TimeUnit unit = benchmark::kMillisecond) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
  for (auto n : counts) b->Arg(n);
  b->Unit(unit);
}

inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvane::bench
