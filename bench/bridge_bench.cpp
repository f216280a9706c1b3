// Round trips over the studio's real loopback bridge: a small synchronous command, a small
// asynchronous one (task + blocking job), and a 5 MB answer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"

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

}  // namespace

BENCHMARK_MAIN();
