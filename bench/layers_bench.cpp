// Layer compositing at 24 MP (6000 × 4000): ten photo-like pixel layers (smooth colour with grain,
// most of them feathered cut-outs) with mixed blend modes,
// opacities, a mask, a clipped layer and an adjustment layer, flattened over the developed photo
// the way the preview re-render and the export do (composite_layers with a base image); also the
// plain scalar reference on one thread for comparison, and the preview-size stack. Reports wall
// time (the benchmark's Time, real time), the whole process's CPU time per iteration (cpu_ms;
// Google Benchmark's own CPU column counts the calling thread only) and the peak resident memory
// (peak_rss_mb). Target: under 250 ms on 16 cores; the PSD encoding of the same document under 1.5
// s, and its save to a file within 1.2 times the encoding and the plain write of its bytes
// (BM_PsdWrite11Layers24MP against BM_PsdEncode11Layers24MP and BM_WriteEncodedPsdBytes; run
// each alone with --benchmark_filter for its own peak memory). Run:
// build/default/bench/layers_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "zavren/layers_engine/compositing.hpp"
#include "zavren/layers_engine/psd.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/parallel.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;
using layers_engine::BlendMode;
using layers_engine::Layer;
using layers_engine::LayerDocument;

constexpr std::uint32_t kW = 6000;
constexpr std::uint32_t kH = 4000;

