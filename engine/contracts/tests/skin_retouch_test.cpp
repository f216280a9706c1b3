/*
 * Pins down the behaviour of two skin settings records, FreqSeparationSettings and
 * SkinLabSettings. For both it checks how sliders are clamped, when the record counts as active
 * and how an intensity factor scales it. The JSON tests then cover what the reader accepts or
 * refuses, the exact text the writer produces, and that a clamped record survives writing and
 * reading. Most tests are tables of an input and its expected outcome, with members not named in a
 * row left at their defaults.
 */
#include "zavren/contracts/skin_retouch.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "record_test_support.hpp"
#include "zavren/contracts/skin_retouch_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;
using test::ReadCase;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FreqSeparationSettings, DefaultValues) {
  const FreqSeparationSettings d{};
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.low_smooth, 0.0f);
  EXPECT_EQ(d.pore_preserve, 82.0f);
  EXPECT_EQ(d.texture_detail, 0.0f);
  EXPECT_EQ(d.radius, 6.0f);
  EXPECT_TRUE(d.skin_only);
  // The defaults must lie inside their own ranges: clamping puts them in place of NaN, so one out
  // of range would bring back the kind of value clamping removes.
  EXPECT_EQ(d.clamped(), d);
}

TEST(FreqSeparationSettings, ClampedBringsEverySliderIntoRange) {
  struct Case {
    FreqSeparationSettings in, want;
  };
  // The rows fix these ranges: radius 2 to 18, texture_detail -50 to 50, low_smooth and
  // pore_preserve 0 to 100. Slider rows come in pairs, one input beyond each end, so a changed
  // bound shows up in a single row.
  const Case cases[] = {
      {{.radius = 1}, {.radius = 2}},
      {{.radius = 40}, {.radius = 18}},
      {{.texture_detail = -80}, {.texture_detail = -50}},
      {{.texture_detail = 80}, {.texture_detail = 50}},
      {{.low_smooth = -5}, {.low_smooth = 0}},
      {{.low_smooth = 140}, {.low_smooth = 100}},
      {{.pore_preserve = 120}, {.pore_preserve = 100}},
      {{.pore_preserve = -1}, {.pore_preserve = 0}},
      // Switches are copied as they are.
      {{.enabled = true, .low_smooth = 30, .skin_only = false},
       {.enabled = true, .low_smooth = 30, .skin_only = false}},
      // Infinities go to the bound; NaN takes the member's default so that the record can
      // still be written and read back.
      {{.low_smooth = kInf, .texture_detail = -kInf}, {.low_smooth = 100, .texture_detail = -50}},
      {{.low_smooth = kNaN, .pore_preserve = kNaN, .texture_detail = kNaN, .radius = kNaN}, {}},
  };
  for (const Case& c : cases) {
    // The trace is JSON, so a NaN or infinite input shows as null in a failure message.
    SCOPED_TRACE(json::to_json_text(c.in));
    // A NaN left in the result would fail this check too, because NaN compares unequal even to
    // itself.
    EXPECT_EQ(c.in.clamped(), c.want);
  }
}

TEST(FreqSeparationSettings, ActiveOnlyWhenEnabledAndSmoothingOrTexture) {
  struct Case {
    FreqSeparationSettings s;
    bool active;
  };
  // An amount counts only when its magnitude is above 0.5; 0.5 itself does not, and a float holds
  // 0.5 exactly, so those rows sit right on the boundary. Radius and pore_preserve alone leave the
  // record inactive, even at their maximum, and a disabled record is inactive whatever its
  // amounts.
  const Case cases[] = {
      {{}, false},
      {{.enabled = true}, false},
      {{.enabled = true, .pore_preserve = 100, .radius = 18}, false},
      {{.enabled = true, .low_smooth = 0.5f}, false},
      {{.enabled = true, .low_smooth = 0.6f}, true},
      {{.enabled = true, .texture_detail = -0.5f}, false},
      {{.enabled = true, .texture_detail = -0.6f}, true},
      {{.enabled = true, .texture_detail = 0.6f}, true},
      {{.enabled = false, .low_smooth = 50, .texture_detail = 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.s));
    EXPECT_EQ(c.s.is_active(), c.active);
  }
}

