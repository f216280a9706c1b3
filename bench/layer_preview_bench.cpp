// The layer stack of a 24 MP document (6000 × 4000, four photo-like pixel layers, one masked)
// laid over a 2560 × 1707 preview, as each preview re-render lays it: scaling every layer afresh
// on each call, and with the scaled layers kept between renders while they are unchanged (the
// studio's preview path). Reports wall time (Time, real time), the whole process's CPU time per
// iteration (cpu_ms) and the peak resident memory (peak_rss_mb).
// Run: build/default/bench/layer_preview_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "zavren/backend/layer_stack_render.hpp"
#include "zavren/layers_engine/compositing.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;
using layers_engine::LayerDocument;

constexpr std::uint32_t kW = 6000;
constexpr std::uint32_t kH = 4000;

ImageRgba8 layer_image(std::uint32_t seed) {
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * kW + x) * 4;
      const float fx = static_cast<float>(x) / kW;
      const float fy = static_cast<float>(y) / kH;
      p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(fx * 3.0f + seed));
      p[1] = static_cast<std::uint8_t>(128 + 90 * std::cos(fy * 4.0f + seed));
      p[2] = static_cast<std::uint8_t>(120 + 80 * std::sin((fx + fy) * 2.0f));
      p[3] = (x / 500 + y / 500 + seed) % 3 == 0 ? 0 : 255;
    }
  }
  return std::move(ImageRgba8::from_raw(kW, kH, std::move(px))).value();
}

const LayerDocument& document() {
  static const LayerDocument doc = [] {
    LayerDocument d = LayerDocument::from_image(layer_image(0));
    for (std::uint32_t i = 1; i <= 4; ++i) {
      auto l = layers_engine::make_layer("Layer", layers_engine::PixelLayer{});
      l.raster = layers_engine::TiledRaster::from_rgba(layer_image(i));
      l.opacity = 70.0f;
      if (i == 2) l.mask = std::vector<std::uint8_t>(std::size_t{kW} * kH, 200);
      d.push_layer(std::move(l));
    }
    return d;
  }();
  return doc;
}

const ImageRgba8& preview() {
  static const ImageRgba8 img =
      std::move(ImageRgba8::from_raw(2560, 1707,
                                     std::vector<std::uint8_t>(std::size_t{2560} * 1707 * 4, 128)))
          .value();
  return img;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

template <class F>
void measure(benchmark::State& state, F&& run) {
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.counters["cpu_ms"] =
      (process_cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(state.iterations());
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_mb"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_PreviewStackScaledEachTime(benchmark::State& state) {
  const LayerDocument& doc = document();
  measure(state, [&] { return layers_engine::render_layer_stack(doc, preview()).has_value(); });
}
BENCHMARK(BM_PreviewStackScaledEachTime)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewStackScaledLayersKept(benchmark::State& state) {
  const LayerDocument& doc = document();
  backend::LayerScaleCache cache;
  (void)backend::stack_layers_over(doc, preview(), {}, &cache);  // the first render scales
  measure(state,
          [&] { return backend::stack_layers_over(doc, preview(), {}, &cache).has_value(); });
}
BENCHMARK(BM_PreviewStackScaledLayersKept)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
