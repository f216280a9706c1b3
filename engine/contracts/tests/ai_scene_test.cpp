/*
 * Pins how the scene settings behave in memory and as JSON. Most tests build settings by editing a
 * default object and compare the result with a second object built the same way, so members a case
 * doesn't mention are checked to stay put as well. Sanitizing, scaling and the active check are
 * covered first. The JSON tests then feed texts to the reader, each paired with either the value
 * it gives or the exact error text, and compare written text key by key. Reading keeps numbers as
 * given, so bringing them into range is left to sanitizing and scaling.
 */
#include "zavren/contracts/ai_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record_test_support.hpp"
#include "zavren/contracts/ai_scene_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;
using S = AiSceneSettings;
using Stroke = MagicEraseStroke;
using Number = float S::*;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using test::with;

// Each row puts one value into default settings and looks at that member after sanitizing. The
// angle rows carry the "without wrapping" part: 270 degrees becomes 180, where wrapping would give
// -90, and -190 becomes -180, where wrapping would give 170.
TEST(AiSceneSettingsTest, SanitizingClampsEveryNumberWithoutWrapping) {
  struct Case {
    // A pointer to member lets a single loop reach whichever float the row names.
    Number member;
    float in;
    float out;
  };
  // The expected values are the bounds themselves: an infinity lands on the bound of its sign, and
  // NaN has no nearest bound, so it needs a rule of its own.
  const Case cases[] = {
      {&S::bg_exposure, 3, 2},
      {&S::bg_edge_shift, -15, -10},
      {&S::focus_depth_offset, 80, 50},
      {&S::relight_warmth, -70, -50},
      {&S::relight_angle_deg, 270, 180},
      {&S::relight_angle_deg, -190, -180},
      {&S::bg_warmth, -150, -100},
      {&S::bg_saturation, 101, 100},
      {&S::bokeh_strength, -1, 0},
      {&S::bokeh_specular, 200, 100},
      {&S::bg_backdrop_smooth, 100.5f, 100},
      {&S::bg_replace_feather, -3, 0},
      {&S::relight_strength, 150, 100},
      {&S::night_rescue_strength, kInf, 100},
      {&S::deblur_strength, -kInf, 0},
      // A NaN becomes the member's default.
      {&S::bokeh_specular, kNaN, 38},
      {&S::bg_replace_feather, kNaN, 55},
      {&S::relight_angle_deg, kNaN, -35},
      {&S::relight_warmth, kNaN, 12},
      {&S::bg_exposure, kNaN, 0},
  };
  for (const Case& c : cases) {
    S s;
    s.*c.member = c.in;
    const S out = s.sanitized();
    EXPECT_EQ(out.*c.member, c.out) << c.in;
    // A second pass must change nothing, so callers may sanitize settings that have been sanitized
    // before.
    EXPECT_EQ(out.sanitized(), out);
  }
}

