// The procedural masked fill of the generative variations at 24 MP (6000 × 4000), on a photo-like
// picture: an object removal under a rectangular selection (about 6 % of the picture), the soft
// centred ellipse used when there is no selection (about 20 %), and the one-variation outpaint of
// 12 % at the top and bottom. Reports wall time (the benchmark's Time, real time), the whole
// process's CPU time per iteration (cpu_ms; Google Benchmark's own CPU column counts the calling
// thread only) and the peak resident memory (peak_rss_mb). Run:
// build/default/bench/generative_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>

#include "zavren/generative_engine/variation_synthesis.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;
namespace ge = generative_engine;

constexpr std::uint32_t kW = 6000;
constexpr std::uint32_t kH = 4000;

const ImageRgba8& photo() {
  static const ImageRgba8 image = [] {
    std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
    std::uint32_t s = 12345;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        s = s * 1664525u + 1013904223u;
        const int grain = static_cast<int>(s >> 29) - 4;
        const std::size_t i = (std::size_t{y} * kW + x) * 4;
        px[i] = static_cast<std::uint8_t>(std::clamp(60 + int(120.0 * x / kW) + grain, 0, 255));
        px[i + 1] = static_cast<std::uint8_t>(std::clamp(90 + int(80.0 * y / kH) + grain, 0, 255));
        px[i + 2] = static_cast<std::uint8_t>(std::clamp(
            110 + int(40.0 * std::sin(x * 0.003) * std::cos(y * 0.002)) + grain, 0, 255));
        px[i + 3] = 255;
      }
    }
    return ImageRgba8::from_raw(kW, kH, std::move(px)).value();
  }();
  return image;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

template <class F>
void measure(benchmark::State& state, F&& run) {
  photo();
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.counters["cpu_ms"] =
      (process_cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_MaskedFillSelection24MP(benchmark::State& state) {
  std::vector<std::uint8_t> mask(std::size_t{kW} * kH, 0);
  for (std::uint32_t y = 1600; y < 2600; ++y) {
    for (std::uint32_t x = 2400; x < 3800; ++x) mask[std::size_t{y} * kW + x] = 255;
  }
  measure(state, [&] {
    return ge::synthesize_masked_fill(photo(), mask, "", false, 70, 42030, 0).image.width();
  });
}
BENCHMARK(BM_MaskedFillSelection24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_MaskedFillEllipse24MP(benchmark::State& state) {
  ge::GenerativeRequest r;
  r.mode = ge::GenerativeMode::GenerativeFill;
  r.prompt = "add snow";
  r.variations.value = 1;
  const std::filesystem::path none = "/nonexistent-generative-models";
  measure(state, [&] {
    return ge::synthesize_variations(photo(), std::nullopt, std::nullopt, r, none).size();
  });
}
BENCHMARK(BM_MaskedFillEllipse24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Outpaint24MP(benchmark::State& state) {
  ge::GenerativeRequest r;
  r.mode = ge::GenerativeMode::GenerativeOutpaint;
  r.outpaint_pct = {12, 12, 0, 0};
  r.variations.value = 1;
  const std::filesystem::path none = "/nonexistent-generative-models";
  measure(state, [&] {
    return ge::synthesize_variations(photo(), std::nullopt, std::nullopt, r, none).size();
  });
}
BENCHMARK(BM_Outpaint24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
