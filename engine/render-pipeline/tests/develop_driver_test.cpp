#include "zavren/render_pipeline/develop_driver.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/render_pipeline/schedule.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::render_pipeline {
namespace {

using analysis::AiVisionMaskPack;
using contracts::PreviewAdjustments;
using gpu_core::GpuDevice;
using gpu_core::GpuEngineInfo;

ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      px.insert(px.end(),
                {static_cast<std::uint8_t>(x * 9), static_cast<std::uint8_t>(y * 5),
                 static_cast<std::uint8_t>((x ^ y) * 3), static_cast<std::uint8_t>(100 + x)});
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// The kernels record their calls; each returns its input with one marker byte changed, so a
// stage that ran is visible in the result.
std::vector<std::string> g_calls;
std::string g_fail_in;

ImageResult mark(const ImageRgba8& img, const std::string& name) {
  g_calls.push_back(name);
  if (name == g_fail_in) return Err(EngineError::ToolIsolatedFailure(name, "kernel failed"));
  ImageRgba8 out = img;
  out.pixels()[0] = static_cast<std::uint8_t>(out.pixels()[0] + 1);
  return out;
}

DevelopKernels recording_kernels() {
  DevelopKernels k;
  k.apply_optics_profile = [](const ImageRgba8& i, const contracts::OpticsProfileSettings&,
                              const raw_io::PhotoMetadata*) { return mark(i, "profile"); };
  k.expand_edges = [](const ImageRgba8& i, const contracts::EdgeExpandSettings&) {
    return mark(i, "expand");
  };
  k.apply_heal_clone = [](const ImageRgba8& i, const contracts::HealCloneState&) {
    return mark(i, "heal");
  };
  k.posture_clothes_pass = [](const ImageRgba8& i, const contracts::AiPostureClothesSettings&,
                              const contracts::ManualLiquifyState* l, const AiVisionMaskPack*) {
    return mark(i, l != nullptr ? "posture+liquify" : "posture");
  };
  k.apply_liquify = [](const ImageRgba8& i, const contracts::ManualLiquifyState& l) {
    return mark(i, l.strokes.empty() ? "freeze-overlay" : "liquify");
  };
  k.denoise_luma_chroma = [](const ImageRgba8& i, const contracts::DenoiseSettings&) {
    return mark(i, "denoise");
  };
  k.apply_freq_sep_skin = [](const ImageRgba8& i, const contracts::FreqSeparationSettings&) {
    return mark(i, "freq-sep-cpu");
  };
  k.apply_skin_lab = [](const ImageRgba8& i, const contracts::SkinLabSettings&) {
    return mark(i, "skin-lab");
  };
  k.portrait_retouch_pass = [](const ImageRgba8& i, const PreviewAdjustments&,
                               const AiVisionMaskPack*,
                               const ImageRgba8*) { return mark(i, "portrait"); };
  k.scene_rescue_pass = [](const ImageRgba8& i, const contracts::AiSceneSettings&,
                           const AiVisionMaskPack*) { return mark(i, "scene"); };
  k.apply_dodge_burn = [](const ImageRgba8& i, const contracts::DodgeBurnState&) {
    return mark(i, "dodge-burn");
  };
  k.apply_manual_masks = [](const ImageRgba8& i, const contracts::ManualMasksState&) {
    return mark(i, "masks");
  };
  return k;
}

PreviewAdjustments every_stage() {
  PreviewAdjustments a;
  a.exposure = 0.3f;
  a.optics_profile.enabled = true;
  a.optics_profile.defringe_purple = 20;
  a.optics.crop_w = 0.9f;
  a.edge_expand.enabled = true;
  a.edge_expand.left_pct = 5;
  a.heal_clone.enabled = true;
  a.heal_clone.spots.resize(1);
  a.manual_liquify.enabled = true;
  a.manual_liquify.strokes.resize(1);
  a.denoise.enabled = true;
  a.denoise.luminance = 30;
  a.freq_sep.enabled = true;
  a.freq_sep.low_smooth = 40;
  a.skin_lab.enabled = true;
  a.skin_lab.redness_reduce = 30;
  a.ai_portrait.enabled = true;
  a.ai_portrait.skin_smooth = 40;
  a.ai_scene.enabled = true;
  a.ai_scene.bokeh_strength = 30;
  a.dodge_burn.enabled = true;
  a.dodge_burn.strokes.resize(1);
  a.manual_masks.masks.resize(1);
  a.manual_masks.masks[0].adjustments.exposure = 1;
  return a;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_fail_in.clear();
  }
  GpuDevelopEngine engine{GpuEngineInfo{}};
  DevelopKernels kernels;
};

