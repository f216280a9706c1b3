// The photo merges at the sizes the merge commands load them: HDR of three 1800 × 1200 frames,
// a panorama of three 1400 × 933 frames (cylindrical), and a focus stack of five 1800 × 1200
// frames. Google Benchmark prints the wall time ("Time") and the CPU time ("CPU"); the peak
// resident memory of the process is the counter peak_rss_MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "zavren/photo_merge/merges.hpp"

namespace {

using zavren::contracts::ImageRgba8;
namespace pm = zavren::photo_merge;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// A textured frame: columns of a scene starting at `x0`, brightness scaled by `gain`.
ImageRgba8 scene(std::uint32_t w, std::uint32_t h, std::uint32_t x0, float gain) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t sx = x + x0;
      std::uint32_t s = (sx / 5) * 73856093u ^ (y / 5) * 19349663u;
      s = s * 1664525u + 1013904223u;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(40 + (s >> (8 + 5 * c)) % 160) * gain;
        p[c] = static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
      }
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

void BM_HdrMergeThreeFrames(benchmark::State& state) {
  const std::vector<ImageRgba8> frames = {scene(1800, 1200, 0, 0.3f), scene(1800, 1200, 0, 1.0f),
                                          scene(1800, 1200, 0, 2.5f)};
  for (auto _ : state) benchmark::DoNotOptimize(pm::merge_hdr(frames, pm::HdrMergeOptions{}));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_HdrMergeThreeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanoramaThreeFrames(benchmark::State& state) {
  const std::vector<ImageRgba8> frames = {scene(1400, 933, 0, 1.0f), scene(1400, 933, 980, 1.0f),
                                          scene(1400, 933, 1960, 1.0f)};
  for (auto _ : state) benchmark::DoNotOptimize(pm::stitch_panorama(frames, pm::PanoramaOptions{}));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_PanoramaThreeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FocusStackFiveFrames(benchmark::State& state) {
  std::vector<ImageRgba8> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(scene(1800, 1200, 0, 0.9f + 0.05f * i));
  for (auto _ : state) benchmark::DoNotOptimize(pm::stack_focus(frames, pm::FocusStackOptions{}));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FocusStackFiveFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
