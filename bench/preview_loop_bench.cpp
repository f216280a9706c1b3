// The interactive editing loop on the Canon CR2 fixture at its 2560-pixel working size: live
// apply_preview_adjustments calls with typical develop settings, measured over the studio's real
// loopback socket with a client that reads each answer as a page does (the whole message, parsed
// as JSON), the same command on the server alone (dispatcher to the answer's last piece, no
// socket), and the parts of one frame measured alone (develop, display conversion with histogram
// and JPEG encoding, the frame's reply text, the client's parse) so their shares can be read off.
//
// Google Benchmark prints each one's wall time ("Time") and CPU time of this thread ("CPU"); the
// peak resident memory of the process so far is the counter peak_rss_MB.
//
// ZAVREN_SERIAL=1 runs every pixel loop on the calling thread.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/data_urls.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/frame_replies.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/parallel.hpp"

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

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

OpenStudio* studio_or_skip(benchmark::State& state) {
  if (const char* serial = std::getenv("ZAVREN_SERIAL"); serial != nullptr && serial[0] == '1') {
    support::set_parallel_enabled(false);
  }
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
  return *(*s.studio->state->document.lock())->source;
}

// Whether an answer reads as a page reads it: the whole message parsed, "ok" true, and the
// frame's two pictures there.
bool page_reads_frame(std::string_view answer) {
  auto parsed = contracts::json::Value::parse(answer);
  if (!parsed) return false;
  const contracts::json::Value* ok = parsed->find("ok");
  const contracts::json::Value* result = parsed->find("result");
  if (ok == nullptr || ok->as_bool() == nullptr || !*ok->as_bool() || result == nullptr) {
    return false;
  }
  const contracts::json::Value* after = result->find("afterDataUrl");
  const contracts::json::Value* before = result->find("beforeDataUrl");
  return after != nullptr && after->as_string() != nullptr && before != nullptr &&
         before->as_string() != nullptr;
}

void BM_ApplyPreviewAdjustmentsOverSocket(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  int step = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = s->client->call_view("apply_preview_adjustments",
                                       "{\"adjustments\":" + typical_settings(step++) + "}",
                                       std::chrono::seconds(30));
    if (!answer || !page_reads_frame(*answer)) {
      state.SkipWithError("apply_preview_adjustments failed");
      return;
    }
    bytes = answer->size();
  }
  state.counters["answer_kB"] = static_cast<double>(bytes) / 1000.0;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ApplyPreviewAdjustmentsOverSocket)->UseRealTime()->Unit(benchmark::kMillisecond);

