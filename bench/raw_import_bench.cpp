// Camera raw import: the Canon EOS 30D CR2 decoded into the linear working image, side by side
// with LibRaw's own dcraw_emu producing comparable output (linear 16-bit sRGB primaries, camera
// white balance, no flip, the same patterned-pixel-grouping demosaic, written to /dev/null) in the
// same run; and listing a folder of 50
// copies of the file with thumbnails, one photo per task on the data-parallel pool; and an
// ordinary 16-bit TIFF with an embedded ProPhoto profile taken into the same working image.
// The studio's own road, the raw file to the 8-bit display image through the colour manager,
// is timed too.
//
// Times are wall time and the whole process's CPU time; `peak_MiB` is the process's peak
// resident memory so far (run one case with --benchmark_filter to see its own peak). The
// decoder's threads wait passively, as in the studio started by ./zavren run: the program restarts
// itself with that setting unless the environment already says how they wait.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zavren/color_mgmt/acescg_display_encoder.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/raw_io/decoder_threads.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/session_import.hpp"
#include "zavren/support/parallel.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path kCr2 = fs::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2";

bool fixture_present(benchmark::State& state) {
  if (fs::is_regular_file(kCr2)) return true;
  state.SkipWithError(("missing fixture " + kCr2.string()).c_str());
  return false;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

void BM_DecodeCr2ToLinearAcescg(benchmark::State& state) {
  if (!fixture_present(state)) return;
  for (auto _ : state) {
    auto photo = zavren::raw_io::import_photo_linear(kCr2);
    if (!photo) state.SkipWithError(photo.error().to_string().c_str());
    benchmark::DoNotOptimize(photo);
  }
  state.counters["peak_MiB"] = peak_mib();
  state.SetLabel("3522x2348 ACEScg f32");
}
BENCHMARK(BM_DecodeCr2ToLinearAcescg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3);

// The studio's open of the CR2 at full size: the 8-bit display image through the colour manager.
void BM_OpenCr2ForDisplay(benchmark::State& state) {
  if (!fixture_present(state)) return;
  zavren::color_mgmt::ColorManager colours{zavren::color_mgmt::MonitorIccState{}};
  zavren::color_mgmt::ColorManagerDisplayEncoder encoder(colours);
  std::error_code ec;
  const auto size = fs::file_size(kCr2, ec);
  for (auto _ : state) {
    auto loaded = zavren::raw_io::decode_raw_to_acescg(kCr2, std::nullopt, &encoder, size, "CR2");
    if (!loaded) state.SkipWithError(loaded.error().to_string().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["peak_MiB"] = peak_mib();
  state.SetLabel("3522x2348 RGBA8 through the colour manager");
}
BENCHMARK(BM_OpenCr2ForDisplay)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3);

void BM_DcrawEmuSameOutput(benchmark::State& state) {
  if (!fixture_present(state)) return;
  const std::string cmd =
      "dcraw_emu -4 -o 1 -w -t 0 -q 2 -Z - '" + kCr2.string() + "' > /dev/null 2>&1";
  for (auto _ : state) {
    const int rc = std::system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
      state.SkipWithError("dcraw_emu not available (Debian libraw-bin)");
      break;
    }
  }
  state.SetLabel("dcraw_emu -4 -o 1 -w -t 0 -q 2 (16-bit PPM to /dev/null)");
}
BENCHMARK(BM_DcrawEmuSameOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

std::vector<fs::path> folder_of_copies(std::size_t n) {
  const fs::path dir = fs::temp_directory_path() / "zavren_raw_bench_folder";
  fs::create_directories(dir);
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path p = dir / ("IMG_" + std::to_string(1000 + i) + ".CR2");
    std::error_code ec;
    if (!fs::exists(p, ec)) fs::copy_file(kCr2, p, ec);
    out.push_back(p);
  }
  return out;
}

void BM_ListFolderWithThumbnails(benchmark::State& state) {
  if (!fixture_present(state)) return;
  const std::vector<fs::path> photos = folder_of_copies(50);
  const bool parallel = state.range(0) != 0;
  zavren::support::set_parallel_enabled(parallel);
  std::vector<zavren::raw_io::SessionPhotoEntry> entries(photos.size());
  for (auto _ : state) {
    zavren::support::parallel_rows(
        static_cast<std::uint32_t>(photos.size()),
        [&](std::uint32_t a, std::uint32_t b) {
          for (std::uint32_t i = a; i < b; ++i)
            entries[i] = zavren::raw_io::import_photo_isolated(photos[i], 300);
        },
        1);
    for (const auto& e : entries) {
      if (e.error) state.SkipWithError(e.error->c_str());
    }
  }
  zavren::support::set_parallel_enabled(true);
  // Seconds per photo (printed with a unit prefix, e.g. 4.2m = 4.2 ms).
  state.counters["per_photo"] = benchmark::Counter(
      static_cast<double>(photos.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(parallel ? "50 CR2, thumbnail edge 300, parallel"
                          : "50 CR2, thumbnail edge 300, one thread");
}
BENCHMARK(BM_ListFolderWithThumbnails)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 6000 × 4000 16-bit RGB TIFF (a smooth gradient) tagged with the ProPhoto profile of the
// fixtures, written once.
fs::path deep_tiff() {
  const fs::path p = fs::temp_directory_path() / "zavren_raw_bench_prophoto16.tif";
  std::error_code ec;
  if (fs::exists(p, ec)) return p;
  std::ifstream in(fs::path(ZAVREN_FIXTURES_DIR) / "icc/ProPhotoRGB_v4_colord.icc",
                   std::ios::binary);
  const std::vector<char> icc{std::istreambuf_iterator<char>(in), {}};
  constexpr std::uint32_t w = 6000, h = 4000;
  TIFF* t = TIFFOpen(p.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
  TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  std::vector<std::uint16_t> row(std::size_t{w} * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      row[x * 3] = static_cast<std::uint16_t>(x * 65535 / w);
      row[x * 3 + 1] = static_cast<std::uint16_t>(y * 65535 / h);
      row[x * 3 + 2] = static_cast<std::uint16_t>((x + y) * 65535 / (w + h));
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  return p;
}

void BM_DecodeDeepTiffToLinearAcescg(benchmark::State& state) {
  const fs::path p = deep_tiff();
  for (auto _ : state) {
    auto photo = zavren::raw_io::import_photo_linear(p);
    if (!photo) state.SkipWithError(photo.error().to_string().c_str());
    benchmark::DoNotOptimize(photo);
  }
  state.SetLabel("6000x4000 16-bit TIFF, ProPhoto profile -> ACEScg f32");
}
BENCHMARK(BM_DecodeDeepTiffToLinearAcescg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  zavren::raw_io::restart_with_passive_decoder_threads(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
