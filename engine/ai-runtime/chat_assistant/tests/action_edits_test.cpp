// The arithmetic of the chat turn: language, progress percentages, the values and notes of the
// develop, portrait and scene actions, crop rectangles, and the look and effect entries.
#include "zavren/chat_assistant/action_edits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zavren::chat_assistant {
namespace {

using contracts::CropAspect;
using contracts::PreviewAdjustments;
using Notes = std::vector<std::string>;

// Only the exact codes "es" and "pl" are kept. Upper case, a region suffix, an empty string or an
// unlisted language gives "en".
TEST(TurnArithmetic, LanguageAndPercentages) {
  for (const char* english : {"en", "ES", "es-ES", "", "de", "p"}) {
    EXPECT_EQ(turn_language(english), "en") << english;
  }
  EXPECT_EQ(turn_language("es"), "es");
  EXPECT_EQ(turn_language("pl"), "pl");

  struct Case {
    std::size_t i, n;
    int start, mid, end;
  };
  // The actions share the band from 36 to 90 equally. With two actions each gets 27 points, so the
  // first runs from 36 to 63, and its middle, 49.5, is expected as 49. Zero actions must give the
  // same result as one.
  const Case cases[] = {{0, 1, 36, 63, 90}, {0, 2, 36, 49, 63}, {1, 2, 63, 76, 90},
                        {0, 3, 36, 45, 54}, {1, 3, 54, 63, 72}, {2, 3, 72, 81, 90},
                        {0, 0, 36, 63, 90}};
  for (const Case& c : cases) {
    const ActionPercents p = action_percents(c.i, c.n);
    EXPECT_EQ(p.start, c.start) << c.i << "/" << c.n;
    EXPECT_EQ(p.mid, c.mid) << c.i << "/" << c.n;
    EXPECT_EQ(p.end, c.end) << c.i << "/" << c.n;
  }
}

// A field counts as changed only if it differs enough from the current value, not from zero. Each
// case lists the notes expected, in order.
TEST(TurnArithmetic, DevelopValuesBeyondTheirThresholds) {
  struct Case {
    SetDevelop action;
    PreviewAdjustments before;
    Notes notes;
  };
  // With contrast already at 20, a request for 20.4 is too close to count, while 20.6 is applied
  // and its note is rounded to +21.
  PreviewAdjustments contrast20;
  contrast20.contrast = 20;
  PreviewAdjustments bw;
  bw.black_and_white = true;
  SetDevelop exposure_small, exposure_ok, contrast_small, contrast_ok, two, nan, color, over;
  exposure_small.exposure = 0.005f;
  exposure_ok.exposure = 0.02f;
  contrast_small.contrast = 20.4f;
  contrast_ok.contrast = 20.6f;
  two.exposure = 0.5f;
  two.vignette = -20;
  // NaN stands for an unusable number: it must produce no note and must not reach the adjustments.
  nan.exposure = std::numeric_limits<float>::quiet_NaN();
  nan.warmth = std::numeric_limits<float>::quiet_NaN();
  // Turning black and white off is a change only if it was on, so this action is tried on both a
  // color and a black-and-white start.
  color.black_and_white = false;
  over.exposure = 5;
  const Case cases[] = {
      {exposure_small, {}, {}},
      {exposure_ok, {}, {"Exposure +0.02 EV"}},
      {contrast_small, contrast20, {}},
      {contrast_ok, contrast20, {"Contrast +21"}},
      {two, {}, {"Exposure +0.50 EV", "Vignette -20"}},
      {nan, {}, {}},
      {color, {}, {}},
      {color, bw, {"Color Mode"}},
      {over, {}, {"Exposure +5.00 EV"}},
  };
  for (const Case& c : cases) {
    PreviewAdjustments a = c.before;
    EXPECT_EQ(apply_develop_fields(c.action, a), c.notes);
    // A request without notes must also leave the adjustments untouched, so that nothing changes
    // unreported.
    if (c.notes.empty()) {
      EXPECT_TRUE(a == c.before);
    }
  }
  PreviewAdjustments a;
  apply_develop_fields(over, a);
  EXPECT_EQ(a.exposure, 5.0f);              // written as given
  EXPECT_EQ(a.sanitized().exposure, 4.0f);  // the turn clamps it
}

// Setting a field must also set the enabled flag of its section, which the test expects alongside
// the stored values.
TEST(TurnArithmetic, PortraitAndSceneSwitchTheirSectionOn) {
  SetPortrait skin;
  skin.skin_smooth = 40;
  skin.teeth_whiten = 12.6f;
  PreviewAdjustments a;
  EXPECT_EQ(apply_portrait_fields(skin, a), (Notes{"Skin Smooth 40%", "Teeth Whiten 13%"}));
  EXPECT_TRUE(a.ai_portrait.enabled);
  EXPECT_EQ(a.ai_portrait.skin_smooth, 40.0f);
  // The values now equal the request, so there is nothing left to change or report.
  EXPECT_TRUE(apply_portrait_fields(skin, a).empty());  // the same request again

  SetScene scene;
  scene.bokeh_strength = 55;
  scene.night_rescue = 0.2f;  // below the threshold from 0
  PreviewAdjustments b;
  EXPECT_EQ(apply_scene_fields(scene, b), Notes{"3D Bokeh 55%"});
  EXPECT_TRUE(b.ai_scene.enabled);
  // An action with no fields set must not switch the section on.
  PreviewAdjustments c;
  EXPECT_TRUE(apply_scene_fields(SetScene{}, c).empty());
  EXPECT_FALSE(c.ai_scene.enabled);
}

// Crops are fractions of the frame, centered. For 4:5 on 6000x4000 the full height allows a width
// of 3200, which is 0.53333 of 6000, and half of the rest gives x = 0.23333.
TEST(TurnArithmetic, CropRectangles) {
  struct Case {
    std::string aspect;
    std::uint32_t w, h;
    CropAspect expected;
    float x, y, cw, ch;
  };
  // The 100x2000 case shows a lower limit: 4:5 would need a height of 125, or 0.0625 of the frame,
  // but 0.1 is expected, centered at y = 0.45. Names that aren't recognized, including "Ratio4x5"
  // with a capital, select the original frame.
  const Case cases[] = {
      {"4:5", 6000, 4000, CropAspect::Ratio4x5, 0.23333f, 0, 0.53333f, 1},
      {"ratio16x9", 4000, 6000, CropAspect::Ratio16x9, 0, 0.3125f, 1, 0.375f},
      {"4:5", 100, 2000, CropAspect::Ratio4x5, 0, 0.45f, 1, 0.1f},
      {"1:1", 0, 0, CropAspect::Ratio1x1, 0, 0, 1, 1},  // no photo: the full frame
      {"Ratio4x5", 6000, 4000, CropAspect::Original, 0, 0, 1, 1},
      {"4x5", 6000, 4000, CropAspect::Original, 0, 0, 1, 1},
      {"original", 6000, 4000, CropAspect::Original, 0, 0, 1, 1},
      {"free", 6000, 4000, CropAspect::Original, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // Starts from an existing crop, so the full-frame cases prove that old values are overwritten
    // and not just left alone.
    PreviewAdjustments a;
    a.optics.crop_x = 0.3f;
    a.optics.crop_w = 0.5f;
    apply_crop(crop_choice(c.aspect), c.w, c.h, a);
    EXPECT_EQ(a.optics.crop_aspect, c.expected) << c.aspect;
    EXPECT_NEAR(a.optics.crop_x, c.x, 1e-4) << c.aspect;
    EXPECT_NEAR(a.optics.crop_y, c.y, 1e-4) << c.aspect;
    EXPECT_NEAR(a.optics.crop_w, c.cw, 1e-4) << c.aspect;
    EXPECT_NEAR(a.optics.crop_h, c.ch, 1e-4) << c.aspect;
  }
}

TEST(TurnArithmetic, LooksAndEffects) {
  const LookPreset look{"warm_film", "Warm Film", "Película cálida", "Ciepły film", 70};
  contracts::FiltersFxSettings fx;
  fx.effects.push_back(contracts::ActiveEffectLayer{});
  struct Case {
    std::optional<float> intensity;
    float expected;
  };
  // The intensity is held within 5..100, and a missing one takes the preset's 70. The same
  // settings are reused, so each pass also replaces the look set before.
  for (const Case& c : {Case{2.0f, 5}, Case{150.0f, 100}, Case{std::nullopt, 70}}) {
    apply_look(fx, look, c.intensity);
    EXPECT_EQ(fx.filter.filter_id, "warm_film");
    EXPECT_EQ(fx.filter.intensity, c.expected);
  }
  EXPECT_EQ(fx.effects.size(), 1u);  // the effects stay

  const EffectPreset rays{"fx_sun_rays", "Sun Rays", "Rayos", "Promienie", 60,
                          0.3f,          0.1f,       1.2f,    -15,         7};
  contracts::FiltersFxSettings empty;
  add_effect_layer(empty, rays, std::nullopt);
  add_effect_layer(empty, rays, 200.0f);
  // Adding the same preset twice gives two layers with their own uid; unlike a look, an effect
  // doesn't replace the one before it.
  ASSERT_EQ(empty.effects.size(), 2u);
  EXPECT_EQ(empty.effects[0].uid, "fx-chat-1");
  EXPECT_EQ(empty.effects[1].uid, "fx-chat-2");
  const contracts::ActiveEffectLayer& first = empty.effects[0];
  EXPECT_EQ(first.effect_id, "fx_sun_rays");
  EXPECT_EQ(first.intensity, 60.0f);
  EXPECT_EQ(first.pos_x, 0.3f);
  EXPECT_EQ(first.pos_y, 0.1f);
  EXPECT_EQ(first.scale, 1.2f);
  EXPECT_EQ(first.angle_deg, -15.0f);
  EXPECT_EQ(first.warmth, 0.0f);
  EXPECT_EQ(first.seed, 7u);
  // The requested 200 is cut to 100.
  EXPECT_EQ(empty.effects[1].intensity, 100.0f);

  // The interface removed the first of two effects: "fx-chat-2" is still there, so the next
  // effect takes the next free number instead of a second "fx-chat-2".
  empty.effects.erase(empty.effects.begin());
  EXPECT_EQ(next_effect_uid(empty.effects), "fx-chat-3");
}

}  // namespace
}  // namespace zavren::chat_assistant