// One click on a slider as the page sends it: the live value, then the same value committed
// (which takes the picture the live value rendered).
void BM_SliderClickLiveThenCommitOverSocket(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  int step = 0;
  for (auto _ : state) {
    const std::string settings = typical_settings(step++);
    for (const char* label : {"", ",\"commitLabel\":\"Exposure\""}) {
      auto answer = s->client->call_view("apply_preview_adjustments",
                                         "{\"adjustments\":" + settings + label + "}",
                                         std::chrono::seconds(30));
      if (!answer || !page_reads_frame(*answer)) {
        state.SkipWithError("apply_preview_adjustments failed");
        return;
      }
    }
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_SliderClickLiveThenCommitOverSocket)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same click with a colour look on the photo ("Golden Sunset" at its card strength).
void BM_SliderClickWithLookLiveThenCommitOverSocket(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  int step = 0;
  const std::string look =
      R"(,"filtersFx":{"filter":{"filterId":"sunset_golden_hour","intensity":85.0},"effects":[]})";
  for (auto _ : state) {
    std::string settings = typical_settings(step++);
    settings.insert(settings.size() - 1, look);
    for (const char* label : {"", ",\"commitLabel\":\"Exposure\""}) {
      auto answer = s->client->call_view("apply_preview_adjustments",
                                         "{\"adjustments\":" + settings + label + "}",
                                         std::chrono::seconds(30));
      if (!answer || !page_reads_frame(*answer)) {
        state.SkipWithError("apply_preview_adjustments failed");
        return;
      }
    }
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_SliderClickWithLookLiveThenCommitOverSocket)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A live slider value while the window shows the photo at fit in the preview canvas walk's room
// (778 × 520 device pixels): the frame is rendered from the photo scaled to that room. Without a
// look (0), and with "Golden Sunset" and two sun-rays layers (1). Tone and colour only: clarity
// keeps the working size. The room is given up afterwards (a room larger than the photo).
void BM_LiveValueForARoomOverSocket(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  if (!s->client->call("bridge:viewport", R"({"width":778,"height":520})")) {
    state.SkipWithError("the room was not taken");
    return;
  }
  const std::string creative =
      state.range(0) == 0
          ? std::string()
          : R"(,"filtersFx":{"filter":{"filterId":"sunset_golden_hour","intensity":85.0},)"
            R"("effects":[{"uid":"fx-1","effectId":"fx_sun_rays_tl"},)"
            R"({"uid":"fx-2","effectId":"fx_sun_rays_tr"}]})";
  int step = 0;
  for (auto _ : state) {
    const double exposure = 0.1 * static_cast<double>(step++ % 10) - 0.4;
    auto answer =
        s->client->call_view("apply_preview_adjustments",
                             "{\"adjustments\":{\"exposure\":" + std::to_string(exposure) +
                                 ",\"contrast\":12,\"vibrance\":12" + creative + "}}",
                             std::chrono::seconds(30));
    if (!answer || !page_reads_frame(*answer)) {
      state.SkipWithError("apply_preview_adjustments failed");
      return;
    }
  }
  (void)s->client->call("bridge:viewport", R"({"width":100000,"height":100000})");
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LiveValueForARoomOverSocket)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Takes one answer, as a window's connection would, and lets the caller wait for it.
class AnswerSink final : public backend::MessageSink {
 public:
  void send(std::string message) override { arrive(message.size()); }
  void send_pieces(backend::TextPieces pieces) override { arrive(backend::joined_size(pieces)); }
  std::size_t wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return bytes_ != 0; });
    return std::exchange(bytes_, 0);
  }

 private:
  void arrive(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    bytes_ = bytes;
    arrived_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t bytes_ = 0;
};

