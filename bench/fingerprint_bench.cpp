// The photo fingerprint that names a photo in the AI mask cache, on a 24 MP photo (6000 × 4000
// RGBA, 96 MB): it samples about 64 KiB however large the photo is, so it costs microseconds.
// Google Benchmark prints the wall time ("Time") and the CPU time ("CPU"); the peak resident
// memory of the process is the counter peak_rss_MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "zavren/provider_onnx_local/mask_cache.hpp"

namespace {

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

const std::vector<std::uint8_t>& photo(std::uint32_t w, std::uint32_t h) {
  static std::vector<std::uint8_t> px;
  const std::size_t n = std::size_t{w} * h * 4;
  if (px.size() != n) {
    px.resize(n);
    for (std::size_t i = 0; i < n; ++i) px[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  }
  return px;
}

void BM_Fingerprint(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto& px = photo(w, h);
  const std::string key = "depth_anything_v2_small:" + std::string(64, 'a') +
                          "|lama_inpaint:" + std::string(64, 'b') + "|v3_mask_pack";
  for (auto _ : state) {
    benchmark::DoNotOptimize(zavren::provider_onnx_local::photo_fingerprint(w, h, px, key));
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_Fingerprint)->Args({6000, 4000})->Args({2560, 1707})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