TEST(FreqSeparationSettings, ScaledScalesAmountsAndKeepsTheRest) {
  const FreqSeparationSettings s{.enabled = true,
                                 .low_smooth = 80,
                                 .pore_preserve = 90,
                                 .texture_detail = -40,
                                 .radius = 12,
                                 .skin_only = false};
  // Only low_smooth and texture_detail follow the factor: 80 * 0.5 = 40 and -40 * 0.5 = -20.
  // Radius and pore_preserve describe how the effect works rather than how much of it there is,
  // and stay at 12 and 90.
  EXPECT_EQ(s.scaled(0.5f), (FreqSeparationSettings{.enabled = true,
                                                    .low_smooth = 40,
                                                    .pore_preserve = 90,
                                                    .texture_detail = -20,
                                                    .radius = 12,
                                                    .skin_only = false}));
  // Factors above 1 act as 1. Without that cap the amounts would be 120 and -60, and clamping
  // would turn them into 100 and -50 instead of the original 80 and -40.
  EXPECT_EQ(s.scaled(1.5f), s);
  // What remains at zero intensity: the switch and both amounts are cleared, while pore_preserve,
  // radius and skin_only keep the values of `s`. That is why it is not simply the default record.
  const FreqSeparationSettings off{.enabled = false,
                                   .low_smooth = 0,
                                   .pore_preserve = 90,
                                   .texture_detail = 0,
                                   .radius = 12,
                                   .skin_only = false};
  // A negative factor acts as 0; multiplying by it would flip the sign of texture_detail.
  EXPECT_EQ(s.scaled(-0.2f), off);
  EXPECT_EQ(s.scaled(0.0f), off);
  // The switch stays on only for factors above 0.01, and the two lines test both sides of that
  // limit. `s` is enabled, so the change comes from the factor alone.
  EXPECT_FALSE(s.scaled(0.01f).enabled);
  EXPECT_TRUE(s.scaled(0.0101f).enabled);
  // A NaN intensity counts as 0 instead of spreading NaN through the record.
  EXPECT_EQ(s.scaled(kNaN), off);
  // Out-of-range amounts are clamped after scaling.
  EXPECT_EQ((FreqSeparationSettings{.low_smooth = 300}).scaled(0.5f).low_smooth, 100.0f);
}

TEST(SkinLabSettings, ClampedBringsEverySliderIntoRange) {
  struct Case {
    SkinLabSettings in, want;
  };
  // skin_warmth is the only slider with a negative side, limited to -30 and 30; the other five run
  // from 0 to 100. Since each default is 0, the row full of NaN must come out as the default
  // record.
  const Case cases[] = {
      {{}, {}},
      {{.skin_warmth = 45}, {.skin_warmth = 30}},
      {{.skin_warmth = -45}, {.skin_warmth = -30}},
      {{.enabled = true,
        .redness_reduce = -1,
        .jaundice_reduce = 101,
        .green_bounce_fix = -0.5f,
        .shine_reduce = 250,
        .tone_unify = -kInf},
       {.enabled = true,
        .redness_reduce = 0,
        .jaundice_reduce = 100,
        .green_bounce_fix = 0,
        .shine_reduce = 100,
        .tone_unify = 0}},
      {{.redness_reduce = kNaN,
        .jaundice_reduce = kNaN,
        .green_bounce_fix = kNaN,
        .shine_reduce = kNaN,
        .tone_unify = kNaN,
        .skin_warmth = kNaN},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.clamped(), c.want);
  }
}

