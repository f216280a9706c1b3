// The studio's supervision of the worker program: the real worker over its pipes against the
// in-process engine, and stand-in workers that fail in one way each; after every failure the
// next operation works again, and no worker is left unreaped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "worker_test_support.hpp"
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/process_supervisor.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using namespace ai_worker::testing;
using std::chrono::milliseconds;

// No child of this test is left behind, running or exited.
bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Waits until the child has ended and can be waited for (it is left for its parent to reap).
// A process with threads shows as a zombie before that, while its threads are torn down.
void wait_until_ended(std::uint32_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    if (info.si_pid != 0) return;
    ::usleep(5 * 1000);
  }
}

class SupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnnxEngine::init()) GTEST_SKIP() << "ONNX Runtime library not available";
  }

  // A supervisor that finds the worker program at `worker_` (none while it is empty).
  std::unique_ptr<ProcessSupervisor> supervisor(WorkerTimeLimits limits = {}) {
    ProcessSupervisorOptions options;
    options.locate = [this]() -> std::optional<fs::path> {
      if (worker_.empty()) return std::nullopt;
      return worker_;
    };
    options.limits = limits;
    return std::make_unique<ProcessSupervisor>(std::move(options));
  }

  static fs::path stand_in(const std::string& kind) {
    return kStandIns / ("stand_in_worker_" + kind);
  }

  fs::path worker_;
};

std::vector<EnabledModel> detector_models() {
  return {EnabledModel{"yunet_face_detector", kYunet.string(), sha256_file(kYunet).value()}};
}

TEST_F(SupervisionTest, PortraitAnalysisOverThePipeMatchesInProcess) {
  auto decoded = raw_io::decode_image_file(kPortrait);
  ASSERT_TRUE(decoded);
  const ImageRgba8& photo = decoded->image;

  worker_ = kWorkerExe;
  auto isolated = supervisor();
  auto remote = isolated->analyze_photo("fingerprint", photo, detector_models());
  ASSERT_TRUE(remote) << remote.error().to_string();
  EXPECT_TRUE(isolated->holds_worker());
  EXPECT_FALSE(isolated->holds_engine());

  worker_.clear();
  auto in_process = supervisor();
  auto local = in_process->analyze_photo("fingerprint", photo, detector_models());
  ASSERT_TRUE(local) << local.error().to_string();
  EXPECT_TRUE(in_process->holds_engine());

  EXPECT_TRUE(remote->warnings.empty()) << remote->warnings.front();
  remote->inference_ms = local->inference_ms = 0;  // the one member that differs by nature
  EXPECT_EQ(*remote, *local);
  EXPECT_EQ(remote->photo_hash, "fingerprint");
  EXPECT_EQ(remote->width, 512u);

  // The photo's text goes into the request line in its member's place, whatever the
  // fingerprint before it holds.
  const std::string tricky = R"(,"rgba_b64":"", "\)";
  auto again = isolated->analyze_photo(tricky, photo, detector_models());
  auto again_local = in_process->analyze_photo(tricky, photo, detector_models());
  ASSERT_TRUE(again) << again.error().to_string();
  ASSERT_TRUE(again_local) << again_local.error().to_string();
  EXPECT_EQ(again->photo_hash, tricky);
  again->inference_ms = again_local->inference_ms = 0;
  EXPECT_EQ(*again, *again_local);

  // The status shows where the models ran.
  const AiRuntimeStatus worker_status = isolated->query_status(false, "m", 1, 2);
  EXPECT_TRUE(worker_status.worker_running);
  EXPECT_TRUE(worker_status.isolated_process);
  EXPECT_EQ(worker_status.worker_pid, isolated->worker_process_id());
  EXPECT_EQ(worker_status.ort_version, "ONNX Runtime 1.31");
  const AiRuntimeStatus local_status = in_process->query_status(false, "m", 1, 2);
  EXPECT_TRUE(local_status.worker_running);
  EXPECT_FALSE(local_status.isolated_process);
  EXPECT_EQ(local_status.worker_pid, static_cast<std::uint32_t>(::getpid()));

  isolated->stop_worker();
  isolated->stop_worker();  // twice is harmless
  EXPECT_FALSE(isolated->holds_worker());
  EXPECT_TRUE(no_children_left());
}