TEST_F(DriverTest, NeutralSettingsRunOnlyTheGlobalDevelop) {
  kernels = recording_kernels();
  const ImageRgba8 src = photo(40, 30);
  auto out = develop_image_basic(engine, kernels, src, PreviewAdjustments{});
  ASSERT_TRUE(out);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(out->image, preview_tone::develop_image_cpu(src, PreviewAdjustments{}).value());
  EXPECT_FALSE(out->executed_on_gpu);
  EXPECT_EQ(out->tiles_dispatched, 1u);
  EXPECT_GE(out->render_ms, 0.0);
}

TEST_F(DriverTest, StagesRunInOrder) {
  kernels = recording_kernels();
  const PreviewAdjustments a = every_stage();
  ASSERT_TRUE(a.manual_masks.is_active());
  auto out = develop_image(engine, kernels, photo(50, 40), a, nullptr, nullptr);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"profile", "expand", "heal", "liquify", "denoise",
                                               "freq-sep-cpu", "skin-lab", "portrait", "scene",
                                               "dodge-burn", "masks"}));
  EXPECT_EQ(out->image.width(), 45u);  // the crop ran before the kernels
}

// The diagnostics report shows the develop stage graph's schedule: the driver's kernels run in the
// groups, and the groups in the order, that it lists.
TEST_F(DriverTest, KernelsRunInTheOrderOfTheScheduledStageGroups) {
  kernels = recording_kernels();
  ASSERT_TRUE(develop_image(engine, kernels, photo(50, 40), every_stage(), nullptr, nullptr));
  const std::map<std::string, std::string> group_of = {
      {"profile", "stage2_optics_crop"},
      {"expand", "stage3_expand_heal_liquify"},
      {"heal", "stage3_expand_heal_liquify"},
      {"liquify", "stage3_expand_heal_liquify"},
      {"denoise", "stage3_wavelet_denoise"},
      {"freq-sep-cpu", "stage3_gpu_freq_sep_skin_lab"},
      {"skin-lab", "stage3_gpu_freq_sep_skin_lab"},
      {"portrait", "stage3_gpu_freq_sep_skin_lab"},
      {"scene", "stage3_gpu_freq_sep_skin_lab"},
      {"dodge-burn", "stage3_dodge_burn_masks"},
      {"masks", "stage3_dodge_burn_masks"},
  };
  std::vector<std::string> groups_run;
  for (const std::string& call : g_calls) {
    const std::string& group = group_of.at(call);
    if (groups_run.empty() || groups_run.back() != group) groups_run.push_back(group);
  }
  auto schedule = RenderGraph::develop_chain().schedule();
  ASSERT_TRUE(schedule);
  // Every group but the global develop has a kernel here; the decode and the display conversion
  // lie outside the driver.
  std::vector<std::string> expected;
  for (const std::string& id : *schedule) {
    if (id != "stage1_raw_decode" && id != "stage2_tiled_gpu_develop" &&
        id != "stage2_monitor_icc_out") {
      expected.push_back(id);
    }
  }
  EXPECT_EQ(groups_run, expected);
}

TEST_F(DriverTest, MissingKernelsSkipTheirStages) {
  const ImageRgba8 src = photo(50, 40);
  PreviewAdjustments a = every_stage();
  auto out = develop_image(engine, kernels, src, a, nullptr, nullptr);
  ASSERT_TRUE(out);
  // Only geometry and the global develop ran.
  EXPECT_EQ(out->image, preview_tone::develop_image_cpu(src, a).value());
}

TEST_F(DriverTest, FirstFailingStageEndsTheDevelop) {
  kernels = recording_kernels();
  g_fail_in = "denoise";
  auto out = develop_image(engine, kernels, photo(50, 40), every_stage(), nullptr, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "Tool 'denoise' isolated failure: kernel failed");
  EXPECT_EQ(g_calls.back(), "denoise");
}

