// Print and scopes: the waveform and vectorscope of a preview-sized picture (2560 × 1600, what
// the scopes card asks for while an edit is dragged) and of a 24 MP photo, the CMYK TIFF of a
// 24 MP photo written to a temporary folder, and a contact sheet of 48 photos (30 placed, the
// rest never opened, as the sheet holds at most 5 × 6). Each row prints the wall time, the
// process's CPU time over all threads and the peak resident memory of the process so far.
// Run: build/default/bench/print_scopes_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zavren/print_scopes/contact_sheet.hpp"
#include "zavren/print_scopes/press_cmyk.hpp"
#include "zavren/print_scopes/scopes.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace {

using namespace zavren;
using contracts::ImageRgba8;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A picture with gradients in every channel, so every scope bin and ink path is reached.
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x + y) * 255 / (w + h));
      p[3] = 255;
    }
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "print-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void BM_Scopes(benchmark::State& state) {
  const ImageRgba8 img = gradient(static_cast<std::uint32_t>(state.range(0)),
                                  static_cast<std::uint32_t>(state.range(1)));
  const bool luma = state.range(2) != 0;
  for (auto _ : state) {
    auto scopes = print_scopes::build_scope_buffers(img, luma);
    benchmark::DoNotOptimize(scopes);
  }
  state.SetLabel(luma ? "luma" : "rgb_parade");
  state.counters["peak_MB"] = peak_rss_mb();
}
BENCHMARK(BM_Scopes)
    ->Args({2560, 1600, 1})
    ->Args({2560, 1600, 0})
    ->Args({6000, 4000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_CmykTiff24Mp(benchmark::State& state) {
  const ImageRgba8 img = gradient(6000, 4000);
  TempFolder folder;
  const std::filesystem::path out = folder.path / "press.tif";
  for (auto _ : state) {
    auto written = print_scopes::write_cmyk_tiff(
        img, print_scopes::CmykPressProfile::IsoCoatedV2Fogra39, 300, out);
    if (!written) state.SkipWithError(written.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 6000 * 4000 * 4);
  state.counters["peak_MB"] = peak_rss_mb();
}
BENCHMARK(BM_CmykTiff24Mp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ContactSheet48(benchmark::State& state) {
  TempFolder folder;
  std::vector<std::string> photos;
  const ImageRgba8 photo = gradient(1600, 1067);
  auto jpeg = raw_io::encode_jpeg_rgbx(photo, 90);
  for (int i = 0; i < 48; ++i) {
    const std::filesystem::path p = folder.path / ("photo_" + std::to_string(i) + ".jpg");
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(jpeg->data(), 1, jpeg->size(), f);
    std::fclose(f);
    photos.push_back(p.string());
  }
  for (auto _ : state) {
    auto written = print_scopes::write_pdf_sheet(photos, "Bench", 5, 6, folder.path / "sheet.pdf");
    if (!written) state.SkipWithError(written.error().to_string().c_str());
  }
  state.counters["peak_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ContactSheet48)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
