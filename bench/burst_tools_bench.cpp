// The burst tools that culling, eye swap and style training run: the sharpness score on a photo
// decoded for culling (720 pixels on its longer side), the eye and face swap on a 2560-pixel
// open photo with a 1600-pixel donor, and a style trained from a folder of 24 JPEG photos of
// 2560 × 1707. Google Benchmark prints the wall time ("Time") and the CPU time ("CPU"); the peak
// resident memory of the process is the counter peak_rss_MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/style_trainer/burst_tools.hpp"
#include "zavren/style_trainer/style_trainer.hpp"

namespace {

namespace fs = std::filesystem;
using zavren::contracts::ImageRgba8;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

ImageRgba8 textured(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    s = s * 1664525u + 1013904223u;
    const auto x = static_cast<std::uint32_t>((i / 4) % w);
    px[i] = static_cast<std::uint8_t>(60 + x % 120 + (s >> 28));
    px[i + 1] = static_cast<std::uint8_t>(80 + (s >> 26) % 40);
    px[i + 2] = static_cast<std::uint8_t>(50 + (s >> 25) % 60);
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

zavren::analysis::AiFaceDetection face(float x, float y, float w, float h) {
  zavren::analysis::AiFaceDetection f;
  f.bbox = {x, y, w, h};
  f.left_iris = {x + 0.3f * w, y + 0.4f * h};
  f.right_iris = {x + 0.7f * w, y + 0.42f * h};
  return f;
}

void BM_SharpnessScore(benchmark::State& state) {
  const ImageRgba8 photo = textured(720, 480, 1);
  const bool face_region = state.range(0) != 0;
  const std::optional<zavren::style_trainer::NormalizedRegion> region =
      face_region ? std::optional(zavren::style_trainer::NormalizedRegion{0.3f, 0.2f, 0.25f, 0.4f})
                  : std::nullopt;
  for (auto _ : state)
    benchmark::DoNotOptimize(zavren::style_trainer::sharpness_score(photo, region));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_SharpnessScore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SwapEyeRegion(benchmark::State& state) {
  const ImageRgba8 target = textured(2560, 1707, 2);
  const ImageRgba8 donor = textured(1600, 1067, 3);
  const bool eyes_only = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zavren::style_trainer::swap_eye_region(
        target, donor, face(0.4f, 0.2f, 0.2f, 0.3f), face(0.38f, 0.22f, 0.22f, 0.3f), eyes_only));
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_SwapEyeRegion)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrainLocalStyle(benchmark::State& state) {
  const fs::path dir =
      fs::temp_directory_path() / ("zavren-style-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < 24; ++i) {
    const auto jpeg = zavren::raw_io::encode_jpeg_bytes(textured(2560, 1707, 10 + i), 90).value();
    std::ofstream(dir / ("ref" + std::to_string(i) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.size()));
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(zavren::style_trainer::train_local_style(dir, "Bench"));
  state.counters["peak_rss_MB"] = peak_rss_mb();
  fs::remove_all(dir);
}
BENCHMARK(BM_TrainLocalStyle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
