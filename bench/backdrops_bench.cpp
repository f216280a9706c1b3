// The backdrop studio's engine: each of the eighteen procedural styles painted at 2560 × 1707,
// and the whole compositor (picture backdrop blurred at f/2, matte refinement, rim light,
// harmony, decontamination and shadow) at 2560 × 1707 and at 24 MP (6000 × 4000), with a
// procedural backdrop and with a picture. Each row prints the wall time, the process's CPU time
// over all threads and the peak resident memory so far.
// Run: build/default/bench/backdrops_bench.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/backdrops/backdrops.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>((x * 7 + y) & 255);
      p[1] = static_cast<std::uint8_t>((y * 3) & 255);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 255);
      p[3] = 255;
    }
  }
  return std::move(*ImageRgba8::from_raw(w, h, std::move(px)));
}

// A figure-shaped matte at the analysis size of the subject model.
analysis::AiVisionMaskPack figure() {
  analysis::AiVisionMaskPack pack;
  pack.matte_w = 1024;
  pack.matte_h = 1024;
  pack.subject_matte.resize(1024 * 1024);
  for (std::uint32_t y = 0; y < 1024; ++y) {
    for (std::uint32_t x = 0; x < 1024; ++x) {
      const float p = (x / 1023.0f - 0.5f) / 0.3f;
      const float q = (y / 1023.0f - 0.6f) / 0.4f;
      pack.subject_matte[y * 1024 + x] = p * p + q * q < 1.0f ? 255 : 0;
    }
  }
  return pack;
}

void BM_ProceduralStyle(benchmark::State& state) {
  contracts::BackdropComposeSettings s;
  s.style = static_cast<contracts::ProceduralBackdropStyle>(state.range(0));
  state.SetLabel(std::string(backdrops::backdrop_style_label(s.style)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(backdrops::render_procedural_backdrop(2560, 1707, s));
  }
  report_memory(state);
}
BENCHMARK(BM_ProceduralStyle)
    ->DenseRange(0, 17)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_Compositor(benchmark::State& state) {
  const bool large = state.range(0) == 1;
  const bool picture = state.range(1) == 1;
  const std::uint32_t w = large ? 6000 : 2560;
  const std::uint32_t h = large ? 4000 : 1707;
  const ImageRgba8 subject = photo(w, h);
  const ImageRgba8 backdrop = photo(w / 2, h / 2);
  const analysis::AiVisionMaskPack pack = figure();
  contracts::BackdropComposeSettings s;
  s.style = contracts::ProceduralBackdropStyle::ParkFoliageBokeh;
  state.SetLabel(std::string(large ? "24 MP" : "2560 px") +
                 (picture ? ", picture" : ", procedural"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        backdrops::compose_backdrop_with_image(subject, picture ? &backdrop : nullptr, &pack, s));
  }
  report_memory(state);
}
BENCHMARK(BM_Compositor)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
