// Layer compositing at 24 MP (6000 × 4000): ten full pixel layers with mixed blend modes,
// opacities, a mask, a clipped layer and an adjustment layer, flattened over the developed photo
// the way the preview re-render and the export do (composite_layers with a base image); also the
// plain scalar reference on one thread for comparison, and the preview-size stack. Reports wall
// time (the benchmark's Time, real time), the whole process's CPU time per iteration (cpu_ms;
// Google Benchmark's own CPU column counts the calling thread only) and the peak resident memory
// (peak_rss_mb). Target: under 250 ms on 16 cores. Run: build/default/bench/layers_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>

#include "zavren/layers_engine/compositing.hpp"
#include "zavren/support/parallel.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;
using layers_engine::BlendMode;
using layers_engine::Layer;
using layers_engine::LayerDocument;

constexpr std::uint32_t kW = 6000;
constexpr std::uint32_t kH = 4000;

ImageRgba8 noise_image(std::uint32_t seed, std::uint8_t alpha_floor) {
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    s = s * 1664525u + 1013904223u;
    px[i] = static_cast<std::uint8_t>(s >> 24);
    px[i + 1] = static_cast<std::uint8_t>(s >> 16);
    px[i + 2] = static_cast<std::uint8_t>(s >> 8);
    px[i + 3] = static_cast<std::uint8_t>(std::max<std::uint32_t>(alpha_floor, s & 0xFF));
  }
  return std::move(ImageRgba8::from_raw(kW, kH, std::move(px))).value();
}

const ImageRgba8& photo() {
  static const ImageRgba8 img = noise_image(99, 255);
  return img;
}

const LayerDocument& ten_layers() {
  static const LayerDocument doc = [] {
    LayerDocument d = LayerDocument::from_image(photo());
    const BlendMode modes[10] = {
        BlendMode::Normal,     BlendMode::Multiply,  BlendMode::Screen, BlendMode::Overlay,
        BlendMode::SoftLight,  BlendMode::Color,     BlendMode::Darken, BlendMode::LinearDodge,
        BlendMode::Difference, BlendMode::Luminosity};
    for (int i = 0; i < 10; ++i) {
      Layer l = layers_engine::make_layer("Layer", layers_engine::PixelLayer{});
      l.raster = layers_engine::TiledRaster::from_rgba(noise_image(i + 1, 0));
      l.blend_mode = modes[i];
      l.opacity = 40.0f + 6.0f * static_cast<float>(i);
      l.clip_to_below = i == 4;
      if (i == 2) l.mask = std::vector<std::uint8_t>(std::size_t{kW} * kH, 180);
      d.push_layer(std::move(l));
    }
    return d;
  }();
  return doc;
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
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.counters["cpu_ms"] =
      (process_cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.SetItemsProcessed(state.iterations() * 10 * std::int64_t{kW} * kH);
}

void BM_Composite10Layers24MP(benchmark::State& state) {
  const LayerDocument& doc = ten_layers();
  measure(state, [&] { return layers_engine::composite_layers(doc, &photo()).has_value(); });
}
BENCHMARK(BM_Composite10Layers24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Composite10Layers24MPReference(benchmark::State& state) {
  const LayerDocument& doc = ten_layers();
  measure(state,
          [&] { return layers_engine::composite_layers_reference(doc, &photo()).has_value(); });
}
BENCHMARK(BM_Composite10Layers24MPReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_PreviewStack10Layers(benchmark::State& state) {
  const LayerDocument& doc = ten_layers();
  static const ImageRgba8 preview = [] {
    std::vector<std::uint8_t> px(std::size_t{2560} * 1707 * 4, 128);
    return std::move(ImageRgba8::from_raw(2560, 1707, std::move(px))).value();
  }();
  measure(state, [&] { return layers_engine::render_layer_stack(doc, preview).has_value(); });
}
BENCHMARK(BM_PreviewStack10Layers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
