// The geometry tools and the album rescue on a 24 MP photo (6000 × 4000): the guided upright in
// mode "auto" (estimate and resampling), the puppet warp with the interface's two pins, and the
// album rescue with the interface's starting settings and a 5 % inset quad (a 5400 × 3600 print,
// straightened, de-glared, lit evenly, cleaned, colour-restored and sharpened). Each row prints
// the wall time, the process's CPU time over all threads and the peak resident memory so far.
// Run: build/default/bench/geometry_restore_bench (ZAVREN_SERIAL=1 for one thread).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>

#include "zavren/geometry_warp/geometry_warp.hpp"
#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;

const ImageRgba8& picture() {
  static const ImageRgba8 img = tool_common::testing::noisy_skin_image(6000, 4000);
  return img;
}

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_GuidedUpright(benchmark::State& state) {
  for (auto _ : state) {
    auto out = geometry_warp::apply_guided_upright(picture(), {});
    benchmark::DoNotOptimize(out);
  }
  report_memory(state);
}

void BM_PuppetWarp(benchmark::State& state) {
  const geometry_warp::PuppetWarp warp{
      {{{0.5f, 0.25f}, {0.5f, 0.25f}, 0.22f}, {{0.5f, 0.72f}, {0.56f, 0.72f}, 0.24f}}, 2.2f};
  for (auto _ : state) {
    auto out = geometry_warp::apply_puppet_warp(picture(), warp);
    benchmark::DoNotOptimize(out);
  }
  report_memory(state);
}

// The most pins a warp takes, all of them moved, on the open photo's working size (the command
// warps the 2560-pixel picture the studio holds).
void BM_PuppetWarpMostPins(benchmark::State& state) {
  static const ImageRgba8 working = tool_common::testing::noisy_skin_image(2560, 1707);
  geometry_warp::PuppetWarp warp;
  for (std::size_t k = 0; k < geometry_warp::kMaxPuppetPins; ++k) {
    const float x = 0.05f + 0.9f * static_cast<float>(k % 16) / 16.0f;
    const float y = 0.05f + 0.9f * static_cast<float>(k / 16) / 8.0f;
    warp.pins.push_back({{x, y}, {x + 0.01f, y}, 0.2f});
  }
  for (auto _ : state) {
    auto out = geometry_warp::apply_puppet_warp(working, warp);
    benchmark::DoNotOptimize(out);
  }
  report_memory(state);
}

void BM_AlbumRescue(benchmark::State& state) {
  photo_scanner_restore::AlbumRestoreSettings settings;
  settings.corners = {
      photo_scanner_restore::Point{0.05f, 0.05f}, {0.95f, 0.05f}, {0.95f, 0.95f}, {0.05f, 0.95f}};
  settings.glare_remove = 82;
  settings.glare_sensitivity = 58;
  for (auto _ : state) {
    auto out = photo_scanner_restore::rescue_album_photo(picture(), settings);
    benchmark::DoNotOptimize(out);
  }
  report_memory(state);
}

}  // namespace

BENCHMARK(BM_GuidedUpright)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PuppetWarp)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PuppetWarpMostPins)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_AlbumRescue)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

int main(int argc, char** argv) {
  if (const char* serial = std::getenv("ZAVREN_SERIAL"); serial != nullptr && serial[0] == '1') {
    zavren::support::set_parallel_enabled(false);
  }
  benchmark::DoNotOptimize(picture());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