TEST_F(DriverTest, PostureAndLiquifyDecisions) {
  kernels = recording_kernels();
  AiVisionMaskPack matte;
  matte.matte_w = 4;
  matte.matte_h = 4;
  matte.subject_matte.assign(16, 255);
  AiVisionMaskPack no_matte;

  struct Case {
    const char* what;
    bool strokes, freeze, posture_active, bg_repair;
    const AiVisionMaskPack* vision;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"repair with matte, posture sliders at 0",
       true,
       false,
       false,
       true,
       &matte,
       {"posture+liquify"}},
      {"repair then freeze overlay",
       true,
       true,
       false,
       true,
       &matte,
       {"posture+liquify", "freeze-overlay"}},
      {"no matte: plain liquify", true, false, false, true, &no_matte, {"liquify"}},
      {"no pack: plain liquify", true, false, false, true, nullptr, {"liquify"}},
      {"repair off: plain liquify", true, false, false, false, &matte, {"liquify"}},
      {"posture active without repair", true, true, true, false, &matte, {"posture"}},
      {"posture active, no pack", false, false, true, true, nullptr, {"posture"}},
      {"freeze overlay only", false, true, false, true, &matte, {"freeze-overlay"}},
      {"nothing", false, false, false, true, &matte, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    PreviewAdjustments a;
    a.manual_liquify.enabled = true;
    if (c.strokes) a.manual_liquify.strokes.resize(1);
    a.manual_liquify.show_freeze_overlay = c.freeze;
    if (c.freeze) a.manual_liquify.freeze_strokes.resize(1);
    a.ai_posture_clothes.bg_repair_enabled = c.bg_repair;
    if (c.posture_active) {
      a.ai_posture_clothes.enabled = true;
      a.ai_posture_clothes.dewrinkle_clothes = 40;
      ASSERT_TRUE(a.ai_posture_clothes.is_active());
    }
    ASSERT_TRUE(develop_image(engine, kernels, photo(20, 20), a, c.vision, nullptr));
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST_F(DriverTest, InputsAreNotChanged) {
  kernels = recording_kernels();
  const ImageRgba8 src = photo(30, 20);
  const ImageRgba8 src_copy = src;
  const PreviewAdjustments a = every_stage();
  const PreviewAdjustments a_copy = a;
  ASSERT_TRUE(develop_image(engine, kernels, src, a, nullptr, nullptr));
  EXPECT_EQ(src, src_copy);
  EXPECT_EQ(a, a_copy);
}

// The global develop writes every byte of its output: a reused buffer full of old bytes gives the
// same picture as a new one. A develop hands its replaced intermediate images back for reuse.
TEST_F(DriverTest, ReusedBuffersGiveTheSamePicture) {
  const ImageRgba8 src = photo(1100, 1000);  // above the pool's smallest buffer
  PreviewAdjustments a;
  a.exposure = 0.4f;
  a.vignette = -20;
  support::release_pixel_buffers();
  auto fresh = develop_image_basic(engine, kernels, src, a);
  ASSERT_TRUE(fresh);
  std::vector<std::uint8_t> dirty(src.data().size(), 0xAB);
  const std::uint8_t* where = dirty.data();
  support::recycle_pixel_bytes(std::move(dirty));
  auto reused = develop_image_basic(engine, kernels, src, a);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->image.data().data(), where);
  EXPECT_EQ(reused->image, fresh->image);
  // Crop first, then the global develop in place on the develop's own image; the crop's input was
  // the caller's, so nothing is handed back.
  a.optics.crop_w = 0.9f;
  a.clarity = 30;  // a neighbourhood step, the one that reads rows a band may already have written
  auto cropped = develop_image_basic(engine, kernels, src, a);
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->image, preview_tone::develop_image_cpu(src, a).value());
  EXPECT_EQ(support::pooled_pixel_bytes(), 0u);
  // In place gives what a separate output gives: the cropped picture, borrowed, develops into a
  // buffer of its own.
  const ImageRgba8 cut = preview_tone::apply_optics_crop(src, a.optics).value();
  PreviewAdjustments uncropped = a;
  uncropped.optics = {};
  auto separate = develop_image_basic(engine, kernels, cut, uncropped);
  ASSERT_TRUE(separate);
  EXPECT_EQ(separate->image, cropped->image);
  support::release_pixel_buffers();
}

// A device that answers with a fixed result or fails.
class FakeDevice : public GpuDevice {
 public:
  bool fail_develop = false;
  bool fail_freq_sep = false;
  std::uint64_t develop_tiles_count = 6;
  std::uint64_t freq_sep_tiles_count = 9;
  std::uint32_t seen_tile_size = 0;

