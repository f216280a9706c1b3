/*
 * Checks the prepared develop parameters against hand-worked values: white balance at the slider
 * extremes, the flag of each optional step just inside and outside its threshold, and one full set
 * of settings carried through to the prepared record. The first two tests go through a helper that
 * sanitizes first, as the function under test expects; the last sanitizes once itself and compares
 * the results with direct calls.
 */
#include "zavren/develop_params/global_develop_params.hpp"

#include <gtest/gtest.h>

namespace zavren::develop_params {
namespace {

using contracts::PreviewAdjustments;

// Default source statistics are enough here, since the tests using this helper don't look at them.
GlobalDevelopParams params_of(const PreviewAdjustments& a) {
  return make_global_develop_params(a.sanitized(), color_mgmt::LabStats{});
}

TEST(DevelopParams, WhiteBalanceFactorsAndFloors) {
  PreviewAdjustments a;
  a.warmth = 100;
  a.tint = -100;
  GlobalDevelopParams p = params_of(a);
  // Warmth and tint at opposite ends give 1.11, 1.26 and 0.69, the last being the smallest factor
  // that values within ±100 can produce.
  EXPECT_FLOAT_EQ(p.white_balance[0], 1.0f + 0.22f - 0.11f);
  EXPECT_FLOAT_EQ(p.white_balance[1], 1.0f + 0.04f + 0.22f);
  EXPECT_FLOAT_EQ(p.white_balance[2], 1.0f - 0.20f - 0.11f);
  // The floor of 0.1 is reached only through out-of-range values, which sanitizing prevents.
  a.warmth = -100;
  a.tint = 100;
  p = params_of(a);
  EXPECT_FLOAT_EQ(p.white_balance[1], 1.0f - 0.04f - 0.22f);
}

TEST(DevelopParams, OptionalStepGates) {
  PreviewAdjustments a;
  GlobalDevelopParams p = params_of(a);
  // With defaults every flag is off, so a flag that is on in a case below was switched on by that
  // case's edit.
  EXPECT_FALSE(p.zones || p.neighbourhood || p.wheels || p.hsl_mixer || p.curves || p.colour_match);

  // Each case pairs one edit with a pointer to the flag it should affect. The lambdas capture
  // nothing, which is what lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*edit)(PreviewAdjustments&);
    bool GlobalDevelopParams::*gate;
    bool expected;
  };
  const Case cases[] = {
      {"blacks", [](PreviewAdjustments& x) { x.blacks = -0.01f; }, &GlobalDevelopParams::zones,
       true},
      {"no zone slider", [](PreviewAdjustments& x) { x.exposure = 1; }, &GlobalDevelopParams::zones,
       false},
      {"clarity", [](PreviewAdjustments& x) { x.clarity = 0.002f; },
       &GlobalDevelopParams::neighbourhood, true},
      {"tiny texture", [](PreviewAdjustments& x) { x.texture = 0.0009f; },
       &GlobalDevelopParams::neighbourhood, false},
      {"wheel", [](PreviewAdjustments& x) { x.color_wheels.midtones.saturation = 0.0002f; },
       &GlobalDevelopParams::wheels, true},
      {"wheel hue only", [](PreviewAdjustments& x) { x.color_wheels.midtones.hue = 200; },
       &GlobalDevelopParams::wheels, false},
      {"hsl", [](PreviewAdjustments& x) { x.hsl.aqua.luminance = -0.0002f; },
       &GlobalDevelopParams::hsl_mixer, true},
      {"curve near diagonal",
       [](PreviewAdjustments& x) {
         // Lifting the curve's start by 0.0009 still counts as identity, while 0.002 in the next
         // case does not; the tolerance lies between the two.
         x.tone_curves.red = {{0, 0.0009f}, {1, 1}};
       },
       &GlobalDevelopParams::curves, false},
      {"curve",
       [](PreviewAdjustments& x) {
         x.tone_curves.red = {{0, 0.002f}, {1, 1}};
       },
       &GlobalDevelopParams::curves, true},
      {"match strength 0.5",
       [](PreviewAdjustments& x) {
         // Strength must be above 0.5, so exactly 0.5 leaves the match off; the last case passes
         // with 0.6.
         x.color_match = {true, {}, "r", {50, 0, 0}, {20, 10, 10}, 0.5f, true};
       },
       &GlobalDevelopParams::colour_match, false},
      {"match without name",
       [](PreviewAdjustments& x) {
         // The third member, the reference name, is empty here. Enabled and strength 80 would
         // otherwise pass, so the name alone decides.
         x.color_match = {true, "p", {}, {50, 0, 0}, {20, 10, 10}, 80, true};
       },
       &GlobalDevelopParams::colour_match, false},
      {"match disabled",
       [](PreviewAdjustments& x) {
         x.color_match = {false, {}, "r", {50, 0, 0}, {20, 10, 10}, 80, true};
       },
       &GlobalDevelopParams::colour_match, false},
      {"match",
       [](PreviewAdjustments& x) {
         x.color_match = {true, {}, "r", {50, 0, 0}, {20, 10, 10}, 0.6f, true};
       },
       &GlobalDevelopParams::colour_match, true},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one edit from leaking into the next.
    PreviewAdjustments x;
    c.edit(x);
    EXPECT_EQ(params_of(x).*c.gate, c.expected) << c.what;
  }
}

// The prepared develop is the parameters and the curve table of the same settings, with the
// wheels kept as stored beside their tints for the shader, which derives the tints itself.
TEST(DevelopParams, PreparedOnceForBothDevelops) {
  PreviewAdjustments a;
  a.exposure = 0.5f;
  a.color_wheels.shadows = {215, 12, -4};
  // A lifted master curve makes the table differ from the diagonal, so a table built from default
  // curves would fail the comparison.
  a.tone_curves.rgb = {{0, 0.05f}, {0.5f, 0.6f}, {1, 1}};
  // Match luminance is false against the record's default of true, so a forgotten copy would show.
  a.color_match = {true, {}, "r", {60, 5, -3}, {18, 9, 11}, 70, false};
  const PreviewAdjustments s = a.sanitized();
  // These source statistics differ from the target in each number, which would expose a swap of
  // the two.
  const color_mgmt::LabStats stats{{41, 2, 3}, {12, 6, 7}};
  const GlobalDevelop prepared = prepare_global_develop(s, stats);
  EXPECT_EQ(prepared.curves, build_curve_table(s.tone_curves));
  // Exact equality is fair here: both sides run the same calculation on the same input.
  EXPECT_EQ(prepared.params.exposure_gain, make_global_develop_params(s, stats).exposure_gain);
  EXPECT_EQ(prepared.params.wheel_settings[0], (Rgb{215, 12, -4}));
  EXPECT_EQ(prepared.params.wheel_tint[0], wheel_tint(215, 12));
  EXPECT_EQ(prepared.params.source, stats);
  EXPECT_EQ(prepared.params.target.mean, (color_mgmt::Lab{60, 5, -3}));
  EXPECT_FLOAT_EQ(prepared.params.match_weight, 0.7f);
  EXPECT_FALSE(prepared.params.match_luminance);
}

}  // namespace
}  // namespace zavren::develop_params
