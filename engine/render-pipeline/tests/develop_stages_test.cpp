// The develop's stages of the render: which run for which settings and in what order, the groups
// the diagnostics report shows, the buffers they take and hand back, and the GPU stages with a
// device that answers, fails or sits behind a poisoned dispatch lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stages.hpp"
#include "zavren/analysis/mask_pack.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/render_pipeline/schedule.hpp"
#include "zavren/retouch_brushes/retouch_brushes.hpp"
#include "zavren/skin_freq_sep/freq_sep.hpp"
#include "zavren/support/pixel_buffers.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::render_pipeline {
namespace {

using analysis::AiVisionMaskPack;
using contracts::PreviewAdjustments;
using gpu_core::GpuDevelopEngine;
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

// The develop alone (the loupe's purpose: no AI stage, look or document extra).
class DevelopStagesTest : public ::testing::Test {
 protected:
  DevelopStagesTest() { engines.gpu = &engine; }
  Result<RenderedPicture, contracts::EngineError> develop(
      const ImageRgba8& src, const PreviewAdjustments& a,
      const AiVisionMaskPack* analysis = nullptr) {
    RenderRequest request = RenderRequest::of(Purpose::Loupe, borrowed(src), a);
    request.analysis = analysis;
    return render(request, engines);
  }
  // The ids of the develop's stages that ran (the stages with a group).
  static std::vector<std::string_view> develop_stages_run(const RenderedPicture& r) {
    std::vector<std::string_view> ids;
    for (std::string_view id : r.stages_run) {
      for (const StageRow& row : Stages::rows()) {
        if (row.id == id && row.group != nullptr) ids.push_back(id);
      }
    }
    return ids;
  }

  GpuDevelopEngine engine{GpuEngineInfo{}};
  RenderEngines engines;
};

TEST_F(DevelopStagesTest, NeutralSettingsRunOnlyTheGlobalDevelop) {
  const ImageRgba8 src = photo(40, 30);
  auto out = develop(src, PreviewAdjustments{});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stages_run, std::vector<std::string_view>{"global_develop"});
  EXPECT_EQ(out->image, preview_tone::develop_image_cpu(src, PreviewAdjustments{}).value());
  EXPECT_FALSE(out->executed_on_gpu);
  EXPECT_EQ(out->tiles_dispatched, 1u);
  EXPECT_GE(out->render_ms, 0.0);
}

TEST_F(DevelopStagesTest, StagesRunInOrder) {
  const PreviewAdjustments a = every_stage();
  ASSERT_TRUE(a.manual_masks.is_active());
  auto out = develop(photo(50, 40), a);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(
      develop_stages_run(*out),
      (std::vector<std::string_view>{"optics_profile", "optics_crop", "edge_expand", "heal_clone",
                                     "liquify", "denoise", "global_develop", "freq_sep", "skin_lab",
                                     "portrait", "scene", "dodge_burn", "masks"}));
  // The crop ran before the canvas grew.
  const denoise_expand::ExpandMargins m =
      denoise_expand::expand_margins(a.sanitized().edge_expand.clamped(), 45, 40);
  EXPECT_EQ(out->image.width(), 45u + m.left + m.right);
}

// The diagnostics report shows the develop stage graph's schedule: the develop's stages run in the
// groups, and the groups in the order, that it lists.
TEST_F(DevelopStagesTest, StagesRunInTheOrderOfTheScheduledStageGroups) {
  auto out = develop(photo(50, 40), every_stage());
  ASSERT_TRUE(out);
  std::vector<std::string> groups_run;
  for (std::string_view id : develop_stages_run(*out)) {
    for (const StageRow& row : Stages::rows()) {
      if (row.id != id) continue;
      const std::string group(row.group->id);
      if (groups_run.empty() || groups_run.back() != group) groups_run.push_back(group);
    }
  }
  auto schedule = RenderGraph::develop_chain().schedule();
  ASSERT_TRUE(schedule);
  // The decode and the display conversion lie outside the render.
  std::vector<std::string> expected;
  for (const std::string& id : *schedule) {
    if (id != "stage1_raw_decode" && id != "stage2_monitor_icc_out") expected.push_back(id);
  }
  EXPECT_EQ(groups_run, expected);
  const RenderNode* develop_node = RenderGraph::develop_chain().find("stage2_tiled_gpu_develop");
  ASSERT_NE(develop_node, nullptr);
  EXPECT_EQ(develop_node->tool, "preview_tone");
}