TEST(AiSceneSettingsTest, SanitizingKeepsBackdropChoiceAndEveryStroke) {
  S s;
  s.enabled = true;
  s.bg_replace_preset = BgReplacePreset::CustomImage;
  s.bg_replace_custom_rgb = {255, 0, 7};
  s.bg_replace_custom_path = "/photos/backdrop.png";
  s.magic_erase_strokes = {
      with<Stroke>([](Stroke& k) {
        k.id = "a";
        // One coordinate is below 0, one above 1, and the last pair is infinite. All of these
        // clamp into 0..1, so the three points survive as (0, 1), (0.5, 0.25) and (1, 0).
        k.points = {{-0.2f, 1.4f}, {0.5f, 0.25f}, {kInf, -kInf}};
        // Below the smallest radius, so it is raised to 0.005.
        k.radius = 0.001f;
      }),
      with<Stroke>([](Stroke& k) {
        // A stroke without points is kept rather than removed, and its radius is still clamped,
        // here from 0.5 down to 0.25.
        k.id = "no points";
        k.radius = 0.5f;
      }),
      with<Stroke>([](Stroke& k) {
        k.id = "a";  // ids are not checked for uniqueness
        // A NaN in either coordinate drops the whole point, because there is no position to clamp.
        // The first and last points go and (0.3, 0.3) stays.
        k.points = {{kNaN, 0.5f}, {0.3f, 0.3f}, {0.1f, kNaN}};
        k.radius = kNaN;
      }),
  };
  // Sanitizing returns a copy, and the checks on `s` below would fail if it edited the strokes in
  // place.
  const S out = s.sanitized();
  // The argument still holds its NaN values.
  EXPECT_TRUE(std::isnan(s.magic_erase_strokes[2].radius));
  EXPECT_EQ(s.magic_erase_strokes[2].points.size(), 3u);
  EXPECT_EQ(s.magic_erase_strokes[0].radius, 0.001f);
  EXPECT_EQ(out.bg_replace_preset, BgReplacePreset::CustomImage);
  EXPECT_EQ(out.bg_replace_custom_rgb, s.bg_replace_custom_rgb);
  EXPECT_EQ(out.bg_replace_custom_path, s.bg_replace_custom_path);
  // An assertion rather than an expectation, since the indexing below would run past the end of a
  // shorter list.
  ASSERT_EQ(out.magic_erase_strokes.size(), 3u);
  EXPECT_EQ(out.magic_erase_strokes[0], with<Stroke>([](Stroke& k) {
              k.id = "a";
              k.points = {{0.0f, 1.0f}, {0.5f, 0.25f}, {1.0f, 0.0f}};
              k.radius = 0.005f;
            }));
  EXPECT_EQ(out.magic_erase_strokes[1], with<Stroke>([](Stroke& k) {
              k.id = "no points";
              k.radius = 0.25f;
            }));
  // Points without a position are left out; a NaN radius takes the default.
  EXPECT_EQ(out.magic_erase_strokes[2], with<Stroke>([](Stroke& k) {
              // The radius is not set here, so the comparison expects the stroke's default, which
              // the writing test shows as 0.035.
              k.id = "a";
              k.points = {{0.3f, 0.3f}};
            }));
  EXPECT_EQ(out.sanitized(), out);
  // This needs the sanitized copy: JSON has no number for the NaN and infinite values that `s`
  // holds.
  expect_round_trip(out);
}

