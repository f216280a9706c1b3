/*
 * Checks two small groups of settings, noise reduction and edge expansion, that follow the same
 * pattern: clamp to a range, decide whether there is anything to do, and convert to and from JSON.
 * In both, one member only shapes the effect, detail protection in the first and the blend feather
 * in the second, and it can't make the settings active by itself. Reading and writing keep
 * out-of-range values, so clamping is a separate step. Scaling is exercised for noise reduction.
 */
#include "zavren/contracts/denoise_expand.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "record_test_support.hpp"
#include "zavren/contracts/denoise_expand_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DenoiseSettings, ClampedBringsEverySliderIntoRange) {
  struct Case {
    DenoiseSettings in, want;
  };
  // All four sliders run from 0 to 100. The last row expects plain defaults: NaN turns into each
  // member's own default, which is 65 for detail protection and 0 for the others.
  const Case cases[] = {
      {{}, {}},
      {{.luminance = 130}, {.luminance = 100}},
      {{.chroma = -1}, {.chroma = 0}},
      {{.enabled = true, .detail_preserve = 101, .high_pass_sharpen = -3},
       {.enabled = true, .detail_preserve = 100, .high_pass_sharpen = 0}},
      {{.luminance = kInf, .chroma = -kInf}, {.luminance = 100, .chroma = 0}},
      {{.luminance = kNaN, .chroma = kNaN, .detail_preserve = kNaN, .high_pass_sharpen = kNaN}, {}},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the input's JSON text identifies the one that fails.
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.clamped(), c.want);
  }
}

TEST(DenoiseSettings, ActiveWhenEnabledAndSomeReductionOrSharpening) {
  struct Case {
    DenoiseSettings s;
    bool active;
  };
  // The limit is strict: 0.5 is still inactive and 0.6 is active. Sharpening works without any
  // noise reduction, but full detail protection alone does nothing, and the switch overrides
  // everything.
  const Case cases[] = {
      {{}, false},
      {{.enabled = true, .detail_preserve = 100}, false},
      {{.enabled = true, .high_pass_sharpen = 0.6f}, true},
      {{.enabled = true, .luminance = 0.5f}, false},
      {{.enabled = true, .luminance = 0.6f}, true},
      {{.enabled = true, .chroma = 0.6f}, true},
      {{.enabled = false, .luminance = 80}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.s));
    EXPECT_EQ(c.s.is_active(), c.active);
  }
}

TEST(DenoiseSettings, ScaledScalesStrengthsAndKeepsDetailProtection) {
  const DenoiseSettings s{.enabled = true,
                          .luminance = 40,
                          .chroma = 20,
                          .detail_preserve = 90,
                          .high_pass_sharpen = 10};
  // Detail protection stays at 90 while the three strengths halve. It says how the reduction is
  // done, not how much of it there is.
  EXPECT_EQ(s.scaled(0.5f), (DenoiseSettings{.enabled = true,
                                             .luminance = 20,
                                             .chroma = 10,
                                             .detail_preserve = 90,
                                             .high_pass_sharpen = 5}));
  // What a factor of zero leaves: switch off, strengths at 0, and the detail protection of the
  // source rather than the default 65.
  const DenoiseSettings off{.detail_preserve = 90};
  EXPECT_EQ(s.scaled(0.0f), off);
  EXPECT_EQ(s.scaled(kNaN), off);
  // The cutoff includes 0.01 itself, and 0.0101 is enough to stay on.
  EXPECT_FALSE(s.scaled(0.01f).enabled);
  EXPECT_TRUE(s.scaled(0.0101f).enabled);
  // Factors above 1 count as 1, so strengths are never raised by scaling.
  EXPECT_EQ(s.scaled(2.0f), s);
}

TEST(EdgeExpandSettings, ClampedLimitsEachEdgeTo35Percent) {
  struct Case {
    EdgeExpandSettings in, want;
  };
  // The four edges stop at 35 while the feather has its own range of 0..100, so 150 becomes 100.
  // An infinite edge goes to the bound on its side, and NaN falls back to the member's default.
  const Case cases[] = {
      {{}, {}},
      {{.top_pct = 50}, {.top_pct = 35}},
      {{.left_pct = -3}, {.left_pct = 0}},
      {{.blend_feather = 150}, {.blend_feather = 100}},
      {{.enabled = true, .bottom_pct = 36, .right_pct = 12.5f, .blend_feather = -1},
       {.enabled = true, .bottom_pct = 35, .right_pct = 12.5f, .blend_feather = 0}},
      {{.top_pct = kInf, .bottom_pct = -kInf}, {.top_pct = 35, .bottom_pct = 0}},
      {{.top_pct = kNaN,
        .bottom_pct = kNaN,
        .left_pct = kNaN,
        .right_pct = kNaN,
        .blend_feather = kNaN},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.clamped(), c.want);
  }
}

