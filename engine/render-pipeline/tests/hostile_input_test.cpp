// Every retouch stage on inputs an outsider could hand it: images without pixels, of one pixel
// or one row or column, settings holding NaN and infinities, and analysis results whose planes,
// boxes and points disagree with the image.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/manual_liquify/liquify.hpp"
#include "zavren/manual_masks/manual_masks.hpp"
#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/portrait_ai/portrait_pass.hpp"
#include "zavren/posture_clothes_ai/posture_sculpt.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/retouch_brushes/retouch_brushes.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/scene_rescue_ai/scene_rescue.hpp"
#include "zavren/scene_rescue_ai/super_res.hpp"
#include "zavren/skin_freq_sep/freq_sep.hpp"
#include "zavren/skin_lab_newborn/skin_lab.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/thread_arena.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::render_pipeline {
namespace {

using analysis::AiVisionMaskPack;
using contracts::ImageRgba8;
using tool_common::ImageResult;
using tool_common::VectorPath;
using namespace tool_common::testing;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Settings of every section with everything switched on; `v` is put into the amounts.
contracts::PreviewAdjustments everything(float v, float pos) {
  // The amounts are stored as given, with no call to sanitized(), and the tests below hand them
  // straight to the kernels. Each kernel therefore has to cope with NaN, infinities and huge
  // values by itself.
  contracts::PreviewAdjustments a;
  // Brace lists like this one fill the fields in declaration order, so reordering the struct's
  // fields silently changes which of them gets which value.
  a.edge_expand = {true, v, v, v, v, v};
  contracts::HealSpot spot;
  spot.target_x = pos;
  spot.target_y = pos;
  spot.source_x = pos;
  // Mirrored, so that the source lies apart from the target: pos 0.3 gives 0.7 and pos 0 gives 1.
  // An infinite pos turns into the opposite infinity, and NaN stays NaN.
  spot.source_y = 1.0f - pos;
  spot.radius = v;
  spot.feather = v;
  spot.opacity = v;
  // The second spot keeps its default values, so one list mixes a spot under test with an ordinary
  // one.
  a.heal_clone.spots = {spot, contracts::HealSpot{}};
  contracts::LiquifyStroke push;
  // The middle point is finite whatever pos is, so with a NaN pos the stroke runs from a point
  // that is not a number to a real one and back.
  push.points = {{pos, pos}, {0.5f, 0.5f}, {pos, 0.2f}};
  push.radius = v;
  push.strength = v;
  contracts::LiquifyStroke bloat = push;
  bloat.mode = contracts::LiquifyToolMode::Bloat;
  contracts::FreezeStroke freeze;
  freeze.points = {{pos, pos}};
  freeze.radius = v;
  a.manual_liquify.strokes = {push, bloat};
  a.manual_liquify.freeze_strokes = {freeze};
  a.manual_liquify.show_freeze_overlay = true;
  a.denoise = {true, v, v, v, v};
  a.freq_sep = {true, v, v, v, v, true};
  a.skin_lab = {true, v, v, v, v, v, v};
  a.ai_portrait.enabled = true;
  a.ai_portrait.blemish_remove = v;
  a.ai_portrait.skin_smooth = v;
  a.ai_portrait.auto_dodge_burn = v;
  a.ai_portrait.unify_face_neck = v;
  a.ai_portrait.eye_catchlights = v;
  a.ai_portrait.teeth_whiten = v;
  a.ai_portrait.flyaway_hair_reduce = v;
  a.ai_portrait.glasses_glare_remove = v;
  a.ai_posture_clothes.enabled = true;
  a.ai_posture_clothes.level_shoulders = v;
  a.ai_posture_clothes.straighten_head = v;
  a.ai_posture_clothes.waist_sculpt = v;
  a.ai_posture_clothes.arms_sculpt = v;
  a.ai_posture_clothes.hips_sculpt = v;
  a.ai_posture_clothes.height_stretch = v;
  a.ai_posture_clothes.jawline_sculpt = v;
  a.ai_posture_clothes.dewrinkle_clothes = v;
  a.ai_scene.enabled = true;
  a.ai_scene.bokeh_strength = v;
  a.ai_scene.bg_exposure = v;
  a.ai_scene.bg_warmth = v;
  a.ai_scene.bg_saturation = v;
  a.ai_scene.bg_backdrop_smooth = v;
  a.ai_scene.bg_edge_shift = v;
  a.ai_scene.bg_replace_feather = v;
  a.ai_scene.bg_replace_preset = contracts::BgReplacePreset::GoldenBokeh;
  a.ai_scene.relight_strength = v;
  a.ai_scene.relight_angle_deg = v;
  a.ai_scene.relight_warmth = v;
  a.ai_scene.night_rescue_strength = v;
  a.ai_scene.deblur_strength = v;
  a.ai_scene.focus_depth_offset = v;
  contracts::MagicEraseStroke erase;
  erase.points = {{pos, pos}, {pos, 1.0f - pos}};
  erase.radius = v;
  a.ai_scene.magic_erase_strokes = {erase};
  contracts::DodgeBurnStroke db;
  db.points = {{pos, pos}, {0.5f, 0.5f}};
  db.radius = v;
  db.flow = v;
  db.feather = v;
  a.dodge_burn.strokes = {db};
  contracts::ManualMask radial;
  radial.kind = contracts::MaskKind::RadialGradient;
  radial.center = {pos, pos};
  radial.radius_x = v;
  radial.feather = v;
  radial.adjustments.exposure = v;
  radial.adjustments.saturation = v;
  // A copy of the radial mask, so it keeps that mask's centre and adjustments; set shared fields
  // on the radial mask before this line.
  contracts::ManualMask range = radial;
  range.kind = contracts::MaskKind::ColorRange;
  range.color_tolerance = v;
  contracts::ManualMask brush = radial;
  brush.kind = contracts::MaskKind::Brush;
  // Makes one stroke with default settings; only its points are set, so v does not reach the
  // stroke itself.
  brush.strokes.resize(1);
  brush.strokes[0].points = {{pos, pos}};
  a.manual_masks.masks = {radial, range, brush};
  return a;
}

// Analysis results that do not fit the image: short planes, sides whose product overflows 32
// bits, boxes and points outside the image or not numbers, a pose without keypoints.
std::vector<AiVisionMaskPack> hostile_packs() {
  provider_onnx_local::SyntheticFace face;
  face.bbox = {0.3f, 0.2f, 0.3f, 0.4f};
  const AiVisionMaskPack good = provider_onnx_local::SyntheticAnalysis(64, 64)
                                    .face(face)
                                    .parsing(32, 32)
                                    .ellipse_matte(32, 32, 0.5f, 0.5f, 0.3f, 0.4f)
                                    .gradient_depth(16, 16)
                                    .pose()
                                    .pack();
  // The order matters: the well-formed pack must stay first, because one test takes it with
  // front() and another names the packs by index.
  std::vector<AiVisionMaskPack> packs = {good};
  // Only the planes shrink; the sides still claim the full size. A 32x32 matte needs 1024 values
  // and finds 7, so a stage that trusts the sides would read past the end.
  AiVisionMaskPack shorts = good;
  shorts.subject_matte.resize(7);
  shorts.parsing_classes.resize(5);
  shorts.depth_map.resize(3);
  packs.push_back(shorts);
  AiVisionMaskPack huge = good;
  // Multiplied in 32 bits, these sides wrap around to 1, so a size check without 64-bit arithmetic
  // would take the small planes for large enough. The planes themselves stay as they were.
  huge.matte_w = huge.matte_h = huge.parsing_w = huge.parsing_h = huge.depth_w = huge.depth_h =
      0xFFFFFFFFu;
  packs.push_back(huge);
  AiVisionMaskPack wild = good;
  // The number of landmarks and keypoints is unchanged here, so a check on counts alone does not
  // filter these packs out. The left iris is finite but far outside the 0 to 1 range, the case
  // that a check for NaN misses.
  for (auto& f : wild.faces) {
    f.bbox = {kNan, -kInf, kInf, 1e30f};
    for (auto& p : f.landmarks2d) p = {kNan, kInf};
    f.left_iris = {-5.0f, 7.0f};
    f.right_iris = {kNan, kNan};
  }
  for (auto& p : wild.poses) {
    for (auto& k : p.keypoints) k = {kInf, kNan, 1.0f};
    p.head_tilt_deg = kNan;
  }
  packs.push_back(wild);
  AiVisionMaskPack few = good;
  for (auto& f : few.faces) f.landmarks2d.resize(3);
  // The poses stay in the list with no keypoints, so a stage that finds a pose may still not index
  // into it.
  for (auto& p : few.poses) p.keypoints.clear();
  // The copy is taken after the landmarks were cut, so the added face has 3 of them too. Its box
  // then gets a negative position and zeros for the last two values.
  few.faces.push_back(few.faces.front());
  few.faces.back().bbox = {-3.0f, -3.0f, 0.0f, 0.0f};
  packs.push_back(few);
  return packs;
}

TEST(HostileInput, EveryStageKeepsItsSizeAndNeverFails) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
      {0, 0}, {0, 4}, {4, 0}, {1, 1}, {1, 6}, {6, 1}, {2, 2}, {9, 7}};
  // Pairs of amount and position. The first is an ordinary setting, which shows that the small
  // images alone cause no failure; the last two put huge finite amounts at the corners, 0 and 1.
  const std::vector<std::pair<float, float>> values = {
      {60.0f, 0.3f}, {kNan, kNan}, {kInf, kInf}, {-kInf, -kInf}, {1e30f, 0.0f}, {-1e30f, 1.0f}};
  const std::vector<AiVisionMaskPack> packs = hostile_packs();
  for (auto [w, h] : sizes) {
    const ImageRgba8 img = noisy_skin_image(w, h);
    for (auto [v, pos] : values) {
      const contracts::PreviewAdjustments a = everything(v, pos);
      SCOPED_TRACE(testing::Message() << w << "x" << h << " value " << v << " at " << pos);
      // A failed ASSERT inside the lambda leaves only the lambda: the result is not dereferenced,
      // and the remaining stages are still checked.
      auto same_size = [&](const ImageResult& r, const char* stage) {
        ASSERT_TRUE(r) << stage;
        EXPECT_EQ(r->width(), w) << stage;
        EXPECT_EQ(r->height(), h) << stage;
        EXPECT_EQ(r->data().size(), std::size_t{w} * h * 4) << stage;
      };
      // Expansion may change the sides, so the result is held against its own width and height and
      // not against w and h.
      const auto expanded = denoise_expand::expand_edges(img, a.edge_expand);
      ASSERT_TRUE(expanded);
      EXPECT_EQ(expanded->data().size(), std::size_t{expanded->width()} * expanded->height() * 4);
      const auto canvas = denoise_expand::expand_canvas_preview(img, a.edge_expand);
      ASSERT_TRUE(canvas);
      EXPECT_EQ(canvas->data().size(), std::size_t{canvas->width()} * canvas->height() * 4);
      // Each stage gets the untouched image and not the previous stage's output, so a failure
      // points to that stage alone.
      same_size(retouch_brushes::apply_heal_clone(img, a.heal_clone), "heal");
      same_size(manual_liquify::apply_liquify(img, a.manual_liquify), "liquify");
      same_size(denoise_expand::denoise_luma_chroma(img, a.denoise), "denoise");
      same_size(skin_freq_sep::apply_freq_sep_skin(img, a.freq_sep), "freq sep");
      same_size(skin_lab_newborn::apply_skin_lab(img, a.skin_lab), "skin lab");
      same_size(retouch_brushes::apply_dodge_burn(img, a.dodge_burn), "dodge burn");
      same_size(manual_masks::apply_manual_masks(img, a.manual_masks), "masks");
      // The cast gives all the list's elements one type, which the deduction needs. The null
      // pointer stands for a render without analysis. A pack added to hostile_packs() must be
      // added here as well, or it is not tried.
      for (const AiVisionMaskPack* pack : {static_cast<const AiVisionMaskPack*>(nullptr), &packs[0],
                                           &packs[1], &packs[2], &packs[3], &packs[4]}) {
        same_size(posture_clothes_ai::posture_clothes_pass(img, a.ai_posture_clothes,
                                                           &a.manual_liquify, pack),
                  "posture");
        same_size(portrait_ai::portrait_retouch_pass(img, a.ai_portrait, pack, &img), "portrait");
        same_size(scene_rescue_ai::scene_rescue_pass(img, a.ai_scene, pack), "scene");
        // No target, a small one and the largest 64-bit value. With 8 sizes, 6 value pairs and 6
        // packs that makes 864 calls.
        for (std::optional<std::uint64_t> target :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1},
              std::optional<std::uint64_t>{~std::uint64_t{0}}}) {
          const auto glare = portrait_ai::build_glasses_glare_mask(img, pack, target);
          // Returning no mask is allowed; a mask that does come back must have one entry per
          // pixel.
          if (glare) {
            EXPECT_EQ(glare->size(), std::size_t{w} * h);
          }
        }
      }
    }
  }
}

