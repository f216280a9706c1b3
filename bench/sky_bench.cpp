// Sky replacement: each procedural sky and a picture sky over a photo at 2560 × 1600 and at
// 24 MP (6000 × 4000), with a subject matte and the water reflection on. Each row prints the wall
// time, the process's CPU time over all threads and the peak resident memory so far.
// Run: build/default/bench/sky_bench.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/sky/sky.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A blue sky over a grey-blue lake and brown ground, with a little texture.
ImageRgba8 landscape(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const auto t = static_cast<std::uint8_t>((x * 7 + y * 3) & 15);
      if (y < h * 55 / 100) {
        p[0] = 140 + t, p[1] = 180 + t, p[2] = 235;
      } else if (y < h * 75 / 100) {
        p[0] = 90 + t, p[1] = 120 + t, p[2] = 160;
      } else {
        p[0] = 110 + t, p[1] = 80 + t, p[2] = 50;
      }
      p[3] = 255;
    }
  }
  return std::move(*ImageRgba8::from_raw(w, h, std::move(px)));
}

analysis::AiVisionMaskPack figure() {
  analysis::AiVisionMaskPack pack;
  pack.matte_w = 1024;
  pack.matte_h = 1024;
  pack.subject_matte.resize(1024 * 1024);
  for (std::uint32_t y = 0; y < 1024; ++y) {
    for (std::uint32_t x = 0; x < 1024; ++x) {
      const float p = (x / 1023.0f - 0.5f) / 0.2f;
      const float q = (y / 1023.0f - 0.6f) / 0.35f;
      pack.subject_matte[y * 1024 + x] = p * p + q * q < 1.0f ? 255 : 0;
    }
  }
  return pack;
}

void BM_ReplaceSky(benchmark::State& state) {
  const bool large = state.range(1) == 1;
  const std::uint32_t w = large ? 6000 : 2560;
  const std::uint32_t h = large ? 4000 : 1600;
  const ImageRgba8 photo = landscape(w, h);
  const std::optional<analysis::AiVisionMaskPack> pack = figure();
  contracts::SkyReplaceSettings s;
  s.preset = static_cast<contracts::SkyPreset>(state.range(0));
  s.water_reflection = 60;
  state.SetLabel(std::string(large ? "24 MP, preset " : "2560 px, preset ") +
                 std::to_string(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sky::replace_sky(photo, s, pack));
  report_memory(state);
}
BENCHMARK(BM_ReplaceSky)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