TEST(EdgeExpandSettings, ActiveAboveAFifthOfAPercent) {
  struct Case {
    EdgeExpandSettings s;
    bool active;
  };
  // 0.2 itself is inactive, and 0.25 on any one edge is enough; the edges are tested separately,
  // not summed. A full feather with no expansion leaves nothing to blend, so it stays inactive.
  const Case cases[] = {
      {{.enabled = true, .top_pct = 0.2f}, false},
      {{.enabled = true, .top_pct = 0.25f}, true},
      {{.enabled = true, .bottom_pct = 0.25f}, true},
      {{.enabled = true, .left_pct = 0.25f}, true},
      {{.enabled = true, .right_pct = 0.25f}, true},
      {{.enabled = true, .blend_feather = 100}, false},
      {{.enabled = false, .top_pct = 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.s));
    EXPECT_EQ(c.s.is_active(), c.active);
  }
}

TEST(DenoiseExpandJson, ReadsDenoise) {
  // The short array fills switch, luminance and chroma in order and leaves the rest at their
  // defaults. A luminance of 130 is kept, although clamping would make it 100. A duplicate key is
  // refused even with another key in between.
  expect_reads<DenoiseSettings>({
      {"{}", DenoiseSettings{}},
      {"[true, 40, 20]", DenoiseSettings{.enabled = true, .luminance = 40, .chroma = 20}},
      {R"({"luminance": 130})", DenoiseSettings{.luminance = 130}},
      {"[true, 40, 20, 65, 0, 1]", "trailing characters"},
      {R"({"chroma": 1, "luminance": 2, "chroma": 1})", "duplicate field `chroma`"},
      {R"({"chroma": null})", "invalid type: null, expected f32"},
      {R"({"enabled": 0})", "invalid type: integer `0`, expected a boolean"},
      {"null", "invalid type: null, expected struct DenoiseSettings"},
  });
}

TEST(DenoiseExpandJson, ReadsEdgeExpand) {
  // Unknown keys such as "feather" are skipped. In the row with "TopPct" and "topPct" the first is
  // unknown because of its case, so the error comes from the string given for the second.
  expect_reads<EdgeExpandSettings>({
      {"{}", EdgeExpandSettings{}},
      {R"({"feather": 10})", EdgeExpandSettings{}},
      {R"({"topPct": 50, "rightPct": -2.5e0})",
       EdgeExpandSettings{.top_pct = 50, .right_pct = -2.5f}},
      {"[true, 1, 2, 3, 4, 5]", EdgeExpandSettings{.enabled = true,
                                                   .top_pct = 1,
                                                   .bottom_pct = 2,
                                                   .left_pct = 3,
                                                   .right_pct = 4,
                                                   .blend_feather = 5}},
      {"[true, 1, 2, 3, 4, 5, 6]", "trailing characters"},
      {R"({"TopPct": 5, "topPct": "5"})", "invalid type: string \"5\", expected f32"},
      {"[]", EdgeExpandSettings{}},
  });
}

TEST(DenoiseExpandJson, WritesEveryMemberAsHeld) {
  EXPECT_EQ(json::to_json_text(DenoiseSettings{}),
            R"({"enabled":false,"luminance":0.0,"chroma":0.0,"detailPreserve":65.0,)"
            R"("highPassSharpen":0.0})");
  // The switch is off, yet the luminance is written, so turning the effect off does not lose the
  // slider's position.
  EXPECT_EQ(json::to_json_text(DenoiseSettings{.luminance = 80}),
            R"({"enabled":false,"luminance":80.0,"chroma":0.0,"detailPreserve":65.0,)"
            R"("highPassSharpen":0.0})");
  // 50 is above the 35 limit and is still written as 50.
  EXPECT_EQ(json::to_json_text(EdgeExpandSettings{.top_pct = 50}),
            R"({"enabled":false,"topPct":50.0,"bottomPct":0.0,"leftPct":0.0,"rightPct":0.0,)"
            R"("blendFeather":50.0})");
  expect_round_trip(
      DenoiseSettings{.enabled = true, .luminance = 0.1f, .high_pass_sharpen = 1e-7f});
  // The feather is set to 0 because its default is 50: a reader that skipped a zero would give
  // back the default and fail.
  expect_round_trip(EdgeExpandSettings{.enabled = true, .left_pct = 35, .blend_feather = 0});
  // Clamping turns the infinity into 35 and the NaN into 0, which JSON can hold.
  expect_round_trip(EdgeExpandSettings{.top_pct = kInf, .left_pct = kNaN}.clamped());
}

}  // namespace
}  // namespace zavren::contracts
