// Laying out one word without a break opportunity (a plate or a path with
// no blank) over many lines of a PDF page: the paragraph measured and drawn
// in the frame, 1k, 10k and 100k characters. Line fitting is linear in the
// text, so the time per character stays flat as the word grows; the
// complexity fit below says which power the times follow.
#include <benchmark/benchmark.h>

#include <string>

#include "pdf/document.h"

namespace {

namespace pdf = korvane::pdf;

void BM_LayOutOneLongWord(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string word;
  for (std::size_t i = 0; i < n; ++i) word += "ABCDEFGHJK"[i % 10];
  // The reports' filter text style.
  const pdf::ParagraphStyle style{.name = "FV", .font = pdf::Font::Regular, .size = 8.5, .leading = 13,
                                  .color = pdf::kBlack, .align = pdf::Align::Left, .space_before = 0,
                                  .space_after = 0};
  const pdf::Story story{pdf::paragraph(word, style)};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = pdf::build({}, story);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["pdf_kib"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_LayOutOneLongWord)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