// The server's share: the call handed to the dispatcher as the bridge hands it (arguments read,
// task, blocking job, re-render, reply pieces, answer), without the socket and the client.
void BM_ApplyPreviewAdjustmentsServerSide(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  auto sink = std::make_shared<AnswerSink>();
  int step = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    backend::BridgeCall call;
    call.window = "main";
    call.command = "apply_preview_adjustments";
    call.args =
        *contracts::json::Value::parse("{\"adjustments\":" + typical_settings(step++) + "}");
    call.reply = backend::BridgeReply(sink, "1");
    s->studio->dispatcher->deliver(std::move(call));
    bytes = sink->wait();
  }
  state.counters["answer_kB"] = static_cast<double>(bytes) / 1000.0;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ApplyPreviewAdjustmentsServerSide)->UseRealTime()->Unit(benchmark::kMillisecond);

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
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ApplyPreviewAdjustmentsInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// The re-render alone, on the calling thread (no socket, no JSON). The exposure alternates, so
// every call develops (settings equal to the last render's would take its picture).
void BM_RefreshPreview(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  contracts::PreviewAdjustments a = typical_adjustments();
  int step = 0;
  for (auto _ : state) {
    a.exposure = (step++ % 2) != 0 ? 0.45f : 0.4f;
    auto frame = backend::refresh_preview(s->studio->state, a);
    if (!frame) state.SkipWithError(frame.error().c_str());
    benchmark::DoNotOptimize(frame);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_RefreshPreview)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DevelopWorkingImage(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  const backend::SharedImage image = working_image(*s);
  const contracts::PreviewAdjustments a = typical_adjustments();
  for (auto _ : state) {
    auto out = render_pipeline::render(
        render_pipeline::RenderRequest::of(render_pipeline::Purpose::Develop, image, a),
        backend::render_engines(s->studio->state));
    benchmark::DoNotOptimize(out);
  }
  state.counters["pixels_M"] = image->width() * double(image->height()) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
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
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_DisplayHistogramEncode)->UseRealTime()->Unit(benchmark::kMillisecond);

// The after picture fitted inside the preview canvas walk's viewport (778 px wide), as a frame
// makes it for a window that announced its room: the resample alone, then with its JPEG data URL.
void BM_FitPictureForRoom(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  const backend::SharedImage image = working_image(*s);
  const std::uint32_t width = 778;
  const auto height =
      static_cast<std::uint32_t>(std::uint64_t{image->height()} * width / image->width());
  const bool encode = state.range(0) != 0;
  for (auto _ : state) {
    contracts::ImageRgba8 fitted = raw_io::resize_triangle(*image, width, height);
    if (encode) {
      auto url = backend::encode_jpeg_data_url(fitted, backend::kAfterJpegQuality);
      benchmark::DoNotOptimize(url);
    }
    benchmark::DoNotOptimize(fitted);
  }
  state.SetLabel(encode ? "resample + JPEG" : "resample");
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FitPictureForRoom)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The unedited "before" picture as the re-render makes it once per photo and display: the
// display-converted working picture as a lossless PNG data URL.
void BM_BeforePngDataUrl(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  const backend::SharedImage image = working_image(*s);
  auto shown = color_mgmt::convert_srgb_to_display(*s->studio->state->color, *image);
  if (!shown) {
    state.SkipWithError(shown.error().to_string().c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto url = backend::encode_png_data_url(shown->image);
    if (!url) {
      state.SkipWithError(url.error().c_str());
      return;
    }
    size = url->size();
    benchmark::DoNotOptimize(url->data());
  }
  state.counters["data_url_kB"] = static_cast<double>(size) / 1000.0;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_BeforePngDataUrl)->UseRealTime()->Unit(benchmark::kMillisecond);

// The frame's reply as the command makes it: the JSON text of everything but the two pictures,
// which are moved into pieces of their own. The frame copy it consumes is not timed.
void BM_FrameReplyPieces(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  auto frame = backend::refresh_preview(s->studio->state, typical_adjustments());
  if (!frame) {
    state.SkipWithError(frame.error().c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    backend::PreviewFrame consumed = *frame;
    state.ResumeTiming();
    backend::TextPieces pieces = backend::preview_frame_pieces(std::move(consumed));
    size = backend::joined_size(pieces);
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FrameReplyPieces)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reply as the preview command makes it: the frame's pictures are the re-render's cached
// texts, shared into the pieces (no megabyte copy and no check of the encoders' own texts).
void BM_FrameReplySharedPictures(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  auto frame = backend::refresh_preview_shared(s->studio->state, typical_adjustments());
  if (!frame) {
    state.SkipWithError(frame.error().c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    backend::TextPieces pieces = backend::preview_frame_pieces(*frame);
    size = backend::joined_size(pieces);
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FrameReplySharedPictures)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole frame as one JSON text (what the event to another window carries).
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
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FrameJsonText)->UseRealTime()->Unit(benchmark::kMillisecond);

// The client's share of reading one answer: the page's JSON parse of the whole message.
void BM_ClientParsesAnswer(benchmark::State& state) {
  OpenStudio* s = studio_or_skip(state);
  if (!s) return;
  auto answer =
      s->client->call("apply_preview_adjustments", "{\"adjustments\":" + typical_settings(0) + "}",
                      std::chrono::seconds(30));
  if (!answer) {
    state.SkipWithError(answer.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (!page_reads_frame(*answer)) {
      state.SkipWithError("the answer does not read as a frame");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer->size()));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ClientParsesAnswer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
