// The picture encoders' heavy row loops on photo-like pictures: the Lanczos reduction of a 24 MP
// photo to a 2560-pixel preview (the import's), the triangle reduction to a 320-pixel thumbnail,
// and the PNG encode of a 2560 × 1707 preview at level 1 (the preview's). Prints wall time, CPU
// time (all threads) and, at the end, the peak memory and the load average.
// ZAVREN_SERIAL=1 measures the single-threaded path.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace {

using zavren::contracts::ImageRgba8;
namespace raw_io = zavren::raw_io;

// Soft gradients with a camera's noise on every channel, so no two neighbours share a colour.
ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const int base[3] = {static_cast<int>(x * 255 / (w - 1)), static_cast<int>(y * 255 / (h - 1)),
                           static_cast<int>((x / 7 + y / 5) % 256)};
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const int n = static_cast<int>(state >> 29) - 4;  // -4 .. 3
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + n, 0, 255));
      }
      p[3] = 255;
    }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

const ImageRgba8& photo_24mp() {
  static const ImageRgba8 image = photo(6000, 4000);
  return image;
}

const ImageRgba8& preview() {
  static const ImageRgba8 image = photo(2560, 1707);
  return image;
}

void BM_LanczosTo2560(benchmark::State& state) {
  const ImageRgba8& src = photo_24mp();
  for (auto _ : state) benchmark::DoNotOptimize(raw_io::resize_lanczos3(src, 2560, 1707));
}

void BM_TriangleTo320(benchmark::State& state) {
  const ImageRgba8& src = photo_24mp();
  for (auto _ : state) benchmark::DoNotOptimize(raw_io::resize_triangle(src, 320, 213));
}

void BM_PngPreview(benchmark::State& state) {
  const ImageRgba8& src = preview();
  for (auto _ : state) benchmark::DoNotOptimize(raw_io::encode_png_rgbx(src, 1));
}

#define ROWS(name)                    \
  BENCHMARK(name)                     \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->MeasureProcessCPUTime()       \
      ->MinTime(0.5)

ROWS(BM_LanczosTo2560);
ROWS(BM_TriangleTo320);
ROWS(BM_PngPreview);

}  // namespace

int main(int argc, char** argv) {
  if (const char* serial = std::getenv("ZAVREN_SERIAL"); serial != nullptr && serial[0] == '1') {
    zavren::support::set_parallel_enabled(false);
  }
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