// A stage's picture is what its kernel makes of the stage before's.
TEST_F(DevelopStagesTest, AStagesPictureIsItsKernelsResult) {
  const ImageRgba8 img = tool_common::testing::noisy_skin_image(64, 48);
  PreviewAdjustments a;
  contracts::DodgeBurnStroke stroke;
  stroke.points = {{0.5f, 0.5f}};
  a.dodge_burn.strokes = {stroke};
  PreviewAdjustments without = a;
  without.dodge_burn.enabled = false;
  const auto with = develop(img, a);
  const auto plain = develop(img, without);
  ASSERT_TRUE(with && plain);
  EXPECT_NE(with->image, plain->image);
  EXPECT_EQ(with->image, retouch_brushes::apply_dodge_burn(plain->image, a.dodge_burn).value());
}

// The first stage that fails ends the render with its error; no later stage runs.
TEST_F(DevelopStagesTest, FirstFailingStageEndsTheRender) {
  static int later_runs = 0;
  later_runs = 0;
  const ScopedExtraStage failing("failing", [](const RenderRequest&, contracts::Rgba8View) {
    return Result<void, contracts::EngineError>(
        Err(contracts::EngineError::ToolIsolatedFailure("failing", "kernel failed")));
  });
  const ScopedExtraStage later("later", [](const RenderRequest&, contracts::Rgba8View) {
    ++later_runs;
    return Result<void, contracts::EngineError>();
  });
  auto out = develop(photo(50, 40), every_stage());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "Tool 'failing' isolated failure: kernel failed");
  EXPECT_EQ(later_runs, 0);
}

