// A 24 MP photo analysis (6000 × 4000 RGBA, 96 MB; "2560px:1" the 2560 × 1707 working size) through
// the worker program against the same analysis in process: the worker path adds the base64 request
// line (about 128 MB) written through the pipe and read and decoded by the worker, and the reply
// line back. Two model lists: none (the transport alone) and the YuNet face detector (a real
// analysis).
//
// Printed: the wall time ("Time", manual), CPU time over the studio's threads and the worker
// process (cpu_s), and the peak resident memory of the studio process (peak_rss_MB) and of the
// worker (worker_peak_MB). Run: build/default/bench/ai_worker_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zavren/contracts/utf8.hpp"
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/process_supervisor.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/provider_onnx_local/worker_reply.hpp"
#include "zavren/provider_onnx_local/worker_request.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace {

namespace pol = zavren::provider_onnx_local;
namespace fs = std::filesystem;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// User and system time of another process, from /proc/<pid>/stat.
double child_cpu_s(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// VmHWM of another process in MB.
double child_peak_mb(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

pol::ImageRgba8 make_photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) {
    px[i] = (i & 3) == 3 ? 255 : static_cast<std::uint8_t>(i * 2654435761u >> 24);
  }
  return pol::ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// The 24 MP photo, or (`small`) the 2560 × 1707 working size the studio analyses.
const pol::ImageRgba8& photo(bool small) {
  static const pol::ImageRgba8 large = make_photo(6000, 4000);
  static const pol::ImageRgba8 working = make_photo(2560, 1707);
  return small ? working : large;
}

std::vector<pol::EnabledModel> models(bool with_detector) {
  if (!with_detector) return {};
  const fs::path yunet = fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx";
  return {{"yunet_face_detector", yunet.string(), pol::sha256_file(yunet).value_or("")}};
}

void run(benchmark::State& state, bool through_worker) {
  pol::ProcessSupervisorOptions options;
  if (through_worker) {
    // ZAVREN_BENCH_WORKER names another build's worker, for runs against an older tree.
    options.locate = [] {
      const char* other = std::getenv("ZAVREN_BENCH_WORKER");
      return std::optional<fs::path>(other != nullptr && *other != '\0' ? other
                                                                        : ZAVREN_AI_WORKER_EXE);
    };
  } else {
    options.locate = [] { return std::optional<fs::path>(); };
  }
  // The allocator's setting for large buffers, as the studio makes it at start.
  zavren::support::map_large_buffers_apart();
  pol::ProcessSupervisor supervisor(std::move(options));
  if (!supervisor.ensure_worker()) {
    state.SkipWithError("no ONNX Runtime");
    return;
  }
  const auto list = models(state.range(0) != 0);
  const pol::ImageRgba8& image = photo(state.range(1) != 0);
  (void)supervisor.analyze_photo("warm-up", image, list);  // loads the model once
  const std::uint32_t pid = supervisor.worker_process_id().value_or(0);
  double cpu = 0;
  for (auto _ : state) {
    const double cpu0 = process_cpu_s() + (pid ? child_cpu_s(pid) : 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    auto result = supervisor.analyze_photo("bench", image, list);
    const auto t1 = std::chrono::steady_clock::now();
    cpu += process_cpu_s() + (pid ? child_cpu_s(pid) : 0.0) - cpu0;
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MB"] = peak_rss_mb();
  if (pid) state.counters["worker_peak_MB"] = child_peak_mb(pid);
}

void BM_Analysis24MpInProcess(benchmark::State& state) {
  run(state, false);
}
void BM_Analysis24MpThroughWorker(benchmark::State& state) {
  run(state, true);
}

BENCHMARK(BM_Analysis24MpInProcess)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"faces", "2560px"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Analysis24MpThroughWorker)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"faces", "2560px"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The face analysis round trip of the 2560 px working size, part by part, each timed on its own in
// this process as the studio and the worker run it: the image's base64 text, the request line
// around it, the worker's UTF-8 check and parse of the line, the base64 decode, the reduction to
// the detector's input and the model run (the analysis's own trace), and the reply written and
// read. `round_ms` is the whole exchange through the worker program; `pipe_ms` what it takes
// beyond the parts (the pipe, the two programs' waits and their pages).
void BM_FaceRoundTripParts(benchmark::State& state) {
  // Both programs keep their buffers from one request to the next; so do the parts here (the
  // worker's own allocator setting), so that none of them pays for fresh pages.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  auto engine = pol::OnnxEngine::init();
  pol::ProcessSupervisorOptions options;
  options.locate = [] {
    const char* other = std::getenv("ZAVREN_BENCH_WORKER");
    return std::optional<fs::path>(other != nullptr && *other != '\0' ? other
                                                                      : ZAVREN_AI_WORKER_EXE);
  };
  pol::ProcessSupervisor supervisor(std::move(options));
  if (!engine || !supervisor.ensure_worker()) {
    state.SkipWithError("no ONNX Runtime");
    return;
  }
  const auto list = models(true);
  const pol::ImageRgba8& image = photo(true);
  (void)supervisor.analyze_photo("warm-up", image, list);
  (void)pol::run_analysis_pipeline(**engine, "warm-up", image, list);
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::map<std::string, std::vector<double>> parts;
  std::string text, line;
  for (auto _ : state) {
    // The studio's way: the request written with an empty image text, then the image's text
    // written in its place (timed here into a text of its own; the members after it are short).
    const auto t0 = Clock::now();
    line.clear();
    line.reserve(128 + (image.data().size() + 2) / 3 * 4);
    pol::write_worker_request(
        line, pol::worker_request::Analyze{"bench", image.width(), image.height(), {}, list});
    const auto t1 = Clock::now();
    text.clear();
    zavren::support::append_base64(text, image.data());
    const auto t2 = Clock::now();
    // The line as the worker reads it (not timed).
    line.clear();
    pol::write_worker_request(
        line, pol::worker_request::Analyze{"bench", image.width(), image.height(), text, list});
    const auto t2b = Clock::now();
    benchmark::DoNotOptimize(zavren::contracts::is_valid_utf8(line));
    const auto t3 = Clock::now();
    auto parsed = pol::parse_worker_request(line);
    const auto t4 = Clock::now();
    auto& analyze = std::get<pol::worker_request::Analyze>(*parsed);
    auto bytes = zavren::support::decode_base64(analyze.rgba_b64);
    const auto t5 = Clock::now();
    pol::AnalysisTrace trace;
    auto result = pol::run_analysis_pipeline(**engine, "bench", image, list, nullptr, &trace);
    const auto t6 = Clock::now();
    const std::string reply = pol::write_worker_response(pol::worker_reply::Analyzed{result});
    benchmark::DoNotOptimize(pol::parse_worker_response(reply));
    const auto t7 = Clock::now();
    const auto r0 = Clock::now();
    auto round = supervisor.analyze_photo("bench", image, list);
    const auto r1 = Clock::now();
    if (!round || !bytes) {
      state.SkipWithError("analysis failed");
      break;
    }
    const double run = trace.stages.empty() ? 0.0 : trace.stages.front().run_ms;
    parts["line_ms"].push_back(ms(t0, t1));
    parts["encode_ms"].push_back(ms(t1, t2));
    parts["utf8_ms"].push_back(ms(t2b, t3));
    parts["parse_ms"].push_back(ms(t3, t4));
    parts["decode_ms"].push_back(ms(t4, t5));
    parts["reduce_ms"].push_back(ms(t5, t6) - run);
    parts["run_ms"].push_back(run);
    parts["reply_ms"].push_back(ms(t6, t7));
    parts["round_ms"].push_back(ms(r0, r1));
    parts["pipe_ms"].push_back(ms(r0, r1) - ms(t0, t2) - ms(t2b, t7));
    state.SetIterationTime(std::chrono::duration<double>(r1 - r0).count());
  }
  for (auto& [name, values] : parts) {
    std::sort(values.begin(), values.end());
    state.counters[name] = values[values.size() / 2];
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FaceRoundTripParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
