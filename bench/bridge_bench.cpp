// Round trips over the studio's real loopback bridge: a small synchronous command, a small
// asynchronous one (task + blocking job), a 5 MB answer, and the open of the Canon CR2 with the
// real engines (its answer is the photo's first full preview frame), with the process's CPU time
// and peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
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