TEST(SkinLabSettings, ActiveWhenEnabledAndSomeAmountCounts) {
  struct Case {
    SkinLabSettings s;
    bool active;
  };
  // The rule is the same as for frequency separation, above 0.5 in magnitude, but here any one of
  // the six amounts is enough. Warmth of -0.6 counts although it is negative. Each amount has a
  // row in which it alone activates the record, so one left out of the check would be noticed.
  const Case cases[] = {
      {{.enabled = true}, false},
      {{.enabled = true, .skin_warmth = -0.6f}, true},
      {{.enabled = true, .skin_warmth = 0.4f}, false},
      {{.enabled = true, .skin_warmth = 0.5f}, false},
      {{.enabled = false, .tone_unify = 50}, false},
      {{.enabled = true, .redness_reduce = 0.6f}, true},
      {{.enabled = true, .jaundice_reduce = 0.6f}, true},
      {{.enabled = true, .green_bounce_fix = 0.6f}, true},
      {{.enabled = true, .shine_reduce = 0.6f}, true},
      {{.enabled = true, .tone_unify = 0.5f}, false},
      {{.enabled = true, .tone_unify = 0.6f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.s));
    EXPECT_EQ(c.s.is_active(), c.active);
  }
}

TEST(SkinLabSettings, ScaledScalesAllSixAmounts) {
  const SkinLabSettings s{.enabled = true,
                          .redness_reduce = 40,
                          .jaundice_reduce = 20,
                          .green_bounce_fix = 10,
                          .shine_reduce = 80,
                          .tone_unify = 60,
                          .skin_warmth = -30};
  // A factor of 0.25 keeps every product exact in binary, such as 10 * 0.25 = 2.5 and -30 * 0.25 =
  // -7.5, so exact comparison is sound.
  EXPECT_EQ(s.scaled(0.25f), (SkinLabSettings{.enabled = true,
                                              .redness_reduce = 10,
                                              .jaundice_reduce = 5,
                                              .green_bounce_fix = 2.5f,
                                              .shine_reduce = 20,
                                              .tone_unify = 15,
                                              .skin_warmth = -7.5f}));
  // All six amounts scale and default to 0, so zero intensity gives exactly the default record,
  // unlike frequency separation, where unscaled members survive.
  EXPECT_EQ(s.scaled(0.0f), SkinLabSettings{});
  EXPECT_EQ(s.scaled(kNaN), SkinLabSettings{});
  EXPECT_FALSE(s.scaled(0.01f).enabled);
  EXPECT_TRUE(s.scaled(0.0101f).enabled);
}

TEST(SkinRetouchJson, ReadsFrequencySeparation) {
  // A row with a record must read as that record; a row with a string must fail with exactly that
  // message. Arrays are read by position, and a short one leaves the remaining members at their
  // defaults, while a seventh element is refused. Keys are case-sensitive, and unknown ones are
  // skipped even when repeated, but a repeated known key is an error. The number 1e39 is beyond
  // the largest float, about 3.4e38, and reads as infinity rather than failing.
  expect_reads<FreqSeparationSettings>({
      {"{}", FreqSeparationSettings{}},
      {" [false, 10, 82, 0, 6, true] ", FreqSeparationSettings{.low_smooth = 10}},
      {"[true, 10]", FreqSeparationSettings{.enabled = true, .low_smooth = 10}},
      {"[]", FreqSeparationSettings{}},
      // Reading keeps out-of-range values.
      {R"({"radius": 40})", FreqSeparationSettings{.radius = 40}},
      {R"({"skinOnly": false, "lowSmooth": 1e1, "unknown": [[{"x": [1]}]], "unknown": 2})",
       FreqSeparationSettings{.low_smooth = 10, .skin_only = false}},
      {R"({"Radius": 3})", FreqSeparationSettings{}},
      {R"({"textureDetail": 1e39})", FreqSeparationSettings{.texture_detail = kInf}},
      {"[false, 10, 82, 0, 6, true, 1]", "trailing characters"},
      {R"({"radius": 3, "radius": 3})", "duplicate field `radius`"},
      {R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"lowSmooth": null})", "invalid type: null, expected f32"},
      {R"({"lowSmooth": "5"})", "invalid type: string \"5\", expected f32"},
      {"null", "invalid type: null, expected struct FreqSeparationSettings"},
      {"5", "invalid type: integer `5`, expected struct FreqSeparationSettings"},
  });
}