TEST(HostileInput, UpscaleOfTinyImages) {
  for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {1, 5}, {5, 1}}) {
    // Unusual factors such as 0 and 255 must still succeed. The test does not say what size they
    // lead to, only that the buffer fits the size reported.
    for (std::uint8_t factor : {0, 1, 2, 3, 4, 255}) {
      const auto out = scene_rescue_ai::super_res_upscale(noisy_skin_image(w, h), factor);
      ASSERT_TRUE(out);
      EXPECT_EQ(out->data().size(), std::size_t{out->width()} * out->height() * 4);
    }
  }
  // Here an empty picture is an error, unlike in the stages above, which must accept images
  // without pixels.
  EXPECT_FALSE(scene_rescue_ai::super_res_upscale(ImageRgba8{}, 2));
}

// Every stage's output bytes on one image with everything switched on, in stage order.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> run_every_stage(
    const ImageRgba8& img, const contracts::PreviewAdjustments& a, const AiVisionMaskPack& pack) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  // A failed stage is kept as an empty buffer, so each run has the same number of entries in the
  // same order and the caller can compare them by index.
  auto keep = [&](const char* stage, const ImageResult& r) {
    out.emplace_back(stage, r ? r->data() : std::vector<std::uint8_t>{});
  };
  keep("heal", retouch_brushes::apply_heal_clone(img, a.heal_clone));
  keep("liquify", manual_liquify::apply_liquify(img, a.manual_liquify));
  keep("denoise", denoise_expand::denoise_luma_chroma(img, a.denoise));
  keep("freq sep", skin_freq_sep::apply_freq_sep_skin(img, a.freq_sep));
  keep("skin lab", skin_lab_newborn::apply_skin_lab(img, a.skin_lab));
  keep("dodge burn", retouch_brushes::apply_dodge_burn(img, a.dodge_burn));
  keep("masks", manual_masks::apply_manual_masks(img, a.manual_masks));
  keep("posture", posture_clothes_ai::posture_clothes_pass(img, a.ai_posture_clothes,
                                                           &a.manual_liquify, &pack));
  keep("portrait", portrait_ai::portrait_retouch_pass(img, a.ai_portrait, &pack, &img));
  keep("scene", scene_rescue_ai::scene_rescue_pass(img, a.ai_scene, &pack));
  return out;
}

