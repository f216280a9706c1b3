// Client picks matching: a picks list of one million names against a session of 20,000 photos,
// none of them picked (every name looked up, nothing found). Counters: photos matched per
// second, the process CPU seconds per run (cpu_s) and the peak resident memory (peak_rss_MB).
// Run: build/default/bench/client_picks_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <string>
#include <vector>

#include "zavren/macros_xmp/client_picks.hpp"

namespace {

namespace mx = zavren::macros_xmp;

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

void BM_MillionPicksAgainstSession(benchmark::State& state) {
  std::vector<std::string> names;
  names.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) names.push_back("IMG_" + std::to_string(i));
  const mx::PickMatcher matcher(names);
  std::vector<std::string> session;
  for (int i = 0; i < 20000; ++i) session.push_back("DSC_" + std::to_string(i) + ".CR2");
  const double cpu0 = process_cpu_s();
  for (auto _ : state) {
    std::size_t picked = 0;
    for (const std::string& filename : session) picked += matcher.picks(filename) ? 1 : 0;
    benchmark::DoNotOptimize(picked);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(session.size()));
  state.counters["cpu_s"] =
      (process_cpu_s() - cpu0) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_MillionPicksAgainstSession)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
