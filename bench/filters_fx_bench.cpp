// The creative filters at the sizes a photographer meets: every look and one preset of each
// effect kind on a 2560-pixel preview and on a 24 MP export, and the card thumbnails of one
// category as the interface asks for them (up to 20 ids, rendered in parallel and encoded as
// JPEG).
// Prints wall time, CPU time and, at the end, the peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zavren/backend/thumbnails.hpp"
#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/support/parallel.hpp"

namespace {

using zavren::contracts::ImageRgba8;
namespace fx = zavren::filters_fx;

// A picture with soft gradients, highlights and colour everywhere, so every kind has work.
ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>((x / 7 + y / 5) % 256);
      p[3] = 255;
    }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

// The same picture with a camera's noise on every channel, so no two neighbours share a colour
// (the plain look keeps the colours it has seen; a photo gives it few repeats).
ImageRgba8 noisy_photo(std::uint32_t w, std::uint32_t h) {
  ImageRgba8 img = photo(w, h);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : img.pixels()) {
    state = state * 1664525u + 1013904223u;
    const int n = static_cast<int>(state >> 29) - 4;  // -4 .. 3
    b = static_cast<std::uint8_t>(std::clamp(int{b} + n, 0, 255));
  }
  return img;
}

const ImageRgba8& picture(bool full) {
  static const ImageRgba8 preview = photo(2560, 1707);
  static const ImageRgba8 export_size = photo(6000, 4000);
  return full ? export_size : preview;
}

void run_look(benchmark::State& state, const fx::LookPreset* look, bool full) {
  const ImageRgba8& src = picture(full);
  for (auto _ : state) benchmark::DoNotOptimize(fx::apply_look(src, look->params, 85.0f));
}

void run_look_on_photo(benchmark::State& state, const fx::LookPreset* look) {
  static const ImageRgba8 src = noisy_photo(2560, 1707);
  for (auto _ : state) benchmark::DoNotOptimize(fx::apply_look(src, look->params, 85.0f));
}

void run_effect(benchmark::State& state, const fx::FxPreset* preset, bool full) {
  const ImageRgba8& src = picture(full);
  const auto layer = fx::preview_layer(*preset);
  for (auto _ : state) benchmark::DoNotOptimize(fx::render_fx_layer(src, preset->render, layer));
}

// The thumbnail command's work for one category: the photo fitted into 160 × 112, 20 ids.
void run_category_thumbnails(benchmark::State& state, zavren::backend::FilterKind kind,
                             std::vector<std::string> ids) {
  const ImageRgba8 card = photo(160, 107);
  for (auto _ : state)
    benchmark::DoNotOptimize(zavren::backend::collect_filter_thumbnails(card, kind, ids));
}

void register_all() {
  for (bool full : {false, true}) {
    const char* size = full ? "24MP" : "2560";
    for (const fx::LookPreset& look : fx::look_presets()) {
      benchmark::RegisterBenchmark(("Look/" + look.id + "/" + size).c_str(), run_look, &look, full)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MeasureProcessCPUTime()
          ->Iterations(full ? 2 : 5);
    }
    // The first preset of each kind.
    bool seen[fx::kFxRenderKindCount] = {};
    for (const fx::FxPreset& p : fx::fx_presets()) {
      if (seen[p.render.kind]) continue;
      seen[p.render.kind] = true;
      benchmark::RegisterBenchmark(
          ("Effect/" + std::to_string(p.render.kind) + ":" + p.id + "/" + size).c_str(), run_effect,
          &p, full)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MeasureProcessCPUTime()
          ->Iterations(full ? 2 : 5);
    }
  }
  // A few looks on the noisy picture, as the preview meets them.
  for (const char* id :
       {"sunset_golden_hour", "cine_teal_orange", "vib_color_pop", "bw_classic_sepia"}) {
    benchmark::RegisterBenchmark((std::string("LookOnPhoto/") + id + "/2560").c_str(),
                                 run_look_on_photo, fx::find_look_preset(id))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Iterations(5);
  }
  std::vector<std::string> looks, effects;
  for (const fx::LookPreset& look : fx::look_presets())
    if (look.category == fx::look_presets().front().category && looks.size() < 20)
      looks.push_back(look.id);
  for (const fx::FxPreset& p : fx::fx_presets())
    if (p.category == "bokeh_particles" && effects.size() < 20) effects.push_back(p.id);
  benchmark::RegisterBenchmark(
      ("Thumbnails/looks_of_a_category_x" + std::to_string(looks.size())).c_str(),
      run_category_thumbnails, zavren::backend::FilterKind::Look, looks)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->MinTime(0.5);
  benchmark::RegisterBenchmark(
      ("Thumbnails/effects_of_a_category_x" + std::to_string(effects.size())).c_str(),
      run_category_thumbnails, zavren::backend::FilterKind::Effect, effects)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->MinTime(0.5);
}

}  // namespace

// ZAVREN_SERIAL=1 measures the single-threaded path.
int main(int argc, char** argv) {
  if (const char* serial = std::getenv("ZAVREN_SERIAL"); serial != nullptr && serial[0] == '1') {
    zavren::support::set_parallel_enabled(false);
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("peak RSS %.0f MB, load average %.2f %.2f %.2f\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0, load[0], load[1], load[2]);
  return 0;
}