// Fills the scratch pool with idle buffers of every size a stage of these images asks for, each
// holding bytes that are NaN as floats and 255 as bytes, and makes the heap hand out memory that
// is not zero either; a stage that reads working memory before writing it then changes its bytes.
void poison_working_memory() {
  tool_common::release_scratch();
  // Holding every buffer until the function returns forces each request to get memory of its own;
  // released one by one, the same buffer could be handed out again and again.
  std::vector<tool_common::Scratch<std::uint8_t>> held;
  // Eight sizes from 2 to 16 MiB, four buffers each: 288 MiB in all while they are held.
  for (std::size_t mib = 2; mib <= 16; mib += 2) {
    for (int copy = 0; copy < 4; ++copy) held.emplace_back(mib << 20, std::uint8_t{0xFF});
  }
  // The blocks the pool's threads keep for their tile rows.
  support::parallel_rows(
      256,
      [](std::uint32_t, std::uint32_t) {
        tool_common::ThreadArena arena(tool_common::kThreadArenaKeep);
        std::memset(arena.take<std::uint8_t>(tool_common::kThreadArenaKeep), 0xFF,
                    tool_common::kThreadArenaKeep);
      },
      1);
  // With glibc this fills newly allocated memory with the complement of the value, 0xA5, except
  // for calloc, and freed memory with 0x5A. It holds for the whole process until the caller sets
  // it back to 0.
  mallopt(M_PERTURB, 0x5A);
}

