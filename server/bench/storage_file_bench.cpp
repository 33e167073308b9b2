// Storage alone on an existing database file (the one server_load.sh seeds):
// the unread count of GET /api/health and the page + count of the filtered
// log query, on one thread and on eight at once.
//
//   storage_file_bench --db=PATH [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DB/database.h"

namespace {

std::unique_ptr<korvane::ALPRDatabase> db;

korvane::DateTime at(const char* text) { return *korvane::DateTime::parse(text); }

void page_and_count(benchmark::State& state, const korvane::LogFilter& filter) {
  for (auto _ : state) {
    // As the log routes read them: one snapshot for both.
    auto page = db->get_log_page(filter, 100, 0);
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--db=", 0) != 0) continue;
    path = arg.substr(5);
    for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
    --argc;
    break;
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: storage_file_bench --db=PATH [benchmark flags]\n");
    return 2;
  }
  db = std::make_unique<korvane::ALPRDatabase>(path);

  const korvane::LogFilter q2{.camera_id = 3, .start_date = at("2025-12-24T00:00:00"), .end_date = at("2025-12-31T00:00:00")};
  const korvane::LogFilter q1{.camera_id = 3, .plate_number = "GE50"};
  const korvane::LogFilter q1_wide{.plate_number = "GE50"};
  // A text that one row in twenty holds: many trigram candidates.
  const korvane::LogFilter common{.plate_number = "UNREADABLE"};
  const korvane::LogFilter common_camera{.camera_id = 3, .plate_number = "UNREADABLE"};
  const korvane::LogFilter common_camera_week{
      .camera_id = 3, .plate_number = "UNREADABLE", .start_date = q2.start_date, .end_date = q2.end_date};

  for (const auto& [name, filter] : {std::pair{"common_plate_only", common}, std::pair{"common_plate_camera", common_camera},
                                     std::pair{"common_plate_camera_week", common_camera_week}})
    benchmark::RegisterBenchmark(name, [filter](benchmark::State& s) { page_and_count(s, filter); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  for (int threads : {1, 8}) {
    benchmark::RegisterBenchmark("unread_count", [](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(db->get_unread_notification_count());
      s.SetItemsProcessed(s.iterations());
    })->Threads(threads)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("q2_page_and_count", [q2](benchmark::State& s) { page_and_count(s, q2); })
        ->Threads(threads)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("q1_page_and_count", [q1](benchmark::State& s) { page_and_count(s, q1); })
        ->Threads(threads)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("q1_plate_only_page_and_count", [q1_wide](benchmark::State& s) {
      page_and_count(s, q1_wide);
    })->Threads(threads)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  db.reset();
  return 0;
}
