/*
 * Covers the eight-band mixer and the three-range colour wheels: limiting, the neutral check,
 * scaling and JSON. The main distinction is between wheel hue, an angle that wraps, and the other
 * values, which are offsets or amounts that clamp. A wheel's hue therefore stays out of the
 * neutral check and out of scaling, whereas a band's hue is an ordinary offset and takes part in
 * both. Reading and scaling leave hues unwrapped, and sanitizing is the step that wraps them.
 */
#include "zavren/contracts/color_mixers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/color_mixers_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_read_errors;
using test::expect_reads;
using test::expect_round_trip;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Hue is brought into one turn, saturation is held to 0..100 and luminance to -100..100.
TEST(ColorWheel, SanitizedWrapsTheHueAndClampsTheRest) {
  struct Case {
    ColorWheel input;
    ColorWheel expected;
  };
  // 725 loses two turns and gives 5; -1000.5 gains three turns, 1080, and gives 79.5. An infinite
  // hue has no remainder, so it becomes 0 like NaN, while infinite saturation and luminance go to
  // their bounds.
  const std::vector<Case> cases = {
      {{-30.0f, 0.0f, 0.0f}, {330.0f, 0.0f, 0.0f}},
      {{725.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}},
      {{360.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {{-0.00001f, 0.0f, 0.0f}, {360.0f, 0.0f, 0.0f}},  // 359.99999 rounds to 360 in f32
      {{-1000.5f, 0.0f, 0.0f}, {79.5f, 0.0f, 0.0f}},
      {{200.0f, -5.0f, 120.0f}, {200.0f, 0.0f, 100.0f}},
      {{10.0f, 150.0f, -120.0f}, {10.0f, 100.0f, -100.0f}},
      // Not-a-number and infinite values: the result must stay writable as JSON numbers.
      {{kNaN, kNaN, kNaN}, {0.0f, 0.0f, 0.0f}},
      {{kInf, kInf, -kInf}, {0.0f, 100.0f, -100.0f}},
      {{-kInf, -kInf, kInf}, {0.0f, 0.0f, 100.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.input.hue << " " << c.input.saturation << " " << c.input.luminance);
    EXPECT_EQ(c.input.sanitized(), c.expected);
  }
}

TEST(ColorWheel, MinusThreeSixtyWrapsToNegativeZero) {
  const ColorWheel w = ColorWheel{-360.0f, 0.0f, 0.0f}.sanitized();
  EXPECT_EQ(w.hue, 0.0f);
  // The comparison above can't tell the two zeros apart, since -0.0 equals 0.0, so the sign bit is
  // read directly.
  EXPECT_TRUE(std::signbit(w.hue));
  // The writer keeps the sign of zero, so the text differs from that of a plain zero hue.
  EXPECT_EQ(json::to_json_text(w), R"({"hue":-0.0,"saturation":0.0,"luminance":0.0})");
}

TEST(HslMixer, ClampedLimitsAllValues) {
  HslMixer m{};
  m.red = {-250.0f, 250.0f, 50.0f};
  // In a band NaN becomes 0, the neutral value, and the infinities become the bounds.
  m.aqua = {kNaN, kInf, -kInf};
  // Values exactly on the bounds, which must come through unchanged.
  m.magenta = {-100.0f, 100.0f, 0.5f};

  HslMixer expected{};
  expected.red = {-100.0f, 100.0f, 50.0f};
  expected.aqua = {0.0f, 100.0f, -100.0f};
  expected.magenta = m.magenta;
  EXPECT_EQ(m.clamped(), expected);
  EXPECT_EQ(HslMixer{}.clamped(), HslMixer{});
}

TEST(HslMixer, NeutralOnlyWhenEveryValueIsBelowTheThreshold) {
  EXPECT_TRUE(HslMixer{}.is_neutral());
  // Walks three bands and, within each, all three values, so leaving one of the nine out of the
  // neutral check would show up here.
  for (HslBand HslMixer::*band : {&HslMixer::red, &HslMixer::green, &HslMixer::magenta}) {
    for (float HslBand::*value : {&HslBand::hue, &HslBand::saturation, &HslBand::luminance}) {
      // A fresh mixer each time, so that the value under test is the only one that isn't zero.
      HslMixer m{};
      (m.*band).*value = 0.00009f;
      EXPECT_TRUE(m.is_neutral());
      (m.*band).*value = -0.0001f;  // exactly the threshold in f32: a change
      EXPECT_FALSE(m.is_neutral());
      (m.*band).*value = kNaN;
      // NaN must count as a change; a check written as "size at or above the threshold" would miss
      // it.
      EXPECT_FALSE(m.is_neutral());
    }
  }
}

TEST(ColorWheels, NeutralIgnoresHues) {
  ColorWheels w{};
  // A hue only gives a direction. With zero saturation and luminance it has no effect, however
  // large it is.
  w.shadows.hue = 200.0f;
  w.highlights.hue = -40.0f;
  EXPECT_TRUE(w.is_neutral());
  w.midtones.luminance = 0.0001f;
  EXPECT_FALSE(w.is_neutral());
  // Put back to zero so that the saturation set next is the sole cause of the second result.
  w.midtones.luminance = 0.0f;
  w.highlights.saturation = 0.0001f;
  EXPECT_FALSE(w.is_neutral());
}

TEST(ColorMixers, ScalingMultipliesOffsetsAndKeepsWheelHues) {
  HslMixer m{};
  m.red = {40.0f, -20.0f, 10.0f};
  m.purple = {-100.0f, 0.0f, 60.0f};
  HslMixer half{};
  half.red = {20.0f, -10.0f, 5.0f};
  half.purple = {-50.0f, 0.0f, 30.0f};
  EXPECT_EQ(m.scaled(0.5f), half);
  EXPECT_TRUE(m.scaled(0.0f).is_neutral());

  // The last hue, 370, is out of range on purpose: scaling must hand it back as 370, and
  // sanitizing further down turns it into 10.
  const ColorWheels w{{200.0f, 40.0f, -20.0f}, {10.0f, 0.0f, 0.0f}, {370.0f, 100.0f, 100.0f}};
  const ColorWheels quarter{{200.0f, 10.0f, -5.0f}, {10.0f, 0.0f, 0.0f}, {370.0f, 25.0f, 25.0f}};
  EXPECT_EQ(w.scaled(0.25f), quarter);
  EXPECT_TRUE(w.scaled(0.0f).is_neutral());
  // The factor is bounded to 0..1 and a NaN counts as 0.
  EXPECT_EQ(m.scaled(2.0f), m);
  EXPECT_EQ(m.scaled(kNaN), HslMixer{});
  // Compared with a zero scaling rather than with default wheels, because the hues survive even a
  // factor of 0.
  EXPECT_EQ(w.scaled(-1.0f), w.scaled(0.0f));
  EXPECT_EQ(w.scaled(kNaN), w.scaled(0.0f));

  const ColorWheels sanitized{
      {200.0f, 40.0f, -20.0f}, {10.0f, 0.0f, 0.0f}, {10.0f, 100.0f, 100.0f}};
  EXPECT_EQ(w.sanitized(), sanitized);
}

// ---- JSON forms --------------------------------------------------------------------------------

HslMixer mixer_with_red(HslBand red) {
  HslMixer m{};
  m.red = red;
  return m;
}

TEST(ColorMixersJson, ReadsBandsAndWheelsAsGiven) {
  // Keys may come in any order and are matched by exact case, so "Hue" is an unknown key and its
  // string value is skipped without an error. Out-of-range numbers are kept.
  expect_reads<HslBand>({
      {"{}", HslBand{}},
      {"[]", HslBand{}},
      {R"({"luminance": -250, "hue": 1e2})", HslBand{100.0f, 0.0f, -250.0f}},
      {"[1, 2.5]", HslBand{1.0f, 2.5f, 0.0f}},
      {R"({"hue": 1, "Hue": "x", "extra": [[{}]]})", HslBand{1.0f, 0.0f, 0.0f}},
  });
  expect_reads<HslMixer>({
      {"{}", HslMixer{}},
      {R"({"red": {"hue": 10}})", mixer_with_red({10.0f, 0.0f, 0.0f})},
      {"[[1, 2, 3]]", mixer_with_red({1.0f, 2.0f, 3.0f})},
      {R"([{}, {}, {}, {}, {}, {}, {}, [0, 0, 7]])",
       [] {
         // Magenta is the eighth and last band, so the seven empty objects before it show that
         // position alone decides where an element goes.
         HslMixer m{};
         m.magenta.luminance = 7.0f;
         return m;
       }()},
  });
  expect_reads<ColorWheels>({
      {"{}", ColorWheels{}},
      // No wrapping while reading.
      {R"({"highlights": {"hue": 725, "saturation": -5}})",
       ColorWheels{{}, {}, {725.0f, -5.0f, 0.0f}}},
      {"[[], [1, 2, 3]]", ColorWheels{{}, {1.0f, 2.0f, 3.0f}, {}}},
  });
}

TEST(ColorMixersJson, RefusesNullsWrongKindsAndExtraElements) {
  // Neither null nor a bare number can stand in for a wheel; leaving the key out is the way to get
  // the default.
  expect_read_errors<ColorWheels>({
      {R"({"shadows": null})", "invalid type: null, expected struct ColorWheel"},
      {R"({"shadows": 5})", "invalid type: integer `5`, expected struct ColorWheel"},
      {R"({"midtones": {"hue": null}})", "invalid type: null, expected f32"},
      {R"({"midtones": {}, "midtones": {}})", "duplicate field `midtones`"},
      {"[{}, {}, {}, {}]", "trailing characters"},
      {"null", "invalid type: null, expected struct ColorWheels"},
  });
  // An error inside a nested band reaches the caller with the same text as one at the top level.
  expect_read_errors<HslMixer>({
      {R"({"red": [1, 2, 3, 4]})", "trailing characters"},
      {R"({"aqua": {"saturation": true}})", "invalid type: boolean `true`, expected f32"},
      {R"({"blue": {"hue": 1, "hue": 1}})", "duplicate field `hue`"},
      {R"("red")", "invalid type: string \"red\", expected struct HslMixer"},
  });
  expect_read_errors<HslBand>({{"null", "invalid type: null, expected struct HslBand"}});
  expect_read_errors<ColorWheel>(
      {{"1.5", "invalid type: floating point `1.5`, expected struct ColorWheel"}});
}

TEST(ColorMixersJson, WritesEveryKeyInDeclaredOrder) {
  EXPECT_EQ(json::to_json_text(HslMixer{}),
            R"({"red":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("orange":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("yellow":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("green":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("aqua":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("blue":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("purple":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("magenta":{"hue":0.0,"saturation":0.0,"luminance":0.0}})");
  EXPECT_EQ(json::to_json_text(ColorWheels{{330.0f, 12.5f, -3.0f}, {}, {}}),
            R"({"shadows":{"hue":330.0,"saturation":12.5,"luminance":-3.0},)"
            R"("midtones":{"hue":0.0,"saturation":0.0,"luminance":0.0},)"
            R"("highlights":{"hue":0.0,"saturation":0.0,"luminance":0.0}})");

  // A third, 1e-7, 0.1 and negative zero test whether written digits read back to the same float.
  HslMixer m = mixer_with_red({1.0f / 3.0f, -100.0f, 1e-7f});
  m.yellow = {0.1f, 0.0f, -0.0f};
  expect_round_trip(m);
  // 1e13 is far outside the saturation range; the round trip concerns the text form and not the
  // limits.
  expect_round_trip(ColorWheels{{359.5f, 0.5f, -99.0f}, {-0.0f, 1e13f, 3.0f}, {}});
}

TEST(ColorMixersJson, SanitizedNonFiniteValuesReadBack) {
  HslMixer m{};
  m.orange = {kNaN, kInf, -kInf};
  expect_round_trip(m.clamped());
  // Spreads NaN and both infinities over the wheel members, so each of the three wheels has to be
  // made finite before it can be written.
  const ColorWheels w{{kNaN, kInf, kNaN}, {kInf, kNaN, -kInf}, {-kInf, -kInf, kInf}};
  expect_round_trip(w.sanitized());
}

}  // namespace
}  // namespace zavren::contracts
