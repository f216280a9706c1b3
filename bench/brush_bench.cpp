// Brush stroke latency on a 24 MP picture (6000 × 4000): one stroke across the face area at the
// effect's catalogue radius and strength, for effects that read one pixel, a 7 × 7 or 9 × 9
// neighbourhood, a reference colour, a clone source, or diffuse (the magic erase); and one
// stroke on the whole-image reference path for comparison. Each row prints the wall time, the
// process's CPU time over all threads and the peak resident memory of the process so far.
// Run: build/default/bench/brush_bench (ZAVREN_SERIAL=1 for one thread).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include "zavren/brush_engine/brush_engine.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace {

using namespace zavren;
using brush_engine::SmartBrushEffect;
using contracts::ImageRgba8;

const ImageRgba8& picture() {
  static const ImageRgba8 img = tool_common::testing::noisy_skin_image(6000, 4000);
  return img;
}

brush_engine::UniversalBrushStroke stroke_for(SmartBrushEffect effect) {
  const auto catalogue = brush_engine::brush_list_catalog_items();
  const auto& entry = catalogue[static_cast<std::size_t>(effect)];
  brush_engine::UniversalBrushStroke s;
  s.id = "bench";
  s.effect = effect;
  s.points = {
      {0.35f, 0.40f, 0.6f}, {0.45f, 0.43f, 0.9f}, {0.55f, 0.47f, 1.0f}, {0.62f, 0.55f, 0.8f}};
  s.radius = entry.default_radius;
  s.hardness = 0.35f;
  s.opacity = 90;
  s.flow = 80;
  s.strength = entry.default_strength;
  s.auto_mask_edges = entry.default_auto_mask;
  s.color_rgba = {200, 120, 110, 255};
  return s;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_BrushStroke(benchmark::State& state) {
  const auto effect = static_cast<SmartBrushEffect>(state.range(0));
  const bool reference = state.range(1) != 0;
  const ImageRgba8& img = picture();
  const std::vector<brush_engine::UniversalBrushStroke> strokes = {stroke_for(effect)};
  tool_common::VectorPathGuard paths;
  if (reference) paths.force(tool_common::VectorPath::Plain);
  for (auto _ : state) {
    auto out = brush_engine::rasterize_brush_strokes(img, strokes);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::string(contracts::json::EnumJson<SmartBrushEffect>::names[state.range(0)]) +
                 (reference ? " (reference path)" : ""));
  state.counters["peak_MB"] = peak_rss_mb();
}

#define EFFECT(e, ref) ->Args({static_cast<long>(SmartBrushEffect::e), ref})
BENCHMARK(BM_BrushStroke)
EFFECT(ExposurePaint, 0)
EFFECT(SkinSmoothPores, 0)
EFFECT(BokehBlurPaint, 0)
EFFECT(DeShineGlare, 0)
EFFECT(HealingPoisson, 0)
EFFECT(MagicEraseInpaint, 0)
EFFECT(ExposurePaint, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (const char* serial = std::getenv("ZAVREN_SERIAL"); serial != nullptr && serial[0] == '1') {
    zavren::support::set_parallel_enabled(false);
  }
  // Build the picture before timing.
  benchmark::DoNotOptimize(picture());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
