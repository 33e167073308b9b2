// Cost of one tracker step with 1, 10 and 50 vehicles in view, every vehicle
// matched on every step (the heaviest case: every track is predicted and
// corrected). A second family runs the recognition loop's cadence, where
// detections come on every third step and the other steps are empty.
#include <benchmark/benchmark.h>

#include <vector>

#include "cv_engine/byte_tracker.h"

namespace {

using korvane::ByteTracker;
using korvane::TrackBox;

constexpr int kCycle = 40;  // steps of one back-and-forth sweep

// Vehicle i on a grid of non-overlapping cells, swept 2 px per step to the
// right and back so the boxes stay in place over long runs.
std::vector<std::vector<TrackBox>> make_frames(int vehicles) {
  std::vector<std::vector<TrackBox>> frames(kCycle);
  for (int s = 0; s < kCycle; ++s) {
    const float dx = 2.0f * static_cast<float>(s < kCycle / 2 ? s : kCycle - s);
    for (int i = 0; i < vehicles; ++i) {
      const float x = 20.0f + 250.0f * static_cast<float>(i % 10) + dx;
      const float y = 20.0f + 140.0f * static_cast<float>(i / 10);
      frames[s].push_back({x, y, x + 160.0f, y + 100.0f});
    }
  }
  return frames;
}

void BM_TrackerUpdate(benchmark::State& state) {
  const int vehicles = static_cast<int>(state.range(0));
  const auto frames = make_frames(vehicles);
  const std::vector<float> scores(vehicles, 0.85f);
  ByteTracker tracker;
  for (int s = 0; s < 5; ++s) tracker.update(frames[s], scores);  // confirm every track
  int step = 5;
  std::size_t output = 0;
  for (auto _ : state) {
    const auto out = tracker.update(frames[step % kCycle], scores);
    output = out.ids.size();
    benchmark::DoNotOptimize(out);
    ++step;
  }
  if (output != static_cast<std::size_t>(vehicles)) state.SkipWithError("tracks were lost");
  state.counters["tracks"] = static_cast<double>(output);
}
BENCHMARK(BM_TrackerUpdate)->Arg(1)->Arg(10)->Arg(50);

void BM_TrackerUpdateEveryThirdStep(benchmark::State& state) {
  const int vehicles = static_cast<int>(state.range(0));
  const auto frames = make_frames(vehicles);
  const std::vector<float> scores(vehicles, 0.85f);
  const std::vector<TrackBox> no_boxes;
  const std::vector<float> no_scores;
  ByteTracker tracker;
  int step = 0;
  for (auto _ : state) {
    ++step;
    if (step % 3 == 0)
      benchmark::DoNotOptimize(tracker.update(frames[step % kCycle], scores));
    else
      benchmark::DoNotOptimize(tracker.update(no_boxes, no_scores));
  }
}
BENCHMARK(BM_TrackerUpdateEveryThirdStep)->Arg(1)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
