// The interactive editing loop on the Canon CR2 fixture at its 2560-pixel working size: live
// apply_preview_adjustments calls with typical develop settings, measured over the studio's real
// loopback socket, and the parts of one frame measured alone (develop, display conversion with
// histogram and JPEG encoding, the frame's JSON text) so their shares can be read off.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/data_urls.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/gpu_core/develop_driver.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavren;
using backend::testing::RunningStudio;
using backend::testing::WsClient;

const fs::path kRaw = fs::path(ZAVREN_FIXTURES_DIR) / "raw" / "canon_eos30d.cr2";

// Typical live-preview settings: white balance, tone and presence sliders.
std::string typical_settings(int step) {
  const double exposure = 0.3 + 0.05 * (step % 8);
  return "{\"exposure\":" + std::to_string(exposure) +
         ",\"warmth\":8,\"contrast\":14,\"highlights\":-25,\"shadows\":18,\"whites\":6,"
         "\"blacks\":-8,\"vibrance\":12,\"saturation\":4,\"clarity\":10}";
}

contracts::PreviewAdjustments typical_adjustments() {
  contracts::PreviewAdjustments a;
  a.exposure = 0.4f;
  a.warmth = 8;
  a.contrast = 14;
  a.highlights = -25;
  a.shadows = 18;
  a.whites = 6;
  a.blacks = -8;
  a.vibrance = 12;
  a.saturation = 4;
  a.clarity = 10;
  return a;
}

// A studio with the real engines and the CR2 open, shared by every benchmark of the run.
struct OpenStudio {
  OpenStudio() {
    char tmpl[] = "/tmp/zavren-loop-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    photo = dir / "IMG_0030.CR2";
    fs::copy_file(kRaw, photo);
    store = *session_store::SessionStore::open_file(dir / "catalogue.db");
    studio = std::make_unique<RunningStudio>(backend::CommandHandlers::builtin(), 0,
                                             backend::start_engines(store));
    client = studio->connect("main");
    auto opened = client->call("open_image_file", "{\"path\":\"" + photo.string() + "\"}",
                               std::chrono::seconds(60));
    ok = opened && opened->find("\"ok\":true") != std::string::npos;
  }
  ~OpenStudio() {
    client.reset();
    studio.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, photo;
  std::shared_ptr<session_store::SessionStore> store;
  std::unique_ptr<RunningStudio> studio;
  std::unique_ptr<WsClient> client;
  bool ok = false;
};

OpenStudio* studio_or_skip(benchmark::State& state) {
  if (!fs::exists(kRaw)) {
    state.SkipWithError("CR2 fixture missing");
    return nullptr;
  }
  static OpenStudio open;
  if (!open.ok || !open.client) {
    state.SkipWithError("cannot open the CR2 in the studio");
    return nullptr;
  }
  return &open;
}

backend::SharedImage working_image(OpenStudio& s) {
  return ***s.studio->state->source.lock();
}

void BM_ApplyPreviewAdjustmentsOverSocket(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  int step = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = s->client->call("apply_preview_adjustments",
                                  "{\"adjustments\":" + typical_settings(step++) + "}",
                                  std::chrono::seconds(30));
    if (!answer || answer->find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("apply_preview_adjustments failed");
      return;
    }
    bytes = answer->size();
  }
  state.counters["answer_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_ApplyPreviewAdjustmentsOverSocket)->UseRealTime()->Unit(benchmark::kMillisecond);

// The command's body in process: store the settings and re-render (no socket, no JSON).
void BM_ApplyPreviewAdjustmentsInProcess(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  contracts::PreviewAdjustments a = typical_adjustments();
  int step = 0;
  for (auto _ : state) {
    a.exposure = 0.3f + 0.05f * static_cast<float>(step++ % 8);
    auto frame = backend::apply_preview_adjustments_blocking(s->studio->state, a, std::nullopt,
                                                             std::nullopt);
    if (!frame) state.SkipWithError(frame.error().c_str());
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_ApplyPreviewAdjustmentsInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// The re-render alone, on the calling thread (no socket, no JSON).
void BM_RefreshPreview(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  const contracts::PreviewAdjustments a = typical_adjustments();
  for (auto _ : state) {
    auto frame = backend::refresh_preview(s->studio->state, a);
    if (!frame) state.SkipWithError(frame.error().c_str());
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_RefreshPreview)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DevelopWorkingImage(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  const backend::SharedImage image = working_image(*s);
  const contracts::PreviewAdjustments a = typical_adjustments();
  for (auto _ : state) {
    auto out = gpu_core::develop_image_with_analysis(
        *s->studio->state->gpu, *image, a, gpu_core::kDefaultTileSize, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.counters["pixels_M"] = image->width() * double(image->height()) / 1e6;
}
BENCHMARK(BM_DevelopWorkingImage)->UseRealTime()->Unit(benchmark::kMillisecond);

// Display conversion, histogram and the after picture's JPEG data URL (quality 96).
void BM_DisplayHistogramEncode(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  const backend::SharedImage image = working_image(*s);
  for (auto _ : state) {
    // The loop hands its freshly developed picture over; the copy standing in for it is not timed.
    state.PauseTiming();
    contracts::ImageRgba8 developed = *image;
    state.ResumeTiming();
    auto shown =
        color_mgmt::convert_srgb_to_display(*s->studio->state->color, std::move(developed));
    auto histogram = raw_io::compute_histogram(shown->image, 128);
    auto url = backend::encode_jpeg_data_url(shown->image, backend::kAfterJpegQuality);
    benchmark::DoNotOptimize(histogram);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_DisplayHistogramEncode)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FrameJsonText(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  auto frame = backend::refresh_preview(s->studio->state, typical_adjustments());
  if (!frame) {
    state.SkipWithError(frame.error().c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = bridge_records::preview_frame_to_ipc_body(*frame);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FrameJsonText)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
