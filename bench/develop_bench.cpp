// Develop and export speed on the CPU path: full-resolution develops of 8 MP and 24 MP photos
// with neutral and with busy settings, multi-threaded and single-threaded, and the JPEG export
// of a developed 8 MP photo. Synthetic photo-like images (gradients, edges, noise).
//
// The same develops on the GPU path (BM_DevelopGpu), side by side with the CPU ones: the
// engine takes a hardware GPU when there is one, else the software Vulkan device (lavapipe),
// with the tile size its memory calls for; without any Vulkan device those cases are skipped.
//
// BM_DevelopHandedBack is BM_Develop for a caller that hands each developed image back to the
// pixel-buffer pool when done with it, so the next develop writes into memory already mapped.
// Times are wall time and the whole process's CPU time; `peak_MiB` is the process's peak
// resident memory so far (run one case with --benchmark_filter to see its own peak).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace {

using zavren::contracts::ImageRgba8;
using zavren::contracts::PreviewAdjustments;

ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t state = 99;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      const std::uint32_t n = (state >> 26) & 7u;
      p[0] = static_cast<std::uint8_t>((x * 255 / w + n) & 255);
      p[1] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2 ? 200 : y * 255 / h) & 255);
      p[2] = static_cast<std::uint8_t>((x + y + n) & 255);
      p[3] = 255;
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// A typical portrait edit: light, colour, clarity, curves, vignette and grain.
PreviewAdjustments busy() {
  PreviewAdjustments a;
  a.exposure = 0.35f;
  a.warmth = 12;
  a.contrast = 18;
  a.highlights = -35;
  a.shadows = 30;
  a.vibrance = 20;
  a.clarity = 25;
  a.texture = 10;
  a.vignette = -15;
  a.grain = 8;
  a.hsl.orange = {4, -10, 8};
  a.color_wheels.shadows = {215, 12, 0};
  a.tone_curves.rgb = {{0, 0.02f}, {0.25f, 0.23f}, {0.75f, 0.78f}, {1, 0.98f}};
  return a;
}

const ImageRgba8& image_of(std::int64_t megapixels) {
  static const ImageRgba8 mp8 = photo(3504, 2336);   // the 30D's 8.2 MP
  static const ImageRgba8 mp24 = photo(6000, 4000);  // 24 MP
  return megapixels == 8 ? mp8 : mp24;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The render's develop of `img` as the loupe asks for it (no AI stage, look or document extra):
// with these settings the sanitizing, the geometry and the global develop.
auto develop(zavren::gpu_core::GpuDevelopEngine& engine, const ImageRgba8& img,
             const PreviewAdjustments& a, std::uint32_t tile_size = 0) {
  auto request = zavren::render_pipeline::RenderRequest::of(
      zavren::render_pipeline::Purpose::Loupe, zavren::render_pipeline::borrowed(img), a);
  request.tile_size = tile_size;
  zavren::render_pipeline::RenderEngines engines;
  engines.gpu = &engine;
  return zavren::render_pipeline::render(request, engines);
}

void develop_loop(benchmark::State& state, bool hand_back) {
  const ImageRgba8& img = image_of(state.range(0));
  const PreviewAdjustments a = state.range(1) != 0 ? busy() : PreviewAdjustments{};
  zavren::support::set_parallel_enabled(state.range(2) != 0);
  zavren::gpu_core::GpuDevelopEngine engine{zavren::gpu_core::GpuEngineInfo{}};
  zavren::support::release_pixel_buffers();
  for (auto _ : state) {
    auto out = develop(engine, img, a);
    benchmark::DoNotOptimize(out);
    if (hand_back && out) zavren::support::recycle_pixel_bytes(std::move(out->image).into_data());
  }
  zavren::support::release_pixel_buffers();
  zavren::support::set_parallel_enabled(true);
  state.counters["peak_MiB"] = peak_mib();
  state.SetLabel(std::string(state.range(1) != 0 ? "busy" : "neutral") +
                 (state.range(2) != 0 ? "" : " 1 thread"));
}

void BM_Develop(benchmark::State& state) {
  develop_loop(state, false);
}
BENCHMARK(BM_Develop)
    ->ArgNames({"MP", "busy", "threads"})
    ->Args({8, 0, 1})
    ->Args({8, 1, 1})
    ->Args({24, 0, 1})
    ->Args({24, 1, 1})
    ->Args({8, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_DevelopHandedBack(benchmark::State& state) {
  develop_loop(state, true);
}
BENCHMARK(BM_DevelopHandedBack)
    ->ArgNames({"MP", "busy", "threads"})
    ->Args({8, 0, 1})
    ->Args({24, 0, 1})
    ->Args({24, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

zavren::gpu_core::GpuDevelopEngine& gpu_engine() {
  static const std::unique_ptr<zavren::gpu_core::GpuDevelopEngine> engine = [] {
    zavren::gpu_core::GpuEngineOptions options;
    options.allow_software_device = true;
    return zavren::gpu_core::init_gpu_engine(options);
  }();
  return *engine;
}

void BM_DevelopGpu(benchmark::State& state) {
  auto& engine = gpu_engine();
  if (!engine.has_gpu()) {
    state.SkipWithError(("no Vulkan device: " + engine.info().driver_info).c_str());
    return;
  }
  const ImageRgba8& img = image_of(state.range(0));
  const PreviewAdjustments a = state.range(1) != 0 ? busy() : PreviewAdjustments{};
  const std::uint32_t tile = engine.preferred_tile_size();
  for (auto _ : state) {
    auto out = develop(engine, img, a, tile);
    if (!out || !out->executed_on_gpu) {
      state.SkipWithError("the develop fell back to the CPU");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::string(state.range(1) != 0 ? "busy" : "neutral") + ", " +
                 engine.info().adapter_name + ", tiles of " + std::to_string(tile));
}
BENCHMARK(BM_DevelopGpu)
    ->ArgNames({"MP", "busy"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({24, 0})
    ->Args({24, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ExportJpeg(benchmark::State& state) {
  const ImageRgba8& img = image_of(8);
  zavren::color_mgmt::ColorManager colours{zavren::color_mgmt::MonitorIccState{}};
  zavren::exporter::ExportSettings s;
  s.output_path = (std::filesystem::temp_directory_path() / "zavren_bench_export.jpg").string();
  s.format = zavren::exporter::ExportFormat::Jpg;
  s.jpeg_quality = 92;
  for (auto _ : state) {
    auto r = zavren::exporter::export_image(img, s, colours, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove(s.output_path);
}
BENCHMARK(BM_ExportJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