TEST(SkinRetouchJson, ReadsSkinLab) {
  // The key shineRemove is unknown and ignored, so the result is 30 and no duplicate is reported.
  // The array row holds eight elements for seven members, and the eighth is what gets refused.
  expect_reads<SkinLabSettings>({
      {"{}", SkinLabSettings{}},
      {R"({"toneUnify": 50})", SkinLabSettings{.tone_unify = 50}},
      {R"({"shineRemove": 40, "shineReduce": 30})", SkinLabSettings{.shine_reduce = 30}},
      {R"({"toneUnify": 50, "toneUnify": 50})", "duplicate field `toneUnify`"},
      {"[true, 1, 2, 3, 4, 5, 6, 7]", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct SkinLabSettings"},
  });
}

TEST(SkinRetouchJson, WritesEveryMemberAsHeld) {
  EXPECT_EQ(json::to_json_text(FreqSeparationSettings{}),
            R"({"enabled":false,"lowSmooth":0.0,"porePreserve":82.0,"textureDetail":0.0,)"
            R"("radius":6.0,"skinOnly":true})");
  // Writing does not clamp either: 40 is beyond the upper bound of 18 and still appears in the
  // text.
  EXPECT_EQ(json::to_json_text(FreqSeparationSettings{.radius = 40}),
            R"({"enabled":false,"lowSmooth":0.0,"porePreserve":82.0,"textureDetail":0.0,)"
            R"("radius":40.0,"skinOnly":true})");
  // Members absent from the input are written out with their defaults, so reading and writing
  // again completes a partial record.
  auto read = json::read_json_text<SkinLabSettings>(R"({"toneUnify":50})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(json::to_json_text(*read),
            R"({"enabled":false,"rednessReduce":0.0,"jaundiceReduce":0.0,"greenBounceFix":0.0,)"
            R"("shineReduce":0.0,"toneUnify":50.0,"skinWarmth":0.0})");
  // The indented form uses two spaces per level and ends without a newline.
  EXPECT_EQ(json::to_json_text_pretty(SkinLabSettings{.enabled = true, .skin_warmth = -12.5f}),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"rednessReduce\": 0.0,\n"
            "  \"jaundiceReduce\": 0.0,\n"
            "  \"greenBounceFix\": 0.0,\n"
            "  \"shineReduce\": 0.0,\n"
            "  \"toneUnify\": 0.0,\n"
            "  \"skinWarmth\": -12.5\n"
            "}");
  // 33.3, 0.1 and the 1/3 below have no exact binary form, so they show whether the writer emits
  // enough digits to get the same float back.
  expect_round_trip(FreqSeparationSettings{.enabled = true,
                                           .low_smooth = 33.3f,
                                           .pore_preserve = 0.1f,
                                           .texture_detail = -50,
                                           .radius = 2,
                                           .skin_only = false});
  expect_round_trip(SkinLabSettings{.enabled = true, .redness_reduce = 1.0f / 3.0f});
}

// A clamped record never holds a value that is written as null, so it always reads back.
TEST(SkinRetouchJson, ClampedRecordWithNonFiniteInputReadsBack) {
  // Clamping turns these into low_smooth 0, texture_detail 50 and radius 2, all finite.
  const FreqSeparationSettings f{.low_smooth = kNaN, .texture_detail = kInf, .radius = -kInf};
  expect_round_trip(f.clamped());
  const SkinLabSettings s{.redness_reduce = kNaN, .skin_warmth = -kInf};
  expect_round_trip(s.clamped());
  // The counterpart without clamping: the non-finite members become null in the text, and the
  // reader refuses null for a float.
  EXPECT_FALSE(json::read_json_text<FreqSeparationSettings>(json::to_json_text(f)).has_value());
}

}  // namespace
}  // namespace zavren::contracts
