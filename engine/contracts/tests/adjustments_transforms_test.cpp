/*
 * Checks the operations that act on a whole PreviewAdjustments record: putting one develop section
 * back to its defaults with reset_section(), and fading the record by an intensity with scaled().
 * A table ties each section other than All to the JSON keys it owns, and the reset check compares
 * records as parsed JSON trees so that one loop can walk the fields by key. The two operations
 * treat out-of-range values differently: a reset leaves them alone outside its section, while
 * scaling ends in a sanitized record. Several tests share the sample record from
 * test::active_adjustments().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sample_adjustments.hpp"
#include "zavren/contracts/develop_section.hpp"
#include "zavren/contracts/develop_section_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace zavren::contracts {
namespace {

using A = PreviewAdjustments;

// The members each section puts back, by JSON key.
const std::map<DevelopSection, std::vector<std::string>> kSectionKeys = {
    {DevelopSection::LightTone,
     {"exposure", "contrast", "highlights", "shadows", "whites", "blacks"}},
    {DevelopSection::WhiteBalance, {"warmth", "tint", "vibrance", "saturation", "blackAndWhite"}},
    {DevelopSection::ToneCurve, {"toneCurves"}},
    {DevelopSection::HslMixer, {"hsl"}},
    {DevelopSection::ColorWheels, {"colorWheels"}},
    {DevelopSection::PresenceFinish, {"clarity", "texture", "dehaze", "vignette", "grain"}},
    {DevelopSection::OpticsCrop, {"optics"}},
    {DevelopSection::ColorMatch, {"colorMatch"}},
    {DevelopSection::FreqSeparation, {"freqSep"}},
    {DevelopSection::SkinLab, {"skinLab"}},
    {DevelopSection::ManualMasks, {"manualMasks"}},
    {DevelopSection::DodgeBurn, {"dodgeBurn"}},
    {DevelopSection::HealClone, {"healClone"}},
    {DevelopSection::ManualLiquify, {"manualLiquify"}},
    {DevelopSection::Denoise, {"denoise"}},
    {DevelopSection::EdgeExpand, {"edgeExpand"}},
    {DevelopSection::AiPortrait, {"aiPortrait"}},
    {DevelopSection::AiPostureClothes, {"aiPostureClothes"}},
    {DevelopSection::AiSceneRescue, {"aiScene"}},
    {DevelopSection::OpticsProfile, {"opticsProfile"}},
    {DevelopSection::FiltersFx, {"filtersFx"}},
};

// Goes through the JSON text so that members can be looked up by the same keys kSectionKeys uses.
// Both sides of a comparison take this route, so number formatting cannot cause a difference.
json::Value tree_of(const A& a) {
  return json::Value::parse(json::to_json_text(a)).value();
}

TEST(DevelopSection, TextsReadAndWrite) {
  auto r = json::read_json_text<DevelopSection>("\"ai_scene_rescue\"");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, DevelopSection::AiSceneRescue);
  EXPECT_EQ(json::to_json_text(DevelopSection::LightTone), "\"light_tone\"");
  EXPECT_EQ(json::to_json_text(DevelopSection::FiltersFx), "\"filters_fx\"");

  // Section names must match exactly: a missing underscore or a capital letter is an error, not a
  // near match. The substr call strips the JSON quotes, so the 11 characters of "lighttone" with
  // quotes give the 9 of the bare name.
  for (const char* text : {"\"lighttone\"", "\"All\""}) {
    auto bad = json::read_json_text<DevelopSection>(text);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "unknown variant `" + std::string(text).substr(1, std::strlen(text) - 2) +
                  "`, expected one of `all`, `light_tone`, `white_balance`, `tone_curve`, "
                  "`hsl_mixer`, `color_wheels`, `presence_finish`, `optics_crop`, `color_match`, "
                  "`freq_separation`, `skin_lab`, `manual_masks`, `dodge_burn`, `heal_clone`, "
                  "`manual_liquify`, `denoise`, `edge_expand`, `ai_portrait`, "
                  "`ai_posture_clothes`, `ai_scene_rescue`, `optics_profile`, `filters_fx`");
  }
}

// Compares each field of the reset record with either the default or the active tree, depending on
// whether the table gives that key to the section. A field is only really tested if the sample
// differs from the default there; with equal values both outcomes would pass.
TEST(ResetSection, EachSectionPutsBackExactlyItsMembers) {
  const A active = test::active_adjustments();
  const json::Value active_tree = tree_of(active);
  const json::Value default_tree = tree_of(A{});

  // Collects the keys claimed so far across all sections, to show that no key is listed twice and
  // that the total matches the field count.
  std::set<std::string> covered;
  for (const auto& [section, keys] : kSectionKeys) {
    SCOPED_TRACE(json::to_json_text(section));
    const json::Value reset = tree_of(active.reset_section(section));
    const std::set<std::string> reset_keys(keys.begin(), keys.end());
    for (const auto& f : json::RecordJson<A>::fields) {
      const std::string key(f.key);
      const json::Value& expected =
          reset_keys.count(key) ? *default_tree.find(key) : *active_tree.find(key);
      EXPECT_TRUE(*reset.find(key) == expected) << key;
    }
    // insert() reports false in second when the key is already present, which means an earlier
    // section has claimed it.
    for (const std::string& key : keys) {
      EXPECT_TRUE(covered.insert(key).second) << key << " belongs to two sections";
    }
  }
  // Fails when a field is added to the record without a place in kSectionKeys, so a new member
  // needs both a table entry and support in reset_section().
  EXPECT_EQ(covered.size(), json::RecordJson<A>::fields.size())
      << "every member belongs to one section";
}

TEST(ResetSection, EdgeCases) {
  const A active = test::active_adjustments();
  EXPECT_EQ(active.reset_section(DevelopSection::All), A{});

  // Reset means the default, not zero: dodge and burn loses its strokes but comes back enabled and
  // with an opacity of 100.
  const A dodge = active.reset_section(DevelopSection::DodgeBurn);
  EXPECT_TRUE(dodge.dodge_burn.strokes.empty());
  EXPECT_TRUE(dodge.dodge_burn.enabled);
  EXPECT_EQ(dodge.dodge_burn.global_opacity, 100.0f);

  const A light = active.reset_section(DevelopSection::LightTone);
  EXPECT_EQ(light.exposure, 0.0f);
  EXPECT_EQ(light.blacks, 0.0f);
  EXPECT_EQ(light.warmth, active.warmth);
  EXPECT_EQ(light.vibrance, active.vibrance);
  EXPECT_EQ(light.clarity, active.clarity);
  EXPECT_EQ(light.grain, active.grain);
  // The switch goes with WhiteBalance, not with LightTone, although LightTone owns the similarly
  // named blacks and whites.
  EXPECT_TRUE(light.black_and_white);
  EXPECT_FALSE(active.reset_section(DevelopSection::WhiteBalance).black_and_white);

  // No clamping of the members outside the section.
  A wild = active;
  // scaled() would cut this 9 down to 4, as ResultIsSanitized shows; a reset of another section
  // has to carry it through unchanged.
  wild.exposure = 9.0f;
  wild.optics.crop_w = 0.01f;
  const A curves = wild.reset_section(DevelopSection::ToneCurve);
  EXPECT_EQ(curves.exposure, 9.0f);
  EXPECT_EQ(curves.optics.crop_w, 0.01f);
  EXPECT_EQ(curves.tone_curves, ToneCurves{});
}

// Separates the look, which survives at full intensity, from the photo-bound sections, which fall
// back to their defaults. Because scaled() also sanitizes, the equalities with the sample hold
// only while its values are already within range.
TEST(Scaled, FullIntensityKeepsTheLookAndDropsWhatBelongsToThePhoto) {
  const A active = test::active_adjustments();
  const A s = active.scaled(1.0f);
  EXPECT_EQ(s.exposure, active.exposure);
  EXPECT_EQ(s.highlights, active.highlights);
  EXPECT_EQ(s.grain, active.grain);
  EXPECT_TRUE(s.black_and_white);
  EXPECT_EQ(s.tone_curves, active.tone_curves);
  EXPECT_EQ(s.hsl, active.hsl);
  EXPECT_EQ(s.color_wheels, active.color_wheels);
  EXPECT_EQ(s.freq_sep, active.freq_sep);
  EXPECT_EQ(s.skin_lab, active.skin_lab);
  EXPECT_EQ(s.denoise, active.denoise);
  EXPECT_EQ(s.ai_portrait, active.ai_portrait);
  EXPECT_EQ(s.ai_posture_clothes, active.ai_posture_clothes);
  EXPECT_EQ(s.filters_fx, active.filters_fx);
  // This section is split: the erase strokes are dropped while the bokeh amount stays, so it
  // cannot be compared as a whole.
  EXPECT_TRUE(s.ai_scene.magic_erase_strokes.empty());
  EXPECT_EQ(s.ai_scene.bokeh_strength, active.ai_scene.bokeh_strength);
  EXPECT_EQ(s.optics, OpticsCrop{});
  EXPECT_EQ(s.color_match, ColorMatchState{});
  EXPECT_EQ(s.manual_masks, ManualMasksState{});
  EXPECT_EQ(s.dodge_burn, DodgeBurnState{});
  EXPECT_EQ(s.heal_clone, HealCloneState{});
  EXPECT_EQ(s.manual_liquify, ManualLiquifyState{});
  EXPECT_EQ(s.edge_expand, EdgeExpandSettings{});
  EXPECT_EQ(s.optics_profile, OpticsProfileSettings{});
}

// At intensity 0 the record has no effect, yet it is not equal to a default one: curve x
// positions, hues and the preserving amounts keep their values.
TEST(Scaled, ZeroIntensityIsNeutral) {
  const A active = test::active_adjustments();
  const A s = active.scaled(0.0f);
  EXPECT_TRUE(s.is_neutral());
  EXPECT_EQ(s.exposure, 0.0f);
  EXPECT_FALSE(s.black_and_white);
  // Curves lie on the diagonal through their old x positions.
  ASSERT_EQ(s.tone_curves.rgb.size(), active.tone_curves.rgb.size());
  // Fading a curve moves each point towards y = x rather than y = 0, so a point (x, y) ends as (x,
  // x). The size assertion above must come first, because one index is used for both curves.
  for (std::size_t i = 0; i < s.tone_curves.rgb.size(); ++i) {
    EXPECT_EQ(s.tone_curves.rgb[i][0], active.tone_curves.rgb[i][0]);
    EXPECT_EQ(s.tone_curves.rgb[i][1], active.tone_curves.rgb[i][0]);
  }
  EXPECT_FALSE(s.freq_sep.enabled);
  EXPECT_FALSE(s.skin_lab.enabled);
  EXPECT_FALSE(s.denoise.enabled);
  EXPECT_FALSE(s.ai_portrait.enabled);
  EXPECT_FALSE(s.ai_posture_clothes.enabled);
  EXPECT_FALSE(s.ai_scene.enabled);
  EXPECT_FALSE(s.filters_fx.filter.filter_id.has_value());
  // Kept members of the scaled sections.
  EXPECT_EQ(s.freq_sep.pore_preserve, active.freq_sep.pore_preserve);
  EXPECT_EQ(s.denoise.detail_preserve, active.denoise.detail_preserve);
  EXPECT_EQ(s.ai_portrait.preserve_pores, active.ai_portrait.preserve_pores);
  EXPECT_EQ(s.ai_portrait.target_person_index, active.ai_portrait.target_person_index);
  // Hue selects a colour and is not a strength, so it is left out of the multiplication.
  EXPECT_EQ(s.color_wheels.shadows.hue, active.color_wheels.shadows.hue);
}

TEST(Scaled, IntensityEdgeCases) {
  A a;
  a.exposure = 3.0f;
  a.grain = 80.0f;
  a.black_and_white = true;
  a.freq_sep.enabled = true;
  a.freq_sep.low_smooth = 40.0f;
  a.color_wheels.midtones = {200.0f, 50.0f, -20.0f};
  a.ai_scene.enabled = true;
  a.ai_scene.bokeh_strength = 80.0f;

  EXPECT_EQ(a.scaled(0.5f).exposure, 1.5f);
  EXPECT_EQ(a.scaled(0.25f).grain, 20.0f);
  // The hue must not move at any intensity; multiplied by 0.3, it would turn 200 into 60 and
  // change the colour.
  for (float t : {0.0f, 0.3f, 1.0f}) {
    EXPECT_EQ(a.scaled(t).color_wheels.midtones.hue, 200.0f) << t;
  }
  // Switches cannot be faded, so they stay on only for an intensity strictly above 0.01: exactly
  // 0.01 turns them off and 0.0101 keeps them on.
  const A off = a.scaled(0.01f);
  EXPECT_FALSE(off.black_and_white);
  EXPECT_FALSE(off.freq_sep.enabled);
  EXPECT_FALSE(off.ai_scene.enabled);
  const A on = a.scaled(0.0101f);
  EXPECT_TRUE(on.black_and_white);
  EXPECT_TRUE(on.freq_sep.enabled);
  EXPECT_TRUE(on.ai_scene.enabled);

  // Intensity is limited to 0 to 1 before use, so 1.5 acts as 1 and -0.2 as 0. Without the lower
  // limit, negative intensities would flip the sign of the amounts.
  EXPECT_EQ(a.scaled(1.5f), a.scaled(1.0f));
  EXPECT_EQ(a.scaled(-0.2f), a.scaled(0.0f));
  // A NaN intensity counts as 0 instead of turning every amount into NaN.
  EXPECT_EQ(a.scaled(std::numeric_limits<float>::quiet_NaN()), a.scaled(0.0f));
  EXPECT_EQ(a.scaled(std::numeric_limits<float>::infinity()), a.scaled(1.0f));
}

// Sanitizing is part of scaling even at intensity 1, where the multiplication changes nothing.
// Exposure 9 becomes 4, the child-safe lock clears waist sculpting but leaves the shoulders at 30,
// and the filter id loses its surrounding spaces.
TEST(Scaled, ResultIsSanitized) {
  A a;
  a.exposure = 9.0f;
  a.ai_posture_clothes.enabled = true;
  a.ai_posture_clothes.child_safe_mode = true;
  a.ai_posture_clothes.waist_sculpt = 50.0f;
  a.ai_posture_clothes.level_shoulders = 30.0f;
  a.filters_fx.filter.filter_id = "  film  ";
  const A s = a.scaled(1.0f);
  EXPECT_EQ(s.exposure, 4.0f);
  EXPECT_EQ(s.ai_posture_clothes.waist_sculpt, 0.0f);
  EXPECT_EQ(s.ai_posture_clothes.level_shoulders, 30.0f);
  EXPECT_EQ(s.filters_fx.filter.filter_id, "film");
  // A second pass must change nothing, so callers need not sanitize the result again.
  EXPECT_EQ(s.sanitized(), s);
}

}  // namespace
}  // namespace zavren::contracts
