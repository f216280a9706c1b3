// Selection masks on a 24 MP picture (6000 × 4000): building shapes (ellipse, lasso, the
// magic wand grown from a click on the skin, all of it similar) and the reshaping operations at
// the selection commands' default amount of 4 (feather, grow, edge refinement). Each row prints
// the wall time, the process's CPU time over all threads and the peak resident memory so far.
// Run: build/default/bench/selection_bench (ZAVREN_SERIAL=1 for one thread).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include "zavren/selection_engine/selection_engine.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;
using namespace selection_engine;

const ImageRgba8& picture() {
  static const ImageRgba8 img = tool_common::testing::noisy_skin_image(6000, 4000);
  return img;
}

const std::vector<std::uint8_t>& ellipse_mask() {
  static const std::vector<std::uint8_t> mask =
      build_selection_mask(picture(), std::nullopt, EllipseSelection{0.5f, 0.45f, 0.2f, 0.3f},
                           SelectionOp::Replace, nullptr);
  return mask;
}

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BuildShape(benchmark::State& state) {
  SelectionGeometry shape;
  switch (state.range(0)) {
    case 0:
      shape = EllipseSelection{0.5f, 0.45f, 0.2f, 0.3f};
      state.SetLabel("ellipse");
      break;
    case 1:
      shape =
          LassoSelection{{{0.2f, 0.2f}, {0.8f, 0.25f}, {0.7f, 0.9f}, {0.3f, 0.8f}, {0.5f, 0.5f}}};
      state.SetLabel("lasso");
      break;
    default:
      shape = MagicWandSelection{0.5f, 0.5f, 40.0f, true};
      state.SetLabel("magic wand, contiguous");
      break;
  }
  for (auto _ : state) {
    auto mask = build_selection_mask(picture(), std::span<const std::uint8_t>(ellipse_mask()),
                                     shape, SelectionOp::Add, nullptr);
    benchmark::DoNotOptimize(mask);
  }
  report_memory(state);
}

void BM_Reshape(benchmark::State& state) {
  const auto& mask = ellipse_mask();
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    switch (state.range(0)) {
      case 0:
        out = feather_selection_mask(mask, 6000, 4000, 4);
        break;
      case 1:
        out = expand_contract_selection_mask(mask, 6000, 4000, 4);
        break;
      default:
        out = refine_selection_edge(picture(), mask, 4);
        break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(state.range(0) == 0 ? "feather 4" : state.range(0) == 1 ? "expand 4" : "refine 4");
  report_memory(state);
}

BENCHMARK(BM_BuildShape)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Reshape)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* serial = std::getenv("ZAVREN_SERIAL"); serial != nullptr && serial[0] == '1') {
    zavren::support::set_parallel_enabled(false);
  }
  // Build the picture and the mask before timing.
  benchmark::DoNotOptimize(ellipse_mask());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
