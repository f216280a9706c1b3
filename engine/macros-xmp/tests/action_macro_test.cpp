/*
 * Tests run_action_macro, which applies a macro's steps to a set of preview adjustments and
 * returns the new set or an error. The cases pin down how tone steps accumulate and clamp, that
 * the black and white step sets a state, and that a macro with an unsupported step is refused.
 */
#include "zavren/macros_xmp/action_macro.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zavren::macros_xmp {
namespace {

using contracts::PreviewAdjustments;

// The id and name are fixed fillers; the tests that use this helper look at the steps' effect.
StudioActionMacro macro_of(std::vector<ActionStep> steps) {
  return StudioActionMacro{"m", "Macro", std::move(steps)};
}

// The defaults are zero, so a row spells out just the amounts it is about.
AdjustToneStep tone(float exposure, float contrast = 0, float warmth = 0, float saturation = 0) {
  return AdjustToneStep{exposure, contrast, warmth, saturation};
}

// Clamping happens after the sum, not after each step. With 3 + 3 - 3, clamping at every step
// would give 4 - 3 = 1 instead of 3; with warmth -95 - 24 + 24 it would give -100 + 24 = -76
// instead of -95.
TEST(ActionMacro, ToneStepsAddUpAndAreClampedOnce) {
  struct Row {
    const char* what;
    PreviewAdjustments start;
    std::vector<ActionStep> steps;
    PreviewAdjustments expected;
  };
  // Starts from default adjustments and lets the lambda change a few fields, so a row shows only
  // what differs.
  auto with = [](auto fn) {
    PreviewAdjustments a;
    fn(a);
    return a;
  };
  const Row rows[] = {
      {"no steps", with([](auto& a) { a.contrast = 12; }), {}, with([](auto& a) {
         a.contrast = 12;
       })},
      {"3 + 3 clamps at 4", {}, {tone(3), tone(3)}, with([](auto& a) { a.exposure = 4; })},
      {"3 + 3 - 3 is 3", {}, {tone(3), tone(3), tone(-3)}, with([](auto& a) { a.exposure = 3; })},
      {"contrast 90 + 28", with([](auto& a) { a.contrast = 90; }), {tone(0, 28)}, with([](auto& a) {
         a.contrast = 100;
       })},
      {"warmth -95 - 24 + 24",
       with([](auto& a) { a.warmth = -95; }),
       {tone(0, 0, -24), tone(0, 0, 24)},
       with([](auto& a) { a.warmth = -95; })},
      {"switch set, not flipped",
       with([](auto& a) { a.black_and_white = true; }),
       {ToggleBlackAndWhiteStep{true}},
       with([](auto& a) { a.black_and_white = true; })},
      {"true then false", {}, {ToggleBlackAndWhiteStep{true}, ToggleBlackAndWhiteStep{false}}, {}},
      {"other settings stay",
       with([](auto& a) { a.hsl.red.hue = 20, a.vignette = -30; }),
       {tone(0.5f, 0, 0, 10)},
       with([](auto& a) {
         a.hsl.red.hue = 20, a.vignette = -30, a.exposure = 0.5f, a.saturation = 10;
       })},
  };
  for (const Row& row : rows) {
    auto out = run_action_macro(row.start, macro_of(row.steps));
    ASSERT_TRUE(out.has_value()) << row.what;
    EXPECT_EQ(*out, row.expected) << row.what;
  }
}

TEST(ActionMacro, EditorialMacroOnNeutralSettings) {
  const StudioActionMacro macro{"editorial_bw_punch",
                                "Editorial B&W Studio",
                                {ToggleBlackAndWhiteStep{true}, tone(0.15f, 28, 0, 0)}};
  auto out = run_action_macro(PreviewAdjustments{}, macro);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->black_and_white);
  EXPECT_FLOAT_EQ(out->exposure, 0.15f);
  EXPECT_FLOAT_EQ(out->contrast, 28.0f);
  // A second run adds again, 28 + 28 = 56, because the steps are relative to the settings they are
  // given.
  auto twice = run_action_macro(*out, macro);
  EXPECT_FLOAT_EQ(twice->contrast, 56.0f);
}

// The unsupported step follows a valid tone step, so the message must say step 2, counting from
// one, and the valid step must not yield a partial result.
TEST(ActionMacro, StepsTheStudioCannotRunRefuseTheMacro) {
  struct Row {
    ActionStep step;
    const char* text;
  };
  const Row rows[] = {
      {ApplyRecipeStep{"warm", 80}, "Invalid parameter: Macro step 2 (apply_recipe) cannot run"},
      {SetWatermarkStep{"PROOF", 0.4f}, "Invalid parameter: Macro step 2 (set_watermark) cannot"},
      {ResizeLongEdgeStep{2048}, "Invalid parameter: Macro step 2 (resize_long_edge) cannot"},
  };
  for (const Row& row : rows) {
    auto out = run_action_macro(PreviewAdjustments{}, macro_of({tone(1), row.step}));
    ASSERT_FALSE(out.has_value());
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(out.error().to_string().rfind(row.text, 0), 0u) << out.error().to_string();
  }
}

}  // namespace
}  // namespace zavren::macros_xmp
