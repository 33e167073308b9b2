// Detection-log page and count on a large log, and the write of one passage.
//   logs_bench [--rows=1000000[,...]] [benchmark flags]
#include <atomic>

#include "bench_data.h"
#include "support/database_probe.h"

namespace korvane::bench {
namespace {

DateTime at(const std::string& text) { return *DateTime::parse(text); }

// The filtered-log route: one page of 100 and the total.
void page_and_count(benchmark::State& state, const LogFilter& filter, int64_t offset) {
  auto& fx = LogFixture::get(state.range(0));
  size_t rows = 0;
  for (auto _ : state) {
    auto page = fx.db().get_logs(filter, 100, offset);
    int64_t total = fx.db().get_log_count(filter);
    rows = page.size();
    benchmark::DoNotOptimize(total);
  }
  state.counters["page_rows"] = static_cast<double>(rows);
}

// held_open: another connection stays open meanwhile, as when requests or
// other cameras use storage at the same moment. Without one, closing the
// last connection checkpoints the write-ahead log into the file.
void add_log(benchmark::State& state, bool held_open) {
  auto& fx = LogFixture::get(state.range(0));
  static std::atomic<int64_t> next{0};
  std::optional<sqlite::Connection> other;
  if (held_open) other.emplace(DatabaseProbe(fx.db()).connection());
  for (auto _ : state) {
    std::string id = "bench_" + std::to_string(next++);
    fx.db().add_log({.camera_id = fx.cameras[0],
                     .plate_number = "kv 12345",
                     .confidence = 0.8,
                     .image_paths = std::vector<std::string>{"/data/a.jpg", "/data/b.jpg"},
                     .plate_img_path = "/data/p.jpg",
                     .direction = "in",
                     .log_id = id});
  }
}

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) {
  using namespace korvane;
  using namespace korvane::bench;
  auto counts = row_counts(argc, argv);
  std::string day = days_back(30);
  std::string week_start = days_back(36);
  int64_t year = std::stoll(day.substr(0, 4));
  int64_t month = std::stoll(day.substr(5, 2));
  struct Case {
    const char* name;
    LogFilter filter;
    int64_t offset;
  };
  std::vector<Case> cases;
  cases.push_back({"no_filter", {}, 0});
  cases.push_back({"no_filter_offset_10000", {}, 10000});
  cases.push_back({"camera", {.camera_id = 3}, 0});
  cases.push_back({"plate_substring", {.plate_number = "KV0123"}, 0});
  cases.push_back({"plate_exact_text", {.plate_number = "KV01234"}, 0});
  cases.push_back({"day", {.day = at(day)}, 0});
  cases.push_back({"one_week_range", {.start_date = at(week_start), .end_date = at(day)}, 0});
  cases.push_back({"month", {.month = month, .year = year}, 0});
  cases.push_back({"camera_and_day", {.camera_id = 3, .day = at(day)}, 0});
  for (const auto& c : cases)
    register_over_rows(
        std::string("get_logs_page_and_count/") + c.name,
        [c](benchmark::State& s) { page_and_count(s, c.filter, c.offset); }, counts);
  for (bool held_open : {false, true})
    register_over_rows(
        held_open ? "add_log/other_connection_open" : "add_log/alone",
        [held_open](benchmark::State& s) { add_log(s, held_open); }, counts, benchmark::kMicrosecond);
  return run_benchmarks(argc, argv);
}