TEST_F(SupervisionTest, WorkerAppearsAndIsRestartedAfterItDies) {
  auto s = supervisor();
  EXPECT_EQ(s->query_status(false, "m", 0, 0).isolated_process, false);
  ASSERT_TRUE(s->verify_model(kYunet.string())) << "in process without a worker program";
  EXPECT_TRUE(s->holds_engine());

  worker_ = kWorkerExe;  // the program put in place: the next operation uses it
  ASSERT_TRUE(s->verify_model(kYunet.string()));
  EXPECT_TRUE(s->holds_worker());
  EXPECT_FALSE(s->holds_engine());
  const std::uint32_t first = *s->worker_process_id();

  ::kill(static_cast<pid_t>(first), SIGKILL);  // killed from outside
  wait_until_ended(first);
  auto again = s->verify_model_provider(kYunet.string());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, AiExecutionProvider::Cpu);
  ASSERT_TRUE(s->holds_worker());
  EXPECT_NE(*s->worker_process_id(), first);

  s->unload_module("yunet_face_detector");
  s.reset();  // destroying the supervisor stops the worker
  EXPECT_TRUE(no_children_left());
}

TEST_F(SupervisionTest, WorkerThatFailsItsPingLeavesTheModelsInProcess) {
  worker_ = stand_in("fails_ping");
  auto s = supervisor();
  auto ready = s->ensure_worker();
  ASSERT_TRUE(ready) << ready.error().to_string();
  EXPECT_FALSE(*ready);
  EXPECT_FALSE(s->holds_worker());
  EXPECT_TRUE(s->holds_engine());
  EXPECT_TRUE(no_children_left()) << "the refused worker was killed and waited for";
  EXPECT_TRUE(s->verify_model(kYunet.string()));
}

TEST_F(SupervisionTest, MisbehavingWorkersFailOneOperationAndTheStudioGoesOn) {
  struct Case {
    const char* kind;
    const char* error_starts_with;
    bool worker_kept;
  };
  const Case cases[] = {
      {"dies_mid_exchange", "GPU pipeline error: Isolated AI worker terminated unexpectedly",
       false},
      // A line cut short by the worker's end is no reply, however it reads.
      {"dies_mid_reply", "GPU pipeline error: Isolated AI worker terminated unexpectedly", false},
      {"garbled_line", "GPU pipeline error: AI worker decode error: ", true},
      {"hangs", "GPU pipeline error: AI worker stdout read error: timed out", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    worker_ = stand_in(c.kind);
    WorkerTimeLimits limits;
    limits.verify = milliseconds(1500);
    auto s = supervisor(limits);
    const auto start = std::chrono::steady_clock::now();
    auto failed = s->verify_model(kYunet.string());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with(c.error_starts_with))
        << failed.error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(s->holds_worker(), c.worker_kept);
    if (!c.worker_kept) {
      EXPECT_TRUE(no_children_left()) << "the worker was waited for";
    }

    // The next operation works: with the real worker in place of the stand-in.
    worker_ = kWorkerExe;
    if (std::string_view(c.kind) == "garbled_line") {
      // The garbling worker is still held (it is alive) and answers the next request.
      EXPECT_TRUE(s->verify_model(kYunet.string()));
      s->stop_worker();
    }
    // (An analysis: its time limit is the long one, whatever the machine's load.)
    auto ok = s->analyze_photo("h", ImageRgba8::from_raw(1, 1, {1, 2, 3, 4}).value(), {});
    EXPECT_TRUE(ok) << ok.error().to_string();
    EXPECT_TRUE(s->holds_worker());
    s.reset();
    EXPECT_TRUE(no_children_left());
  }
}

TEST_F(SupervisionTest, RepliesOfAnotherKindAreTheOperationsErrors) {
  worker_ = stand_in("garbled_line");
  auto s = supervisor();
  ASSERT_TRUE(s->ensure_worker().value_or(false));
  (void)s->verify_model("x");  // the garbled line
  // The stand-in answers what it cannot do with an error reply, passed on unchanged.
  auto analysed = s->analyze_photo("h", ImageRgba8::from_raw(1, 1, {1, 2, 3, 4}).value(), {});
  ASSERT_FALSE(analysed);
  EXPECT_EQ(analysed.error().to_string(), "GPU pipeline error: stand-in cannot do that");
}

}  // namespace
}  // namespace zavren::provider_onnx_local

