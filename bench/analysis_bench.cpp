// The in-process photo analysis on a 24 MP photo (6000 × 4000): the real YuNet face detector and
// the build's stand-in models for the other five stages (landmarks, parsing, pose, depth, matte),
// so the figures show the stages' own work — resampling the photo, sampling crops, decoding,
// previews and the mask pack — around model runs that cost little. Each stage's milliseconds are
// split into pre- and post-processing ("<stage>_prep_ms") and time inside the model run
// ("<stage>_run_ms"). LaMa and NAFNet run on the same photo with their stand-ins.
//
// Google Benchmark prints the wall time ("Time") and the CPU time of every thread of the process
// ("CPU"); the peak resident memory of the process so far is the counter peak_rss_MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/face_detection.hpp"
#include "zavren/provider_onnx_local/image_models.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/support/parallel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavren::provider_onnx_local;
using zavren::contracts::ImageRgba8;

const fs::path kStandIns = ZAVREN_STAND_IN_MODELS_DIR;
const fs::path kYunet = fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx";

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

const ImageRgba8& photo() {
  static const ImageRgba8 image = [] {
    const std::uint32_t w = 6000, h = 4000;
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
        const bool subject =
            (x - 3000.0) * (x - 3000.0) / 4e6 + (y - 2000.0) * (y - 2000.0) / 2.25e6 < 1;
        p[0] = static_cast<std::uint8_t>(subject ? 210 : x * 255 / w);
        p[1] = static_cast<std::uint8_t>(subject ? 170 : y * 255 / h);
        p[2] = static_cast<std::uint8_t>(subject ? 150 : 90);
        p[3] = 255;
      }
    }
    return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
  }();
  return image;
}

OnnxEngine* engine(benchmark::State& state) {
  static std::unique_ptr<OnnxEngine> e = [] {
    auto made = OnnxEngine::init();
    return made ? std::move(made).value() : nullptr;
  }();
  if (!e) state.SkipWithError("ONNX Runtime library not available");
  if (!fs::exists(kStandIns / "stamp")) state.SkipWithError("stand-in models not written");
  return e.get();
}

std::string stand_in(const char* name) {
  return (kStandIns / (std::string(name) + ".onnx")).string();
}

void BM_FullAnalysis(benchmark::State& state) {
  OnnxEngine* e = engine(state);
  if (!e) return;
  const std::vector<EnabledModel> models = {
      {"yunet_face_detector", kYunet.string(), "fixture"},
      {"mediapipe_face_landmarker", stand_in("landmarks"), "stand-in"},
      {"bisenet_face_parsing", stand_in("face_parsing"), "stand-in"},
      {"rtmpose_body", stand_in("body_pose"), "stand-in"},
      {"depth_anything_v2_small", stand_in("depth"), "stand-in"},
      {"birefnet_subject_matte", stand_in("matte"), "stand-in"},
  };
  std::map<std::string, std::pair<double, double>> sums;  // stage: total, run
  double assembly = 0;
  std::size_t warnings = 0;
  for (auto _ : state) {
    AnalysisTrace trace;
    AiPhotoAnalysisResult r = run_analysis_pipeline(*e, "bench", photo(), models, nullptr, &trace);
    warnings += r.warnings.size();
    for (const StageTiming& t : trace.stages) {
      sums[t.module_id].first += t.total_ms;
      sums[t.module_id].second += t.run_ms;
    }
    assembly += trace.assembly_ms;
    benchmark::DoNotOptimize(r);
  }
  const auto n = static_cast<double>(state.iterations());
  for (const auto& [id, s] : sums) {
    state.counters[id + "_prep_ms"] = (s.first - s.second) / n;
    state.counters[id + "_run_ms"] = s.second / n;
  }
  state.counters["assembly_ms"] = assembly / n;
  state.counters["warnings"] = static_cast<double>(warnings) / n;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FullAnalysis)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One face detection on the 24 MP photo with the session already made, as every analysis after
// the first runs it: the photo reduced to the model's input and the faces decoded around the
// model run ("run_ms"); "prep_ms" is everything else of the call.
void BM_FaceDetectionCall(benchmark::State& state) {
  OnnxEngine* e = engine(state);
  if (e == nullptr) return;
  AiExecutionProvider used{};
  (void)detect_faces(*e, photo().data(), photo().width(), photo().height(), kYunet.string(),
                     "fixture", used, nullptr);  // makes the session
  double run_ms = 0, total_ms = 0;
  for (auto _ : state) {
    RunClock clock;
    const auto t0 = std::chrono::steady_clock::now();
    auto faces = detect_faces(*e, photo().data(), photo().width(), photo().height(),
                              kYunet.string(), "fixture", used, &clock);
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    run_ms += clock.run_ms;
    benchmark::DoNotOptimize(faces);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["run_ms"] = run_ms / n;
  state.counters["prep_ms"] = (total_ms - run_ms) / n;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FaceDetectionCall)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The detector's input alone: the 24 MP photo reduced to 320 pixels and laid out as the model's
// blue, green and red planes, without the model run around it; on the pool (argument 1) or on
// the calling thread alone (0).
void BM_FaceDetectionInput(benchmark::State& state) {
  zavren::support::set_parallel_enabled(state.range(0) != 0);
  for (auto _ : state) {
    auto input = yunet_input(photo().data(), photo().width(), photo().height(), 320);
    if (!input) state.SkipWithError(input.error().to_string().c_str());
    benchmark::DoNotOptimize(input);
  }
  zavren::support::set_parallel_enabled(true);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FaceDetectionInput)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_LamaInpaint(benchmark::State& state) {
  OnnxEngine* e = engine(state);
  if (!e) return;
  const ImageRgba8& image = photo();
  std::vector<std::uint8_t> mask(std::size_t{image.width()} * image.height(), 0);
  for (std::uint32_t y = 1800; y < 2200; ++y) {
    std::fill_n(mask.begin() + std::size_t{y} * image.width() + 2800, 300, 255);
  }
  for (auto _ : state) {
    auto r = run_lama_inpaint(*e, stand_in("lama"), "stand-in", image, mask);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LamaInpaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_NafnetDenoise(benchmark::State& state) {
  OnnxEngine* e = engine(state);
  if (!e) return;
  const auto tile = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto r = run_nafnet_denoise(*e, stand_in("nafnet"), "stand-in", photo(), 1.0f, tile);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_NafnetDenoise)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