TEST_F(DevelopStagesTest, PostureAndLiquifyDecisions) {
  AiVisionMaskPack matte;
  matte.matte_w = 4;
  matte.matte_h = 4;
  matte.subject_matte.assign(16, 255);
  AiVisionMaskPack no_matte;

  struct Case {
    const char* what;
    bool strokes, freeze, posture_active, bg_repair;
    const AiVisionMaskPack* vision;
    std::vector<std::string_view> stages;
  };
  const Case cases[] = {
      {"repair with matte, posture sliders at 0",
       true,
       false,
       false,
       true,
       &matte,
       {"posture_repair"}},
      {"repair then freeze overlay",
       true,
       true,
       false,
       true,
       &matte,
       {"posture_repair", "freeze_overlay"}},
      {"no matte: plain liquify", true, false, false, true, &no_matte, {"liquify"}},
      {"no pack: plain liquify", true, false, false, true, nullptr, {"liquify"}},
      {"repair off: plain liquify", true, false, false, false, &matte, {"liquify"}},
      {"posture active without repair", true, true, true, false, &matte, {"posture"}},
      {"posture active, no pack", false, false, true, true, nullptr, {"posture"}},
      {"freeze overlay only", false, true, false, true, &matte, {"liquify"}},
      {"nothing", false, false, false, true, &matte, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
    auto out = develop(photo(20, 20), a, c.vision);
    ASSERT_TRUE(out) << out.error().to_string();
    std::vector<std::string_view> stages = develop_stages_run(*out);
    stages.erase(std::remove(stages.begin(), stages.end(), "global_develop"), stages.end());
    EXPECT_EQ(stages, c.stages);
  }
}

TEST_F(DevelopStagesTest, InputsAreNotChanged) {
  const ImageRgba8 src = photo(30, 20);
  const ImageRgba8 src_copy = src;
  const PreviewAdjustments a = every_stage();
  const PreviewAdjustments a_copy = a;
  ASSERT_TRUE(develop(src, a));
  EXPECT_EQ(src, src_copy);
  EXPECT_EQ(a, a_copy);
}

// The global develop writes every byte of its output: a reused buffer full of old bytes gives the
// same picture as a new one. A render hands its replaced intermediate pictures back for reuse.
TEST_F(DevelopStagesTest, ReusedBuffersGiveTheSamePicture) {
  const ImageRgba8 src = photo(1100, 1000);  // above the pool's smallest buffer
  PreviewAdjustments a;
  a.exposure = 0.4f;
  a.vignette = -20;
  support::release_pixel_buffers();
  auto fresh = develop(src, a);
  ASSERT_TRUE(fresh);
  std::vector<std::uint8_t> dirty(src.data().size(), 0xAB);
  const std::uint8_t* where = dirty.data();
  support::recycle_pixel_bytes(std::move(dirty));
  auto reused = develop(src, a);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->image.data().data(), where);
  EXPECT_EQ(reused->image, fresh->image);
  // Crop first, then the global develop in place on the render's own picture; the crop's input
  // was the caller's, so nothing is handed back.
  a.optics.crop_w = 0.9f;
  a.clarity = 30;  // a neighbourhood step, the one that reads rows a band may already have written
  auto cropped = develop(src, a);
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->image, preview_tone::develop_image_cpu(src, a).value());
  EXPECT_EQ(support::pooled_pixel_bytes(), 0u);
  // In place gives what a separate output gives: the cropped picture, borrowed, develops into a
  // buffer of its own.
  const ImageRgba8 cut = preview_tone::apply_optics_crop(src, a.optics).value();
  PreviewAdjustments uncropped = a;
  uncropped.optics = {};
  auto separate = develop(cut, uncropped);
  ASSERT_TRUE(separate);
  EXPECT_EQ(separate->image, cropped->image);
  support::release_pixel_buffers();
}

// ---- the GPU stages -----------------------------------------------------------------------------

// A device that answers with its input and one marker byte, or fails.
class FakeDevice : public GpuDevice {
 public:
  bool fail_develop = false;
  bool fail_freq_sep = false;
  std::uint64_t develop_tiles_count = 6;
  std::uint64_t freq_sep_tiles_count = 9;
  std::uint32_t seen_tile_size = 0;

  Result<std::uint64_t, EngineError> develop_tiles(contracts::ConstRgba8View src,
                                                   const develop_params::GlobalDevelop&,
                                                   std::uint32_t tile_size,
                                                   contracts::Rgba8View dst) override {
    seen_tile_size = tile_size;
    if (fail_develop) return Err(EngineError::Gpu("GPU buffer map failed: lost on tile 3"));
    copy(src, dst);
    dst.at(0, 0)[1] = 42;
    return develop_tiles_count;
  }
  Result<std::uint64_t, EngineError> freq_sep(contracts::ConstRgba8View src,
                                              const contracts::FreqSeparationSettings&,
                                              std::uint32_t, contracts::Rgba8View dst) override {
    if (fail_freq_sep) return Err(EngineError::Gpu("GPU FS map channel failed: closed"));
    copy(src, dst);
    dst.at(0, 0)[2] = 7;
    return freq_sep_tiles_count;
  }

 private:
  static void copy(contracts::ConstRgba8View src, contracts::Rgba8View dst) {
    for (std::uint32_t y = 0; y < src.height(); ++y) {
      std::copy(src.row(y).begin(), src.row(y).end(), dst.row(y).begin());
    }
  }
};