namespace zavren::provider_onnx_local {
namespace {

// Replies read from a file, one per request after the ping.
class ScriptedWorkerTest : public SupervisionTest {
 protected:
  std::unique_ptr<ProcessSupervisor> scripted(const std::vector<std::string>& replies) {
    std::string text;
    for (const std::string& r : replies) text += r + "\n";
    write_bytes(dir_ / "replies", text);
    ::setenv("ZAVREN_STAND_IN_REPLIES", (dir_ / "replies").c_str(), 1);
    worker_ = stand_in("scripted");
    return supervisor();
  }
  TempDir dir_;
};

TEST_F(ScriptedWorkerTest, RepliesBecomeResultsOrTheOperationsErrors) {
  const ImageRgba8 image = ImageRgba8::from_raw(2, 1, std::vector<std::uint8_t>(8, 7)).value();
  const std::vector<std::uint8_t> mask(2, 255);
  const std::string pong =
      R"({"op":"pong","pid":1,"active_provider":"cpu","available_providers":["cpu"],"ort_version":"x"})";
  auto s = scripted({
      pong,  // answers the analysis (the stand-in answers the start's ping itself)
      R"({"op":"verified","provider":"cuda"})",
      R"({"op":"error","message":"Failed loading ONNX model m"})",
      R"({"op":"image_result","width":1,"height":1,"rgba_b64":"AQIDBA==","provider":"direct_ml"})",
      R"({"op":"image_result","width":2,"height":1,"rgba_b64":"AQIDBA==","provider":"cpu"})",
      R"({"op":"image_result","width":1,"height":1,"rgba_b64":"AQI","provider":"cpu"})",
      R"({"op":"ok"})",
  });
  auto analysed = s->analyze_photo("h", image, {});
  ASSERT_FALSE(analysed);
  EXPECT_EQ(analysed.error().to_string(), "GPU pipeline error: Unexpected worker analyze reply");
  EXPECT_TRUE(s->holds_worker()) << "a reply of another kind keeps the worker";

  auto verified = s->verify_model_provider("m");
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, AiExecutionProvider::Cuda);
  EXPECT_EQ(s->query_status(false, "", 0, 0).active_provider, AiExecutionProvider::Cuda);
  EXPECT_EQ(s->verify_model("m").error().to_string(),
            "GPU pipeline error: Failed loading ONNX model m");

  // A mask shorter than the photo is refused before anything is sent (no reply is used up).
  EXPECT_EQ(s->inpaint_lama(image, std::vector<std::uint8_t>(1, 255), "m", "k").error().to_string(),
            "Invalid parameter: Inpaint mask size mismatch: expected 2 bytes (2 × 1), got 1");

  // The reply's size counts, not the request's.
  auto inpainted = s->inpaint_lama(image, mask, "m", "k");
  ASSERT_TRUE(inpainted) << inpainted.error().to_string();
  EXPECT_EQ(inpainted->width(), 1u);
  EXPECT_EQ(inpainted->data(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(s->query_status(false, "", 0, 0).active_provider, AiExecutionProvider::DirectMl);
  EXPECT_EQ(s->denoise_nafnet(image, 1.0F, 512, "m", "k").error().to_string(),
            "Invalid parameter: Buffer size mismatch: expected 8 bytes, got 4");
  EXPECT_EQ(s->denoise_nafnet(image, 1.0F, 512, "m", "k").error().to_string(),
            "GPU pipeline error: NAFNet decode error: Invalid padding");
  EXPECT_EQ(s->inpaint_lama(image, mask, "m", "k").error().to_string(),
            "GPU pipeline error: Unexpected LaMa worker reply");
  s.reset();
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace zavren::provider_onnx_local

namespace zavren::provider_onnx_local {
namespace {

// A worker that writes on and on without ending its line: the studio stops reading at the
// longest reply the request can have, instead of holding whatever arrives until the deadline.
TEST_F(ScriptedWorkerTest, ReplyFarLongerThanTheImageDropsTheWorker) {
  const ImageRgba8 image = ImageRgba8::from_raw(2, 1, std::vector<std::uint8_t>(8, 7)).value();
  auto s = scripted({
      R"({"op":"image_result","width":1,"height":1,"rgba_b64":")" + std::string(1 << 20, 'A') +
          R"(","provider":"cpu"})",
  });
  auto denoised = s->denoise_nafnet(image, 1.0F, 512, "m", "k");
  ASSERT_FALSE(denoised);
  EXPECT_EQ(denoised.error().to_string(),
            "GPU pipeline error: AI worker stdout read error: line too long");
  EXPECT_FALSE(s->holds_worker());
  EXPECT_TRUE(no_children_left()) << "the worker was killed and waited for";
}

}  // namespace
}  // namespace zavren::provider_onnx_local
