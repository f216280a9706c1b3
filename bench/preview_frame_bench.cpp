// Writing the reply of one preview frame: the two images are 3 MB of base64 text each, as a
// large preview JPEG is; every live preview crosses this path. Reported as bytes of reply text
// written per second.
#include <benchmark/benchmark.h>

#include <string>

#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace {

using zavren::bridge_records::PreviewFrame;

std::string base64_like(std::size_t n, unsigned seed) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.resize(n);
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = kAlphabet[(x >> 24) & 63];
  }
  return s;
}

PreviewFrame large_frame() {
  PreviewFrame f;
  f.meta.id = "6f1c2f1e-8a4b-4c36-9d1e-2b7f0d7c9a11";
  f.meta.filename = "IMG_0001.CR2";
  f.meta.source_path = "/photos/wedding/IMG_0001.CR2";
  f.meta.width = 6000;
  f.meta.height = 4000;
  f.meta.format = "CR2";
  f.before_data_url = "data:image/jpeg;base64," + base64_like(3 << 20, 1);
  f.after_data_url = "data:image/jpeg;base64," + base64_like(3 << 20, 2);
  f.histogram.bins = 128;
  for (auto* channel : {&f.histogram.r, &f.histogram.g, &f.histogram.b, &f.histogram.luma}) {
    channel->assign(128, 0.5f);
  }
  f.history_label = "Exposure";
  return f;
}

void BM_PreviewFrameReply(benchmark::State& state) {
  const PreviewFrame frame = large_frame();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = zavren::bridge_records::preview_frame_to_ipc_body(frame);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PreviewFrameReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
