// The offline session index on a session of 200 photos (copies of the fixture photos): indexing
// them all on the shared pool, a search in each language, and the burst grouping. Counters:
// photos per second, the process CPU seconds per run (cpu_s, all pool threads) and the peak
// resident memory (peak_rss_MB). Run: build/default/bench/semantic_index_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "zavren/semantic_search/search.hpp"
#include "zavren/semantic_search/session_index.hpp"

namespace {

namespace fs = std::filesystem;
namespace ss = zavren::semantic_search;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 200 copies of the fixture photos in a folder of the benchmark's own.
const std::vector<std::string>& session() {
  static const std::vector<std::string> paths = [] {
    const fs::path folder =
        fs::temp_directory_path() / ("zavren_semantic_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const char* fixtures[] = {"evening_glow_lake_sky_2560x1600.jpg", "forest_path_2560x1600.jpg",
                              "storm_road_sky_1920x1280.jpg", "astronaut.png"};
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
      const fs::path src = fs::path(ZAVREN_FIXTURES_DIR) / "photos" / fixtures[i % 4];
      const fs::path dst = folder / ("IMG_" + std::to_string(1000 + i) + src.extension().string());
      fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
      out.push_back(dst.string());
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(
          fs::temp_directory_path() / ("zavren_semantic_bench_" + std::to_string(::getpid())), ec);
    });
    return out;
  }();
  return paths;
}

const std::vector<ss::SemanticIndexEntry>& index_of_session() {
  static const std::vector<ss::SemanticIndexEntry> index = ss::build_semantic_index(session());
  return index;
}

void BM_IndexSession200(benchmark::State& state) {
  const auto& paths = session();
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_s();
    auto index = ss::build_semantic_index(paths);
    cpu += process_cpu_s() - c0;
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_IndexSession200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Search(benchmark::State& state) {
  const auto& index = index_of_session();
  const char* queries[] = {"beach", "atardecer", "ciemny las"};
  const char* query = queries[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(ss::search_semantic_index(index, query));
  state.SetLabel(query);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_Search)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_GroupBursts(benchmark::State& state) {
  const auto& index = index_of_session();
  for (auto _ : state) benchmark::DoNotOptimize(ss::group_bursts(index));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_GroupBursts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