// Strokes make the settings active whatever the switch says, and even a stroke with no points
// counts. The other effects need `enabled` plus a value past their threshold.
TEST(AiSceneSettingsTest, ActiveTest) {
  const Stroke one_stroke = with<Stroke>([](Stroke& k) { k.points = {{0.5f, 0.5f}}; });
  // Switches the settings on and then applies one edit, so a row that turns active does so because
  // of that edit alone; the "enabled only" row is the control.
  const auto enabled_with = [](auto edit) {
    return with<S>([&](S& s) {
      s.enabled = true;
      edit(s);
    });
  };
  struct Case {
    const char* what;
    S settings;
    bool active;
  };
  // The thresholds are strict where a row sits on one: saturation 0.5 is inactive while -0.6 is
  // active. Exposure, warmth and saturation count by size, so negative values work too, but bokeh
  // -50 is inactive because a strength below zero is no strength.
  const Case cases[] = {
      {"default", S{}, false},
      {"disabled with a stroke", with<S>([&](S& s) { s.magic_erase_strokes = {one_stroke}; }),
       true},
      {"disabled with an empty stroke", with<S>([](S& s) { s.magic_erase_strokes = {Stroke{}}; }),
       true},
      {"disabled with bokeh and backdrop", with<S>([](S& s) {
         // Both values would count if the switch were on; the expected result shows that they
         // don't while it is off.
         s.bokeh_strength = 100;
         s.bg_replace_preset = BgReplacePreset::PureWhite;
       }),
       false},
      {"enabled only", enabled_with([](S&) {}), false},
      {"bg exposure -0.03", enabled_with([](S& s) { s.bg_exposure = -0.03f; }), true},
      {"bg exposure 0.02", enabled_with([](S& s) { s.bg_exposure = 0.02f; }), false},
      {"backdrop pure white",
       enabled_with([](S& s) { s.bg_replace_preset = BgReplacePreset::PureWhite; }), true},
      {"bokeh 0.6", enabled_with([](S& s) { s.bokeh_strength = 0.6f; }), true},
      {"bokeh -50", enabled_with([](S& s) { s.bokeh_strength = -50; }), false},
      {"bg warmth -0.6", enabled_with([](S& s) { s.bg_warmth = -0.6f; }), true},
      {"bg saturation 0.5", enabled_with([](S& s) { s.bg_saturation = 0.5f; }), false},
      {"bg saturation -0.6", enabled_with([](S& s) { s.bg_saturation = -0.6f; }), true},
      {"backdrop smooth 1", enabled_with([](S& s) { s.bg_backdrop_smooth = 1; }), true},
      {"relight 1", enabled_with([](S& s) { s.relight_strength = 1; }), true},
      {"night 1", enabled_with([](S& s) { s.night_rescue_strength = 1; }), true},
      {"deblur 1", enabled_with([](S& s) { s.deblur_strength = 1; }), true},
      {"shaping values only", enabled_with([](S& s) {
         // These members only shape an effect that something else turns on, so moving all of them
         // away from their defaults still leaves the settings inactive.
         s.focus_depth_offset = 40;
         s.bokeh_specular = 100;
         s.bg_replace_feather = 0;
         s.bg_edge_shift = 9;
         s.relight_angle_deg = 90;
         s.relight_warmth = -50;
         s.bg_replace_custom_rgb = {1, 2, 3};
         s.bg_replace_custom_path = "x.png";
       }),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.settings.is_active(), c.active) << c.what;
}

// The factor multiplies the strengths and leaves the shaping values alone. It is capped at 1, and
// at 0.01 or below the result is switched off.
TEST(AiSceneSettingsTest, Scaling) {
  S s;
  s.enabled = true;
  s.bokeh_strength = 80;
  s.bg_exposure = 1.5f;
  s.bg_warmth = -40;
  s.bg_saturation = 20;
  s.bg_backdrop_smooth = 10;
  s.relight_strength = 60;
  s.night_rescue_strength = 50;
  s.deblur_strength = 30;
  s.focus_depth_offset = 20;
  s.bg_edge_shift = -4;
  s.bg_replace_preset = BgReplacePreset::GoldenBokeh;
  s.bg_replace_custom_path = "p.jpg";
  // Present so that the tests can see scaling remove it; an erase stroke has no half strength.
  s.magic_erase_strokes = {Stroke{}};

  // Starting from a copy makes the members not overwritten below part of the check: focus offset
  // 20, edge shift -4, the preset and the path must come through unchanged.
  S half_expected = s;
  half_expected.bokeh_strength = 40;
  half_expected.bg_exposure = 0.75f;
  half_expected.bg_warmth = -20;
  half_expected.bg_saturation = 10;
  half_expected.bg_backdrop_smooth = 5;
  half_expected.relight_strength = 30;
  half_expected.night_rescue_strength = 25;
  half_expected.deblur_strength = 15;
  half_expected.magic_erase_strokes.clear();
  EXPECT_EQ(s.scaled(0.5f), half_expected);

  // Even a factor of 1 drops the strokes, so the result is not equal to `s`.
  S full_expected = s;
  full_expected.magic_erase_strokes.clear();
  EXPECT_EQ(s.scaled(1.0f), full_expected);
  EXPECT_EQ(s.scaled(2.0f), full_expected);

  // The scaled copy is sanitized as well: values out of range come back clamped.
  S wide = s;
  // The focus offset isn't scaled, yet 80 still comes back as 50, so clamping covers the unscaled
  // members too.
  wide.focus_depth_offset = 80;
  wide.bokeh_strength = 150;
  EXPECT_EQ(wide.scaled(1.0f).focus_depth_offset, 50.0f);
  EXPECT_EQ(wide.scaled(1.0f).bokeh_strength, 100.0f);

  // 0.01 itself counts as off, as do zero, a negative factor and NaN. Off clears the switch and
  // the preset, while the angle and the custom path are kept.
  for (float off : {0.01f, 0.0f, -0.2f, kNaN}) {
    const S out = s.scaled(off);
    EXPECT_FALSE(out.enabled) << off;
    EXPECT_EQ(out.bg_replace_preset, BgReplacePreset::None) << off;
    EXPECT_EQ(out.relight_angle_deg, -35.0f) << off;
    EXPECT_EQ(out.bg_replace_custom_path, "p.jpg") << off;
  }
  // A switched-off copy still carries scaled strengths, 80 * 0.01 = 0.8. The comparison allows for
  // rounding because 0.01 has no exact float form.
  EXPECT_FLOAT_EQ(s.scaled(0.01f).bokeh_strength, 0.8f);
  EXPECT_EQ(s.scaled(kNaN), s.scaled(0.0f));
  EXPECT_EQ(s.scaled(0.0f).bokeh_strength, 0.0f);
  // Just above the limit: the switch and the preset both survive.
  EXPECT_TRUE(s.scaled(0.0101f).enabled);
  EXPECT_EQ(s.scaled(0.0101f).bg_replace_preset, BgReplacePreset::GoldenBokeh);
}

TEST(AiSceneSettingsJsonTest, ReadingTheSection) {
  // The second half of each row is either the expected settings or the expected error text.
  // Members absent from the text keep their defaults.
  expect_reads<S>({
      {"{}", S{}},
      {R"({"bgReplacePreset": {"studio_carbon": null}})",
       with<S>([](S& s) { s.bg_replace_preset = BgReplacePreset::StudioCarbon; })},
      {R"({"bgReplacePreset": "custom_image", "bgReplaceCustomPath": "C:\\bg\u00e9.png"})",
       with<S>([](S& s) {
         s.bg_replace_preset = BgReplacePreset::CustomImage;
         // The JSON escape for é becomes its two UTF-8 bytes, and the doubled backslash becomes a
         // single one.
         s.bg_replace_custom_path = "C:\\bg\xC3\xA9.png";
       })},
      {R"({"bgReplaceCustomRgb": [0, 128, 255], "bgReplaceCustomPath": null})", with<S>([](S& s) {
         s.bg_replace_custom_rgb = {0, 128, 255};
       })},
      {R"({"magicEraseStrokes": [{}, {"id": "b", "points": [[0.1, 2], [-1, 0]], "radius": 1}]})",
       with<S>([](S& s) {
         // An empty object reads as a default stroke. The second stroke keeps coordinates 2 and -1
         // and radius 1, all of which sanitizing would pull into range.
         s.magic_erase_strokes = {Stroke{}, with<Stroke>([](Stroke& k) {
                                    k.id = "b";
                                    k.points = {{0.1f, 2.0f}, {-1.0f, 0.0f}};
                                    k.radius = 1.0f;
                                  })};
       })},
      {"[true, 10]", with<S>([](S& s) {
         // An array fills the members in declared order and may stop early. One element more than
         // there are members is an error, as the next row shows with twenty for nineteen.
         s.enabled = true;
         s.bokeh_strength = 10;
       })},
      {"[false,0,0,38,0,0,0,0,\"none\",[12,12,12],null,55,0,0,-35,12,[],0,0,0]",
       "trailing characters"},
      {R"({"bgReplaceCustomRgb": [300, 0, 0]})", "invalid value: integer `300`, expected u8"},
      {R"({"bgReplaceCustomRgb": [12, 12]})", "invalid length 2, expected an array of length 3"},
      {R"({"bgReplaceCustomRgb": [1.5, 0, 0]})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"bgReplaceCustomRgb": [1, 2, 3, 4]})", "trailing characters"},
      {R"({"bgReplacePreset": "sky"})",
       "unknown variant `sky`, expected one of `none`, `pure_black`, `pure_white`, "
       "`studio_carbon`, `studio_warm_cream`, `studio_misty_grey`, `golden_bokeh`, "
       "`solid_color`, `custom_image`"},
      {R"({"bgReplacePreset": "None"})",
       "unknown variant `None`, expected one of `none`, `pure_black`, `pure_white`, "
       "`studio_carbon`, `studio_warm_cream`, `studio_misty_grey`, `golden_bokeh`, "
       "`solid_color`, `custom_image`"},
      {R"({"bgReplacePreset": null})", "invalid type: null, expected string or map"},
      {R"({"bgReplaceCustomPath": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"relightWarmth": null})", "invalid type: null, expected f32"},
      {R"({"enabled": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"magicEraseStrokes": null})", "invalid type: null, expected a sequence"},
      {R"({"magicEraseStrokes": [{"points": [[0.5]]}]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"magicEraseStrokes": [{"points": [[0.5, 0.5, 0.5]]}]})", "trailing characters"},
      {R"({"magicEraseStrokes": [{"id": 3}]})", "invalid type: integer `3`, expected a string"},
      {R"({"magicEraseStrokes": [{"radius": 0.1, "radius": 0.1}]})", "duplicate field `radius`"},
      {R"({"magicEraseStrokes": [null]})", "invalid type: null, expected struct MagicEraseStroke"},
      {R"({"deblurStrength": 1, "deblurStrength": 1})", "duplicate field `deblurStrength`"},
  });
}

TEST(AiSceneSettingsJsonTest, ReadingAStroke) {
  // The array order is id, points, radius. A missing radius takes the default, and a fourth
  // element is refused.
  expect_reads<Stroke>({
      {"{}", Stroke{}},
      {"[\"s\", [[0.25, 0.75]]]", with<Stroke>([](Stroke& k) {
         k.id = "s";
         k.points = {{0.25f, 0.75f}};
       })},
      {"[\"s\", [], 0.1, 1]", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct MagicEraseStroke"},
  });
}

TEST(AiSceneSettingsJsonTest, Writing) {
  // The full text fixes key names, key order and number form: whole floats keep their ".0", colour
  // bytes have none, and an unset path is written as null rather than left out.
  EXPECT_EQ(json::to_json_text(S{}),
            R"({"enabled":false,"bokehStrength":0.0,"focusDepthOffset":0.0,)"
            R"("bokehSpecular":38.0,"bgExposure":0.0,"bgWarmth":0.0,"bgSaturation":0.0,)"
            R"("bgBackdropSmooth":0.0,"bgReplacePreset":"none","bgReplaceCustomRgb":[12,12,12],)"
            R"("bgReplaceCustomPath":null,"bgReplaceFeather":55.0,"bgEdgeShift":0.0,)"
            R"("relightStrength":0.0,"relightAngleDeg":-35.0,"relightWarmth":12.0,)"
            R"("magicEraseStrokes":[],"nightRescueStrength":0.0,"deblurStrength":0.0})");
  const S with_stroke = with<S>([](S& s) {
    s.bg_replace_preset = BgReplacePreset::StudioWarmCream;
    // Id and radius are left alone, so the text searched for below shows their defaults being
    // written out.
    s.magic_erase_strokes = {with<Stroke>([](Stroke& k) { k.points = {{0.5f, 0.1f}}; })};
  });
  const std::string text = json::to_json_text(with_stroke);
  EXPECT_NE(text.find(R"("bgReplacePreset":"studio_warm_cream")"), std::string::npos);
  EXPECT_NE(
      text.find(R"("magicEraseStrokes":[{"id":"erase-1","points":[[0.5,0.1]],"radius":0.035}])"),
      std::string::npos);
  // An empty list stays on one line even in the indented form.
  EXPECT_EQ(json::to_json_text_pretty(Stroke{}, "  "),
            "{\n  \"id\": \"erase-1\",\n  \"points\": [],\n  \"radius\": 0.035\n}");
  expect_round_trip(S{});
  expect_round_trip(with_stroke);
}

}  // namespace
}  // namespace zavren::contracts