TEST(HostileInput, StagesDoNotDependOnLeftoverWorkingMemoryThreadsOrVectorPaths) {
  tool_common::VectorPathGuard paths;
  const AiVisionMaskPack pack = hostile_packs().front();
  const contracts::PreviewAdjustments a = everything(60.0f, 0.3f);
  // Apart from 640x480, no side is a multiple of 16, so loops that take 16 items at a time are
  // left with a remainder: 17 leaves 1 and 15 never fills a single step.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
      {17, 15}, {65, 63}, {513, 9}, {9, 513}, {640, 480}, {1543, 130}, {769, 97}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const ImageRgba8 img = noisy_skin_image(w, h);
    // Drops the buffers that the previous size left in the pool, poisoned ones included, so that
    // the baseline run does not start on them.
    tool_common::release_scratch();
    const auto fresh = run_every_stage(img, a, pack);

    poison_working_memory();
    const auto poisoned = run_every_stage(img, a, pack);
    // The pool is not emptied here, so the runs below may still get used buffers. If the left-over
    // memory check fails, look at it before the others.
    mallopt(M_PERTURB, 0);

    support::set_parallel_enabled(false);
    const auto one_thread = run_every_stage(img, a, pack);
    // The switch is global, so it must be back on before the vector path runs, which would
    // otherwise differ from the baseline in two ways.
    support::set_parallel_enabled(true);

    paths.force(VectorPath::Plain);
    const auto plain = run_every_stage(img, a, pack);
    paths.force(VectorPath::Avx2);
    const auto avx2 = run_every_stage(img, a, pack);
    // No run of this size follows. The path stays in force for the next size, whose first three
    // runs use it; for the first size those runs use whichever path was in force at the start.
    paths.force(VectorPath::Avx512);

    for (std::size_t i = 0; i < fresh.size(); ++i) {
      SCOPED_TRACE(fresh[i].first);
      // Also catches failed stages: two empty buffers would compare equal below, but no size in
      // this test has zero pixels.
      EXPECT_EQ(fresh[i].second.size(), std::size_t{w} * h * 4);
      // The bytes must match exactly, with no tolerance for rounding, so every vector path has to
      // round as the baseline does.
      EXPECT_TRUE(fresh[i].second == poisoned[i].second) << "left-over working memory";
      EXPECT_TRUE(fresh[i].second == one_thread[i].second) << "one thread";
      EXPECT_TRUE(fresh[i].second == plain[i].second) << "plain vector path";
      EXPECT_TRUE(fresh[i].second == avx2[i].second) << "AVX2 vector path";
    }
  }
}

}  // namespace
}  // namespace zavren::render_pipeline