class GpuStagesTest : public ::testing::Test {
 protected:
  GpuStagesTest() : engine(GpuEngineInfo{}, std::make_unique<FakeDevice>()) {
    fake = static_cast<FakeDevice*>(engine.device());
    engines.gpu = &engine;
  }
  Result<RenderedPicture, contracts::EngineError> develop(const ImageRgba8& src,
                                                          const PreviewAdjustments& a,
                                                          std::uint32_t tile_size = 0,
                                                          Purpose purpose = Purpose::Loupe) {
    RenderRequest request = RenderRequest::of(purpose, borrowed(src), a);
    request.tile_size = tile_size;
    return render(request, engines);
  }
  // The CPU develop of `a`, then the CPU guided filter.
  static ImageRgba8 cpu_develop_then_filter(const ImageRgba8& src, const PreviewAdjustments& a) {
    const ImageRgba8 developed = preview_tone::develop_image_cpu(src, a).value();
    return skin_freq_sep::apply_freq_sep_skin(developed, a.sanitized().freq_sep).value();
  }

  GpuDevelopEngine engine;
  FakeDevice* fake = nullptr;
  RenderEngines engines;
};

TEST_F(GpuStagesTest, DeviceResultsTilesAndTileSize) {
  const ImageRgba8 src = photo(30, 20);
  for (std::uint32_t tile : {1u, 63u, 64u}) {
    auto out = develop(src, PreviewAdjustments{}, tile);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->executed_on_gpu);
    EXPECT_EQ(out->tiles_dispatched, 6u);
    EXPECT_EQ(out->image.data()[1], 42);
    EXPECT_EQ(fake->seen_tile_size, 64u) << "a tile side below 64 counts as 64";
  }
  // Without a tile size: the default, and for previews and exports what the memory allows (the
  // fake reports none: the default too).
  for (Purpose purpose : {Purpose::Loupe, Purpose::Preview, Purpose::Export}) {
    ASSERT_TRUE(develop(src, PreviewAdjustments{}, 0, purpose));
    EXPECT_EQ(fake->seen_tile_size, kDefaultTileSize) << purpose_name(purpose);
  }
  // Thumbnails never reach the device.
  fake->seen_tile_size = 0;
  auto thumbnail = develop(src, PreviewAdjustments{}, 0, Purpose::Thumbnail);
  ASSERT_TRUE(thumbnail);
  EXPECT_FALSE(thumbnail->executed_on_gpu);
  EXPECT_EQ(fake->seen_tile_size, 0u);
  // The frequency-separation pass raises the count to its own when larger.
  PreviewAdjustments fs;
  fs.freq_sep.enabled = true;
  fs.freq_sep.texture_detail = -20;
  auto out = develop(src, fs);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->tiles_dispatched, 9u);
  EXPECT_EQ(out->image.data()[2], 7);
}

TEST_F(GpuStagesTest, FailuresFallBackToTheCpu) {
  fake->fail_develop = true;
  fake->fail_freq_sep = true;
  const ImageRgba8 src = photo(30, 20);
  PreviewAdjustments a;
  a.contrast = 20;
  auto out = develop(src, a);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->executed_on_gpu);
  EXPECT_EQ(out->tiles_dispatched, 1u);
  EXPECT_EQ(out->image, preview_tone::develop_image_cpu(src, a).value());  // no mixture

  a.freq_sep.enabled = true;
  a.freq_sep.low_smooth = 50;
  out = develop(src, a);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->image, cpu_develop_then_filter(src, a));
}

TEST_F(GpuStagesTest, PoisonedDispatchLockFallsBackToTheCpu) {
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
    auto out = develop(src, a);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_FALSE(out->executed_on_gpu);
    EXPECT_EQ(out->tiles_dispatched, 1u);
    EXPECT_EQ(fake->seen_tile_size, 0u);
    EXPECT_EQ(out->image, cpu_develop_then_filter(src, a));
  }
}

}  // namespace
}  // namespace zavren::render_pipeline