// A photo-like layer: smooth colour fields with a little grain, and (unless opaque) a feathered
// elliptical cut-out, transparent outside it, the way placed photos and cut-outs look.
ImageRgba8 layer_image(std::uint32_t seed, bool opaque) {
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  const float cx = kW * (0.3f + 0.04f * static_cast<float>(seed % 10));
  const float cy = kH * (0.35f + 0.03f * static_cast<float>(seed % 7));
  const float rx = kW * 0.3f;
  const float ry = kH * 0.32f;
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      s = s * 1664525u + 1013904223u;
      const float fx = static_cast<float>(x) / kW;
      const float fy = static_cast<float>(y) / kH;
      const int grain = static_cast<int>(s >> 29) - 4;
      std::uint8_t* p = px.data() + (std::size_t{y} * kW + x) * 4;
      p[0] = static_cast<std::uint8_t>(
          std::clamp(int(128 + 100 * std::sin(fx * 3.0f + seed)) + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(
          std::clamp(int(128 + 90 * std::cos(fy * 4.0f + seed)) + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(
          std::clamp(int(120 + 80 * std::sin((fx + fy) * 2.0f)) + grain, 0, 255));
      float a = 1.0f;
      if (!opaque) {
        const float dx = (static_cast<float>(x) - cx) / rx;
        const float dy = (static_cast<float>(y) - cy) / ry;
        a = std::clamp((1.0f - std::sqrt(dx * dx + dy * dy)) * 12.0f, 0.0f, 1.0f);
      }
      p[3] = static_cast<std::uint8_t>(a * 255.0f + 0.5f);
    }
  }
  return std::move(ImageRgba8::from_raw(kW, kH, std::move(px))).value();
}

const ImageRgba8& photo() {
  static const ImageRgba8 img = layer_image(99, true);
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
      l.raster = layers_engine::TiledRaster::from_rgba(layer_image(i + 1, i % 3 == 0));
      l.blend_mode = modes[i];
      l.opacity = 40.0f + 6.0f * static_cast<float>(i);
      l.clip_to_below = i == 4;
      if (i == 2) l.mask = std::vector<std::uint8_t>(std::size_t{kW} * kH, 180);
      d.push_layer(std::move(l));
      if (i == 6) {
        // A warming, brightening adjustment layer over the first seven.
        Layer adjust = layers_engine::make_layer(
            "Warm", layers_engine::AdjustmentLayer{
                        {0.3f, 10.0f, -20.0f, 15.0f, 25.0f, 10.0f, 0, 1.0f, false, false}});
        adjust.opacity = 80.0f;
        d.push_layer(std::move(adjust));
      }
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

// The fast path on the calling thread only, beside the reference's single thread.
void BM_Composite10Layers24MPOneThread(benchmark::State& state) {
  const LayerDocument& doc = ten_layers();
  support::set_parallel_enabled(false);
  measure(state, [&] { return layers_engine::composite_layers(doc, &photo()).has_value(); });
  support::set_parallel_enabled(true);
}
BENCHMARK(BM_Composite10Layers24MPOneThread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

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

// Thirty drawn layers over the photo, as a title page of an album is made: ten lines of text
// (half of them with shadows, some moved and turned), ten gradient fades and ten shapes and
// frames, each drawn over the whole canvas. Run this one alone (--benchmark_filter) for its
// peak_rss_mb: the composite draws them a row at a time instead of holding a canvas each.
const LayerDocument& thirty_drawn_layers() {
  static const LayerDocument doc = [] {
    LayerDocument d = LayerDocument::from_image(photo());
    for (int i = 0; i < 10; ++i) {
      Layer text = layers_engine::make_layer(
          "Title",
          layers_engine::TextLayer{
              "ANNA & TOM 2026", 0.5f, 0.1f + 0.08f * i, 2.0f, {250, 240, 230, 230}, i % 2 == 0});
      if (i % 3 == 1) {
        text.transform.offset_x = 0.05f;
        text.transform.rotation_deg = 8.0f;
      }
      d.push_layer(std::move(text));
      Layer fade = layers_engine::make_layer(
          "Fade", layers_engine::GradientFillLayer{
                      {0, 0, 0, 0}, {20, 10, 5, 60}, 10.0f * static_cast<float>(i), i % 2 == 1});
      fade.blend_mode = BlendMode::Multiply;
      d.push_layer(std::move(fade));
      Layer shape = layers_engine::make_layer(
          "Frame", layers_engine::ShapeLayer{i % 2 == 0 ? layers_engine::ShapeKind::Frame
                                                        : layers_engine::ShapeKind::Ellipse,
                                             0.5f,
                                             0.5f,
                                             0.9f - 0.05f * i,
                                             0.8f - 0.05f * i,
                                             {30, 30, 30, 40},
                                             {216, 174, 99, 200},
                                             12.0f});
      d.push_layer(std::move(shape));
    }
    return d;
  }();
  return doc;
}

void BM_Composite30DrawnLayers24MP(benchmark::State& state) {
  const LayerDocument& doc = thirty_drawn_layers();
  measure(state, [&] { return layers_engine::composite_layers(doc, &photo()).has_value(); });
}
BENCHMARK(BM_Composite30DrawnLayers24MP)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The PSD file of the ten-layer document over the photo (the "Background", ten pixel layers and
// the adjustment layer: twelve layer records of 24 MP each and the merged image), encoded in
// memory as the export writes it.
void BM_PsdEncode11Layers24MP(benchmark::State& state) {
  const LayerDocument& doc = ten_layers();
  measure(state, [&] {
    auto bytes = layers_engine::encode_psd(doc, &photo());
    return bytes.has_value() && !bytes->empty();
  });
}
BENCHMARK(BM_PsdEncode11Layers24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A folder of its own for the written files, removed at the end.
struct OutFolder {
  std::filesystem::path dir;
  OutFolder() {
    char tmpl[] = "/tmp/zavren-psd-bench-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir = tmpl;
  }
  ~OutFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The same document saved as the export saves it: write_psd to a file, on the disk when it
// returns (the pieces made while the ones before are written, flushed and renamed over the
// target). Each file is removed outside the timing.
void BM_PsdWrite11Layers24MP(benchmark::State& state) {
  const LayerDocument& doc = ten_layers();
  OutFolder out;
  const std::string path = (out.dir / "ten_layers.psd").string();
  measure(state, [&] {
    auto written = layers_engine::write_psd(doc, path, &photo());
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    return written.has_value();
  });
}
BENCHMARK(BM_PsdWrite11Layers24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The write that the save is measured against: the encoded file's 1.15 GB through the one
// atomic writer at once (written, flushed and renamed over the target).
void BM_WriteEncodedPsdBytes(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = layers_engine::encode_psd(ten_layers(), &photo()).value();
  OutFolder out;
  const std::filesystem::path path = out.dir / "bytes.psd";
  measure(state, [&] {
    const bool ok = support::write_file_atomically(path, bytes, {.mode = 0644}).has_value();
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    return ok;
  });
}
BENCHMARK(BM_WriteEncodedPsdBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
