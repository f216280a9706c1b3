// Camera raw import: the Canon EOS 30D CR2 decoded into the linear working image, side by side
// with LibRaw's own dcraw_emu producing comparable output (linear 16-bit sRGB primaries, camera
// white balance, no flip, written to /dev/null) in the same run; and listing a folder of 50
// copies of the file with thumbnails, one photo per task on the data-parallel pool.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

void BM_DecodeCr2ToLinearAcescg(benchmark::State& state) {
  if (!fixture_present(state)) return;
  for (auto _ : state) {
    auto photo = zavren::raw_io::import_photo_linear(kCr2);
    if (!photo) state.SkipWithError(photo.error().to_string().c_str());
    benchmark::DoNotOptimize(photo);
  }
  state.SetLabel("3522x2348 ACEScg f32");
}
BENCHMARK(BM_DecodeCr2ToLinearAcescg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_DcrawEmuSameOutput(benchmark::State& state) {
  if (!fixture_present(state)) return;
  const std::string cmd = "dcraw_emu -4 -o 1 -w -t 0 -Z - '" + kCr2.string() + "' > /dev/null 2>&1";
  for (auto _ : state) {
    const int rc = std::system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
      state.SkipWithError("dcraw_emu not available (Debian libraw-bin)");
      break;
    }
  }
  state.SetLabel("dcraw_emu -4 -o 1 -w -t 0 (16-bit PPM to /dev/null)");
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

}  // namespace

BENCHMARK_MAIN();
