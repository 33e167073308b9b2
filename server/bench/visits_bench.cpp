// Visits paired from a large detection log: one page, with a plate filter
// and without, and the dwell statistics over every visit.
//   visits_bench [--rows=1000000[,...]] [benchmark flags]
#include "bench_data.h"

namespace korvane::bench {
namespace {

// The fixture is fetched before the timed loop, so preparing the log does not count towards the
// measured time.
void visits_page(benchmark::State& state, const LogFilter& filter) {
  auto& fx = LogFixture::get(state.range(0));
  size_t rows = 0;
  for (auto _ : state) rows = fx.db().get_visits(filter, 100, 0).size();
  // Holds the size from the last iteration, so a filter that matches nothing shows up as 0 beside
  // its timing.
  state.counters["page_rows"] = static_cast<double>(rows);
}

void dwell_stats(benchmark::State& state) {
  auto& fx = LogFixture::get(state.range(0));
  // DoNotOptimize keeps the compiler from dropping a result that nothing else reads.
  for (auto _ : state) benchmark::DoNotOptimize(fx.db().get_dwell_stats_from_logs());
}

void active_vehicles(benchmark::State& state) {
  auto& fx = LogFixture::get(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(fx.db().get_active_vehicles());
}

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) {
  using namespace korvane::bench;
  using korvane::DateTime;
  using korvane::LogFilter;
  // Both day cases parse this one string, so they filter on the same day; it must parse, because
  // the result is dereferenced directly.
  std::string day = days_back(30);
  auto counts = row_counts(argc, argv);
  struct Case {
    const char* name;
    LogFilter filter;
  };
  std::vector<Case> cases;
  cases.push_back({"no_filter", {}});
  cases.push_back({"plate", {.plate_number = plate_text(1234)}});
  cases.push_back({"camera", {.camera_id = 3}});
  cases.push_back({"day", {.day = *DateTime::parse(day)}});
  cases.push_back({"camera_and_day", {.camera_id = 3, .day = *DateTime::parse(day)}});
  // Each lambda copies its Case, filter included, so it does not depend on the loop variable;
  // "plate" registers as get_visits_page/plate.
  for (const auto& c : cases)
    register_over_rows(
        std::string("get_visits_page/") + c.name, [c](benchmark::State& s) { visits_page(s, c.filter); }, counts);
  register_over_rows("get_dwell_stats_from_logs", dwell_stats, counts);
  register_over_rows("get_active_vehicles", active_vehicles, counts);
  return run_benchmarks(argc, argv);
}
