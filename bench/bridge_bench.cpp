// Round trips over the studio's real loopback bridge: a small synchronous command, a small
// asynchronous one (task + blocking job), a 5 MB answer, and the open of the Canon CR2 with the
// real engines (its answer is the photo's first full preview frame), with the process's CPU time
// and peak memory. Last, the studio program itself as a user starts it (its own process, its own
// socket): the CR2 opened, then live slider round trips.
//
// ZAVREN_BENCH_STUDIO names another studio program to measure (an older build, to alternate runs
// on a shared machine); by default the one built beside this benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "studio_process.hpp"
#include "zavren/backend/bridge_security.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/raw_io/decoder_threads.hpp"
#include "zavren/session_store/session_store.hpp"

namespace {

using zavren::backend::testing::RunningStudio;
using zavren::backend::testing::WsClient;

struct Connected {
  RunningStudio studio;
  std::unique_ptr<WsClient> client = studio.connect("main");
};

void run_calls(benchmark::State& state, const char* cmd, const std::string& args,
               std::size_t answer_bytes) {
  Connected c;
  if (!c.client) {
    state.SkipWithError("cannot connect to the studio");
    return;
  }
  for (auto _ : state) {
    auto answer = c.client->call(cmd, args);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->data());
  }
  if (answer_bytes > 0) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes));
  }
}

void BM_SmallSyncCommandRoundTrip(benchmark::State& state) {
  run_calls(state, "get_current_session_folder", "{}", 0);
}
BENCHMARK(BM_SmallSyncCommandRoundTrip)->UseRealTime();

void BM_SmallAsyncCommandRoundTrip(benchmark::State& state) {
  run_calls(state, "get_current_snapshot", "{}", 0);
}
BENCHMARK(BM_SmallAsyncCommandRoundTrip)->UseRealTime();

void BM_FiveMegabyteReply(benchmark::State& state) {
  constexpr std::size_t kBytes = 5 * 1000 * 1000;
  run_calls(state, "layers_export_psd",
            R"({"path":"/out.psd","bytes":)" + std::to_string(kBytes) + "}", kBytes);
}
BENCHMARK(BM_FiveMegabyteReply)->UseRealTime()->Unit(benchmark::kMillisecond);

// Opening the CR2 in a studio with the real engines: from the command to the answer that carries
// the first full preview frame. Each open is of a fresh copy, so no cache of an earlier open helps.
void BM_OpenCr2FirstFrame(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path raw = fs::path(ZAVREN_FIXTURES_DIR) / "raw" / "canon_eos30d.cr2";
  if (!fs::exists(raw)) {
    state.SkipWithError("CR2 fixture missing");
    return;
  }
  char tmpl[] = "/tmp/zavren-open-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  auto store = *zavren::session_store::SessionStore::open_file(dir / "catalogue.db");
  {
    RunningStudio studio(zavren::backend::CommandHandlers::builtin(), 0,
                         zavren::backend::start_engines(store));
    auto client = studio.connect("main");
    if (!client) state.SkipWithError("cannot connect to the studio");
    int n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const fs::path photo = dir / ("IMG_" + std::to_string(n++) + ".CR2");
      fs::copy_file(raw, photo);
      state.ResumeTiming();
      auto opened = client->call("open_image_file", "{\"path\":\"" + photo.string() + "\"}",
                                 std::chrono::seconds(60));
      if (!opened || opened->find("\"ok\":true") == std::string::npos) {
        state.SkipWithError("the studio did not open the CR2");
        break;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_OpenCr2FirstFrame)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// The process's CPU time so far (user and system), in milliseconds.
double process_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 of the line (utime, stime); the text after ')' starts at field 3.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory (VmHWM), in MiB.
double process_peak_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Typical live-preview settings: white balance, tone and presence sliders, the exposure moving.
std::string slider_settings(int step) {
  return "{\"adjustments\":{\"exposure\":" + std::to_string(0.3 + 0.05 * (step % 8)) +
         ",\"warmth\":8,\"contrast\":14,\"highlights\":-25,\"shadows\":18,\"whites\":6,"
         "\"blacks\":-8,\"vibrance\":12,\"saturation\":4,\"clarity\":10}}";
}

// The studio program started as from the desktop (no OpenMP setting in its environment), the
// CR2 opened in it, then one apply_preview_adjustments per iteration: from the request to the
// answer's last byte. Counters: the open's time and the studio's CPU time during it, the round
// trips' best, median and 95th percentile, the studio's CPU time per round trip, its peak memory
// and the load average.
void BM_StudioProgramSliderRoundTrip(benchmark::State& state) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  const fs::path raw = fs::path(ZAVREN_FIXTURES_DIR) / "raw" / "canon_eos30d.cr2";
  if (!fs::exists(raw)) {
    state.SkipWithError("CR2 fixture missing");
    return;
  }
  zavren::backend::testing::TempDir home;
  const fs::path photo = home.path() / "IMG_0030.CR2";
  fs::copy_file(raw, photo);
  zavren::backend::testing::StudioProcessOptions options;
  options.home = home.path();
  options.unset_env = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};
  if (const char* program = std::getenv("ZAVREN_BENCH_STUDIO")) options.program = program;
  zavren::backend::testing::StudioProcess studio(options);
  zavren::backend::testing::LaunchLink link;
  if (!studio.read_until("in a browser to start.\n", std::chrono::seconds(30)) ||
      !zavren::backend::testing::read_launch_link(home.path(), link)) {
    state.SkipWithError("the studio did not start");
    return;
  }
  auto client = WsClient::connect(zavren::backend::testing::window_connection(link));
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  const double open_cpu_before = process_cpu_ms(studio.pid);
  const auto open_start = Clock::now();
  auto opened = (*client)->call("open_image_file", "{\"path\":\"" + photo.string() + "\"}",
                                std::chrono::seconds(60));
  const double open_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - open_start).count();
  if (!opened || opened->find("\"ok\":true") == std::string::npos) {
    state.SkipWithError("the studio did not open the CR2");
    return;
  }
  std::vector<double> times;
  const double cpu_before = process_cpu_ms(studio.pid);
  const double open_cpu_ms = cpu_before - open_cpu_before;
  int step = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto answer = (*client)->call_view("apply_preview_adjustments", slider_settings(step++),
                                       std::chrono::seconds(30));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!answer || answer->find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("apply_preview_adjustments failed");
      return;
    }
  }
  const double cpu_ms = process_cpu_ms(studio.pid) - cpu_before;
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["best_ms"] = times.front();
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    state.counters["studio_cpu_ms"] = cpu_ms / static_cast<double>(times.size());
  }
  state.counters["open_ms"] = open_ms;
  state.counters["open_cpu_ms"] = open_cpu_ms;
  state.counters["studio_peak_MiB"] = process_peak_mib(studio.pid);
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  studio.stop();
}
BENCHMARK(BM_StudioProgramSliderRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5);

}  // namespace

int main(int argc, char** argv) {
  // As in the studio started by ./zavren run: the raw decoder's threads wait passively.
  zavren::raw_io::restart_with_passive_decoder_threads(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
