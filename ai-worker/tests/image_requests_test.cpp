// LaMa and NAFNet answered by the worker program over its pipes, through the studio's supervisor:
// the same pixels and the same failures as the in-process engine, on the stand-in models.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "worker_test_support.hpp"
#include "zavren/provider_onnx_local/image_models.hpp"
#include "zavren/provider_onnx_local/in_process_supervisor.hpp"
#include "zavren/provider_onnx_local/process_supervisor.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using namespace ai_worker::testing;

// The folder comes from a macro set by the build; SetUp looks for the file "stamp" in it before a
// test body may use a model.
const fs::path kModels = ZAVREN_STAND_IN_MODELS_DIR;

std::string model(const std::string& name) {
  return (kModels / (name + ".onnx")).string();
}

// A gradient with a varying alpha, so that a swapped channel or plane shows.
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h) {
  // Four bytes a pixel. The count is worked out in size_t so that a large width times height does
  // not wrap in 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // x stays below w, so this ramp ends at 254, not 255: in the last column of a 331-pixel row,
      // 330 * 255 / 331 gives 254.
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      // Alpha cycles through 200 to 249, so it is neither constant nor fully opaque and a lost or
      // forced alpha channel breaks the equality checks.
      p[3] = static_cast<std::uint8_t>(200 + x % 50);
    }
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

// One byte a pixel, 255 inside a block and 0 elsewhere. The bounds are integer divisions with the
// upper one left out: 331 × 217 marks columns 110 to 164 and rows 72 to 107.
std::vector<std::uint8_t> block_mask(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> mask(std::size_t{w} * h, 0);
  for (std::uint32_t y = h / 3; y < h / 2; ++y) {
    for (std::uint32_t x = w / 3; x < w / 2; ++x) mask[std::size_t{y} * w + x] = 255;
  }
  return mask;
}

// Pairs a supervisor that talks to the worker program with one that runs the engine here, so each
// test can compare their answers. GoogleTest builds a new fixture for each test, so no worker is
// shared between tests.
class ImageRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test body from running, so the bodies may use
    // remote_ without a null check.
    if (!OnnxEngine::init()) GTEST_SKIP() << "ONNX Runtime library not available";
    ASSERT_TRUE(fs::exists(kModels / "stamp")) << "stand-in models not written";
    ProcessSupervisorOptions options;
    options.locate = []() -> std::optional<fs::path> { return kWorkerExe; };
    // A run of the engine in this process would hide a worker that never answered.
    options.make_engine = [] {
      // With this engine refused, a successful result from remote_ can only have come from the
      // worker.
      return Result<std::unique_ptr<OnnxEngine>, EngineError>(
          Err(EngineError::Gpu("no engine in the studio's process here")));
    };
    remote_ = std::make_unique<ProcessSupervisor>(std::move(options));
  }

  std::unique_ptr<ProcessSupervisor> remote_;
  InProcessSupervisor local_;
};

TEST_F(ImageRequestsTest, WorkerFillsAndDenoisesLikeTheEngineInProcess) {
  const ImageRgba8 photo = gradient(331, 217);
  const std::vector<std::uint8_t> mask = block_mask(331, 217);
  for (const std::string name : {"lama", "lama_255"}) {
    auto remote = remote_->inpaint_lama(photo, mask, model(name), "key-" + name);
    ASSERT_TRUE(remote) << name << ": " << remote.error().to_string();
    ASSERT_TRUE(remote_->holds_worker()) << "the worker answered";
    auto local = local_.inpaint_lama(photo, mask, model(name), "key-" + name);
    ASSERT_TRUE(local) << local.error().to_string();
    EXPECT_EQ(*remote, *local) << name;
    // Equality alone would also pass if both sides handed the photo back untouched.
    EXPECT_NE(*remote, photo) << name << ": the hole was filled";
  }
  // Strength and the tile limit travel unchanged: 300 → tiles of 288 on a 331 × 217 photo.
  for (const float strength : {1.0f, 0.4f}) {
    auto remote = remote_->denoise_nafnet(photo, strength, 300, model("nafnet"), "key-nafnet");
    ASSERT_TRUE(remote) << remote.error().to_string();
    auto local = local_.denoise_nafnet(photo, strength, 300, model("nafnet"), "key-nafnet");
    ASSERT_TRUE(local) << local.error().to_string();
    EXPECT_EQ(*remote, *local) << strength;
    EXPECT_NE(*remote, photo);
  }
  // Nothing to do: the photo comes back as it was.
  auto weak = remote_->denoise_nafnet(photo, 0.005f, 512, model("garbage"), "k");
  // The same "garbage" file fails at strength 1 in the broken-model test, so success here shows
  // that a strength of 0.005 is settled without a usable model.
  ASSERT_TRUE(weak) << weak.error().to_string();
  EXPECT_EQ(*weak, photo);
  // Every mask byte is 18: not zero, yet too low to count as a hole, so the unusable model does no
  // harm here either.
  auto no_hole =
      remote_->inpaint_lama(photo, std::vector<std::uint8_t>(331 * 217, 18), model("garbage"), "k");
  ASSERT_TRUE(no_hole) << no_hole.error().to_string();
  EXPECT_EQ(*no_hole, photo);
}