  Result<Pass, EngineError> develop_tiles(const ImageRgba8& image, const PreviewAdjustments&,
                                          std::uint32_t tile_size) override {
    seen_tile_size = tile_size;
    if (fail_develop) return Err(EngineError::Gpu("GPU buffer map failed: lost on tile 3"));
    ImageRgba8 out = image;
    out.pixels()[1] = 42;
    return Pass{std::move(out), develop_tiles_count};
  }
  Result<Pass, EngineError> freq_sep(const ImageRgba8& image,
                                     const contracts::FreqSeparationSettings&,
                                     std::uint32_t) override {
    if (fail_freq_sep) return Err(EngineError::Gpu("GPU FS map channel failed: closed"));
    ImageRgba8 out = image;
    out.pixels()[2] = 7;
    return Pass{std::move(out), freq_sep_tiles_count};
  }
};

TEST(DriverGpuPath, DeviceResultsTilesAndTileSizeFloor) {
  auto device = std::make_unique<FakeDevice>();
  FakeDevice* fake = device.get();
  GpuDevelopEngine engine(GpuEngineInfo{}, std::move(device));
  DevelopKernels kernels;
  const ImageRgba8 src = photo(30, 20);
  for (std::uint32_t tile : {0u, 1u, 64u}) {
    auto out = develop_image_with_analysis(engine, kernels, src, PreviewAdjustments{}, tile,
                                           nullptr, nullptr, nullptr);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->executed_on_gpu);
    EXPECT_EQ(out->tiles_dispatched, 6u);
    EXPECT_EQ(out->image.data()[1], 42);
    EXPECT_EQ(fake->seen_tile_size, 64u);
  }
  // The frequency-separation pass raises the count to its own when larger.
  PreviewAdjustments fs;
  fs.freq_sep.enabled = true;
  fs.freq_sep.texture_detail = -20;
  auto out = develop_image_basic(engine, kernels, src, fs);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->tiles_dispatched, 9u);
  EXPECT_EQ(out->image.data()[2], 7);
}

TEST(DriverGpuPath, FailuresFallBackToTheCpu) {
  auto device = std::make_unique<FakeDevice>();
  device->fail_develop = true;
  device->fail_freq_sep = true;
  GpuDevelopEngine engine(GpuEngineInfo{}, std::move(device));
  DevelopKernels kernels;
  kernels.apply_freq_sep_skin = [](const ImageRgba8& i, const contracts::FreqSeparationSettings&) {
    return mark(i, "freq-sep-cpu");
  };
  g_calls.clear();
  const ImageRgba8 src = photo(30, 20);
  PreviewAdjustments a;
  a.contrast = 20;
  auto out = develop_image_basic(engine, kernels, src, a);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->executed_on_gpu);
  EXPECT_EQ(out->tiles_dispatched, 1u);
  EXPECT_EQ(out->image, preview_tone::develop_image_cpu(src, a).value());  // no mixture

  a.freq_sep.enabled = true;
  a.freq_sep.low_smooth = 50;
  ASSERT_TRUE(develop_image_basic(engine, kernels, src, a));
  EXPECT_EQ(g_calls, std::vector<std::string>{"freq-sep-cpu"});
}

TEST(DriverGpuPath, PoisonedDispatchLockFallsBackToTheCpu) {
  auto device = std::make_unique<FakeDevice>();
  GpuDevelopEngine engine(GpuEngineInfo{}, std::move(device));
  DevelopKernels kernels;
  kernels.apply_freq_sep_skin = [](const ImageRgba8& i, const contracts::FreqSeparationSettings&) {
    return mark(i, "freq-sep-cpu");
  };
  try {
    auto guard = engine.dispatch_lock().lock();
    throw std::runtime_error("device lost while dispatching");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(engine.dispatch_lock().is_poisoned());
  const ImageRgba8 src = photo(8, 8);
  PreviewAdjustments a;
  a.freq_sep.enabled = true;
  a.freq_sep.low_smooth = 50;
  // Every later develop, not only the next one, runs on the CPU paths.
  for (int attempt = 0; attempt < 2; ++attempt) {
    g_calls.clear();
    auto out = develop_image_basic(engine, kernels, src, a);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_FALSE(out->executed_on_gpu);
    EXPECT_EQ(out->tiles_dispatched, 1u);
    EXPECT_EQ(g_calls, std::vector<std::string>{"freq-sep-cpu"});
    ImageRgba8 expected = preview_tone::develop_image_cpu(src, a).value();
    expected.pixels()[0] = static_cast<std::uint8_t>(expected.pixels()[0] + 1);
    EXPECT_EQ(out->image, expected);
  }
}

}  // namespace
}  // namespace zavren::render_pipeline
