/*
 * Covers three steps that turn a request or a photo into settings: classify_scene_request picks a
 * scene, a general enhancement or neither; apply_scene_lighting adds a scene's light to given
 * settings; auto_correct_from_analysis measures the pixels and corrects what it finds. The tests
 * call each step separately, with small synthetic images, so expected values can be worked out by
 * hand. The order of labels and notes is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zavren/prompt_assistant/auto_correct.hpp"
#include "zavren/prompt_assistant/scene_lighting.hpp"
#include "zavren/prompt_assistant/scene_request.hpp"

namespace zavren::prompt_assistant {
namespace {

using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

// Wraps the answer in the SceneRequest variant, so a table row compares the kind of answer as well
// as the id and the polish flag.
SceneRequest scene(std::string id, bool polish = false) {
  return SceneAnswer{std::move(id), polish};
}

TEST(SceneRequests, ClassifiesScenesAutoEnhanceAndTheRest) {
  struct Case {
    std::string request;
    SceneRequest answer;
  };
  const std::vector<Case> cases = {
      {"ponme en un parque de otoño", scene("park_autumn")},
      {"en un parque", scene("park_spring")},
      {"put me in an autumn park", scene("park_autumn")},
      {"tło: jesień w parku", scene("park_autumn")},
      {"en la playa", scene("beach_sunset")},
      {"playa", NoSceneRequest{}},
      {"mar azul", NoSceneRequest{}},
      {"foto en la oficina, fondo", scene("office_glass")},
      {"linkedin", NoSceneRequest{}},
      {"túnel", scene("night_tunnel")},
      {"tunnel vision", scene("night_tunnel")},
      {"cambia el fondo", scene("custom_ask")},
      {"change background", scene("custom_ask")},
      {"zmień tło", scene("custom_ask")},
      {"cambia el fondo a negro", NoSceneRequest{}},
      {"cambia el fondo a dorado", scene("custom_ask")},
      {"arregla todo", AutoEnhance{}},
      {"improve everything", AutoEnhance{}},
      {"popraw wszystko", AutoEnhance{}},
      {"mejora la piel", NoSceneRequest{}},
      {"parque, y mejora la piel", scene("park_spring", true)},
      {"todo en el parque", scene("park_spring", true)},
      {"neon street", scene("neon_street")},
      {"nocna ulica", scene("neon_street")},
      {"na tle lasu", NoSceneRequest{}},
      {"tło las ", scene("forest_rays")},
      {"navidad", scene("christmas_lights")},
      {"como si estuviera en la ciudad de noche", scene("city_night")},
      {"", NoSceneRequest{}},
      // Words that only begin with a place, and the Spanish article "las", replace nothing.
      {"sube las sombras", NoSceneRequest{}},
      {"foto de un neonato", NoSceneRequest{}},
      {"parking lot colours", NoSceneRequest{}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_scene_request(c.request), c.answer) << c.request;
}

TEST(SceneLighting, RowsClampsAndPolish) {
  // Ids without a lighting row of their own, the empty one and "Park" included, all get the same
  // editorial fallback.
  for (const char* id : {"custom_ask", "", "Park"}) {
    PreviewAdjustments start;
    // A solid backdrop left from an earlier edit must be cleared, or it would compete with the new
    // scene. The relight angle has to survive, since the fallback sets strength and warmth but no
    // angle.
    start.ai_scene.bg_replace_preset = contracts::BgReplacePreset::PureBlack;
    start.ai_scene.relight_angle_deg = 70.0f;
    const SceneLighting lit = apply_scene_lighting(id, false, start);
    EXPECT_EQ(lit.adjustments.contrast, 8.0f) << id;
    EXPECT_EQ(lit.adjustments.ai_scene.relight_strength, 28.0f);
    EXPECT_EQ(lit.adjustments.ai_scene.relight_angle_deg, 70.0f);
    EXPECT_EQ(lit.adjustments.ai_scene.relight_warmth, 12.0f);
    EXPECT_TRUE(lit.adjustments.ai_scene.enabled);
    EXPECT_EQ(lit.adjustments.ai_scene.bg_replace_preset, contracts::BgReplacePreset::None);
    EXPECT_EQ(lit.labels,
              std::vector<std::string>{
                  "Scene: Editorial Harmonized Backdrop (Auto Cutout + Lighting Match)"});
  }
  // Just under the limit, so the scene's added exposure would pass 2.0 and is cut to exactly that.
  PreviewAdjustments near;
  near.exposure = 1.98f;
  EXPECT_EQ(apply_scene_lighting("park_autumn", false, near).adjustments.exposure, 2.0f);
  // A start already above the limit is pulled down to 2.0 by park_autumn but left at 3.0 by
  // office_glass. The limit therefore comes with the scene's own change and is no general pass
  // over the settings.
  PreviewAdjustments high;
  high.exposure = 3.0f;
  EXPECT_EQ(apply_scene_lighting("park_autumn", false, high).adjustments.exposure, 2.0f);
  EXPECT_EQ(apply_scene_lighting("office_glass", false, high).adjustments.exposure, 3.0f);

  // With polish on, the portrait values and a second label join the scene's, but the explanations
  // stay at one.
  const SceneLighting tunnel = apply_scene_lighting("night_tunnel", true, {});
  EXPECT_FLOAT_EQ(tunnel.adjustments.exposure, -0.18f);
  EXPECT_EQ(tunnel.adjustments.vignette, -16.0f);
  EXPECT_EQ(tunnel.adjustments.ai_scene.relight_angle_deg, -15.0f);
  EXPECT_EQ(tunnel.adjustments.ai_portrait.preserve_pores, 86.0f);
  EXPECT_EQ(tunnel.adjustments.ai_portrait.skin_smooth, 30.0f);
  EXPECT_EQ(tunnel.labels.size(), 2u);
  EXPECT_EQ(tunnel.labels[1], "Natural Portrait Polish (Skin, Eyes & Under-Eyes)");
  EXPECT_EQ(tunnel.explanations.size(), 1u);
}

ImageRgba8 uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b) {
  std::vector<std::uint8_t> px;
  // Widening before multiplying keeps the product out of 32-bit arithmetic. The buffer must hold
  // four bytes for each pixel of the stated size.
  px.reserve(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) px.insert(px.end(), {r, g, b, 255});
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

TEST(AutoCorrect, UniformPhotos) {
  // One flat colour has no dynamic range, so the contrast rule fires, while equal channels show no
  // colour cast and leave warmth at 0. Balanced Dynamic Range is labelled without a diagnostic
  // note.
  const PromptEditOutcome grey = auto_correct_from_analysis(
      "arregla todo", uniform(20, 20, 128, 128, 128), nullptr, {}, false);
  EXPECT_EQ(grey.applied_actions,
            (std::vector<std::string>{"Balanced Dynamic Range", "Pro Contrast & Clarity"}));
  EXPECT_EQ(grey.diagnostic_notes,
            (std::vector<std::string>{"Flat contrast (DR 0%) -> +22 Contrast & Micro-Clarity"}));
  EXPECT_EQ(grey.adjustments.highlights, -12.0f);
  EXPECT_EQ(grey.adjustments.shadows, 12.0f);
  EXPECT_EQ(grey.adjustments.contrast, 22.0f);
  EXPECT_EQ(grey.adjustments.clarity, 8.0f);
  EXPECT_EQ(grey.adjustments.vibrance, 10.0f);
  EXPECT_EQ(grey.adjustments.warmth, 0.0f);
  EXPECT_EQ(grey.autonomous_mode, "auto_doctor");
  EXPECT_TRUE(grey.recognized && grey.needs_ai_analysis);

  // Adding 0.85 to 3.0 would give 3.85, so this shows the limit of 2.5, which is higher than the
  // 2.0 of the scene lighting.
  PreviewAdjustments bright;
  bright.exposure = 3.0f;
  const PromptEditOutcome black =
      auto_correct_from_analysis("fix", uniform(10, 10, 0, 0, 0), nullptr, bright, false);
  EXPECT_EQ(black.adjustments.exposure, 2.5f);
  EXPECT_EQ(black.adjustments.shadows, 46.0f);
  EXPECT_EQ(black.adjustments.blacks, 10.0f);
  // Black meets three rules at once, and their notes must come in this order: exposure, shadows,
  // contrast.
  EXPECT_EQ(black.diagnostic_notes,
            (std::vector<std::string>{"Underexposed (0% luma) -> +0.85 EV & Shadow Lift",
                                      "Deep crushed shadows (100%) -> Shadow Detail Rescue",
                                      "Flat contrast (DR 0%) -> +22 Contrast & Micro-Clarity"}));

  const PromptEditOutcome white =
      auto_correct_from_analysis("fix", uniform(10, 10, 255, 255, 255), nullptr, {}, false);
  EXPECT_FLOAT_EQ(white.adjustments.exposure, -0.418f);
  EXPECT_EQ(white.adjustments.highlights, -34.0f);
  EXPECT_EQ(white.diagnostic_notes.front(),
            "Bright highlights (100.0% near clip) -> Highlight Recovery");

  // Red above green above blue makes a warm cast, so warmth has to go down. Only the direction is
  // checked, not the amount.
  const PromptEditOutcome warm =
      auto_correct_from_analysis("fix", uniform(10, 10, 150, 120, 90), nullptr, {}, false);
  EXPECT_EQ(warm.applied_actions.back(), "Auto White Balance (Cool Cast Fix)");
  EXPECT_LT(warm.adjustments.warmth, 0.0f);
}

TEST(AutoCorrect, FacesGlareMatteAndGrain) {
  analysis::AiVisionMaskPack pack;
  // Default faces are enough, because this test depends on their number, which appears in the
  // polish label.
  pack.faces.resize(2);
  pack.matte_w = 4;
  pack.subject_matte = {1, 2, 3};
  // Starts above the polish value to show that the polish also lowers it, from 95 to 86.
  PreviewAdjustments pores;
  pores.ai_portrait.preserve_pores = 95.0f;
  const PromptEditOutcome out =
      auto_correct_from_analysis("fix", uniform(8, 8, 128, 128, 128), &pack, pores, true);
  EXPECT_EQ(out.adjustments.ai_portrait.preserve_pores, 86.0f);
  EXPECT_EQ(out.adjustments.ai_portrait.glasses_glare_remove, 82.0f);
  EXPECT_EQ(out.adjustments.ai_scene.bokeh_strength, 24.0f);
  // Takes the last three labels, as the grey photo puts its tone labels first. The list must hold
  // at least three for this range to be valid.
  const std::vector<std::string> tail(out.applied_actions.end() - 3, out.applied_actions.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Pro Portrait Polish (2 face(s))",
                                            "LaMa Glasses Glare Removal",
                                            "Subtle 3D Depth Bokeh & Studio Key Light"}));

  // The glasses flag is still true here, but without a face the glare removal stays at 0 and the
  // portrait settings stay off.
  analysis::AiVisionMaskPack no_faces;
  const PromptEditOutcome none =
      auto_correct_from_analysis("fix", uniform(8, 8, 128, 128, 128), &no_faces, {}, true);
  EXPECT_FALSE(none.adjustments.ai_portrait.enabled);
  EXPECT_EQ(none.adjustments.ai_portrait.glasses_glare_remove, 0.0f);

  // A fine chequer of two greys: every step lies in the grain band.
  const auto chequer = [](std::uint32_t side) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        // Neighbours across and down always differ by 10 levels, a step of 10/255 or about 0.039.
        const std::uint8_t v = (x + y) % 2 ? 120 : 130;
        px.insert(px.end(), {v, v, v, 255});
      }
    }
    return ImageRgba8::from_raw(side, side, std::move(px)).value();
  };
  const PromptEditOutcome grainy =
      auto_correct_from_analysis("fix", chequer(16), nullptr, {}, false);
  EXPECT_EQ(grainy.applied_actions.back(), "Neural Denoise Rescue");
  // The step less the 0.018 threshold, times 1450: (0.0392 - 0.018) × 1450 is about 30.8.
  EXPECT_NEAR(grainy.adjustments.ai_scene.night_rescue_strength, (10.0 / 255.0 - 0.018) * 1450.0,
              0.05);
  // 7 by 7 leaves 36 pixels with both neighbours: too few for the rule.
  const PromptEditOutcome small = auto_correct_from_analysis("fix", chequer(7), nullptr, {}, false);
  // The pattern is the same as before, so only the pixel count can hold the rule back; a side of
  // 16 gives 15 × 15 = 225 such pixels.
  EXPECT_NE(small.applied_actions.back(), "Neural Denoise Rescue");
}

}  // namespace
}  // namespace zavren::prompt_assistant