TEST_F(ImageRequestsTest, WithoutAWorkerTheStudiosOwnEngineRunsThem) {
  ProcessSupervisorOptions options;
  // No program is found and make_engine keeps its default, unlike in the fixture, so the fallback
  // engine is free to run.
  options.locate = []() -> std::optional<fs::path> { return std::nullopt; };
  ProcessSupervisor fallback(std::move(options));
  const ImageRgba8 photo = gradient(120, 90);
  const std::vector<std::uint8_t> mask = block_mask(120, 90);
  auto filled = fallback.inpaint_lama(photo, mask, model("lama"), "key-lama");
  ASSERT_TRUE(filled) << filled.error().to_string();
  EXPECT_FALSE(fallback.holds_worker());
  EXPECT_EQ(*filled, *local_.inpaint_lama(photo, mask, model("lama"), "key-lama"));
  auto denoised = fallback.denoise_nafnet(photo, 1.0f, 512, model("nafnet"), "key-nafnet");
  ASSERT_TRUE(denoised) << denoised.error().to_string();
  EXPECT_EQ(*denoised, *local_.denoise_nafnet(photo, 1.0f, 512, model("nafnet"), "key-nafnet"));
}

TEST_F(ImageRequestsTest, BrokenModelsGiveTheEnginesErrorText) {
  const ImageRgba8 photo = gradient(300, 200);
  const std::vector<std::uint8_t> mask = block_mask(300, 200);
  struct Case {
    const char* name;
    bool lama;
  };
  // "no_outputs" and "garbage" go through both operations, since each has its own path to the
  // error; the two short models fit one operation each.
  const Case cases[] = {{"lama_short", true},    {"no_outputs", true},  {"garbage", true},
                        {"nafnet_short", false}, {"no_outputs", false}, {"garbage", false}};
  for (const Case& c : cases) {
    // Takes the common base class, so both supervisors get exactly the same arguments.
    const auto run = [&](WorkerSupervisor& s) {
      return c.lama
                 ? s.inpaint_lama(photo, mask, model(c.name), std::string("key-") + c.name)
                 : s.denoise_nafnet(photo, 1.0f, 512, model(c.name), std::string("key-") + c.name);
    };
    auto remote = run(*remote_);
    auto local = run(local_);
    ASSERT_FALSE(remote) << c.name;
    ASSERT_FALSE(local) << c.name;
    // The worker's reply carries the engine's display text, which the studio's error wraps.
    EXPECT_EQ(remote.error().text(), local.error().to_string()) << c.name;
    // The worker turns an engine error into an error reply and reads on, so the process outlives
    // each case and serves the next.
    EXPECT_TRUE(remote_->holds_worker()) << c.name << ": a failed model leaves the worker serving";
  }
  // Repeats the first case with the same model and key after the other failures. The literal text
  // pins what the loop only compared between the two sides, and shows the "GPU pipeline error: "
  // prefix already inside text().
  auto short_lama = remote_->inpaint_lama(photo, mask, model("lama_short"), "key-lama_short");
  ASSERT_FALSE(short_lama);
  EXPECT_EQ(short_lama.error().text(), "GPU pipeline error: Unexpected LaMa output length: 786431");
}

}  // namespace
}  // namespace zavren::provider_onnx_local
