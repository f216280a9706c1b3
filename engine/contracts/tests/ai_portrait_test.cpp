/*
 * Pins down the rules of AiPortraitSettings: how sanitized() limits the amounts, when is_active()
 * reports work to do, how scaled() fades the retouching, and how the record is read from and
 * written to JSON. Child-safe mode runs through the first three, since it lowers caps, raises the
 * pore floor and disables makeup. The amounts are reached through member pointers in one table, so
 * the same loop can test each of them. Scaling multiplies first and sanitizes afterwards, and the
 * JSON layer stores values without clamping them.
 */
#include "zavren/contracts/ai_portrait.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/ai_portrait_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;
using P = AiPortraitSettings;
using Amount = float P::*;

// NaN is unequal to itself, so a record that still holds one never equals its own copy; the
// whole-record comparisons below rely on sanitizing to remove it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using test::with;

// One row per amount: a label for failure messages, the pointer that selects the member, and its
// upper limit in child-safe mode. The ordinary limits are the same 0 to 100 for all rows, so they
// are not stored.
struct AmountInfo {
  const char* name;
  Amount member;
  float child_safe_hi;
};

// The seventeen amounts with their child-safe caps (pore preservation's floor is 75).
const std::vector<AmountInfo> kAmounts = {
    {"blemishRemove", &P::blemish_remove, 45},
    {"skinSmooth", &P::skin_smooth, 35},
    {"preservePores", &P::preserve_pores, 100},
    {"autoDodgeBurn", &P::auto_dodge_burn, 30},
    {"unifyFaceNeck", &P::unify_face_neck, 45},
    {"rednessReduce", &P::redness_reduce, 100},
    {"shineRemove", &P::shine_remove, 100},
    {"glassesGlareRemove", &P::glasses_glare_remove, 100},
    {"eyeBrighten", &P::eye_brighten, 35},
    {"eyeCatchlights", &P::eye_catchlights, 35},
    {"redVeinRemove", &P::red_vein_remove, 100},
    {"darkCirclesReduce", &P::dark_circles_reduce, 40},
    {"eyeSharpen", &P::eye_sharpen, 100},
    {"teethWhiten", &P::teeth_whiten, 25},
    {"lipEnhance", &P::lip_enhance, 20},
    {"flyawayHairReduce", &P::flyaway_hair_reduce, 100},
    {"subtleMakeup", &P::subtle_makeup, 0},
};

TEST(AiPortraitSettingsTest, SanitizingWithoutChildSafeModeClampsEveryAmountTo0To100) {
  for (const AmountInfo& a : kAmounts) {
    SCOPED_TRACE(a.name);
    // The first entry names std::pair so that the list's element type can be deduced; the bare
    // braces after it could not supply one. Infinities are clamped like other out-of-range
    // numbers, unlike NaN.
    for (auto [in, out] : {std::pair{-20.0f, 0.0f},
                           {130.0f, 100.0f},
                           {40.0f, 40.0f},
                           {-kInf, 0.0f},
                           {kInf, 100.0f}}) {
      P p;
      p.*a.member = in;
      EXPECT_EQ(p.sanitized().*a.member, out) << in;
    }
  }
  // Without child-safe mode, unprotected freckles and makeup of 40 are legal settings and must
  // pass through unchanged.
  P p;
  p.protect_freckles = false;
  p.subtle_makeup = 40;
  EXPECT_EQ(p.sanitized(), p);
}

// Child-safe mode narrows the range per member. Most limits are lower upper caps, but pore
// preservation gets a higher floor instead, so 10 rises to 75 while 150 still drops to 100.
TEST(AiPortraitSettingsTest, ChildSafeSanitizingAppliesTheLowerCaps) {
  struct Case {
    Amount member;
    float in;
    float out;
  };
  const Case cases[] = {
      {&P::preserve_pores, 10, 75},    {&P::preserve_pores, 150, 100},
      {&P::blemish_remove, 80, 45},    {&P::blemish_remove, -5, 0},
      {&P::skin_smooth, 60, 35},       {&P::lip_enhance, 60, 20},
      {&P::teeth_whiten, 90, 25},      {&P::subtle_makeup, 40, 0},
      {&P::redness_reduce, 100, 100},  {&P::dark_circles_reduce, 41, 40},
      {&P::auto_dodge_burn, kInf, 30}, {&P::preserve_pores, -kInf, 75},
  };
  for (const Case& c : cases) {
    P p;
    p.child_safe_mode = true;
    // Starts from false so that the check below proves the mode forces freckle protection on,
    // rather than just seeing the default.
    p.protect_freckles = false;
    p.*c.member = c.in;
    const P s = p.sanitized();
    EXPECT_EQ(s.*c.member, c.out) << c.in;
    EXPECT_TRUE(s.protect_freckles);
    EXPECT_TRUE(s.child_safe_mode);
  }
  // Every cap from the table, reached from above.
  P high;
  // 1000 exceeds every cap, so each result equals its table value, including 0 for makeup.
  high.child_safe_mode = true;
  for (const AmountInfo& a : kAmounts) high.*a.member = 1000;
  const P s = high.sanitized();
  for (const AmountInfo& a : kAmounts) EXPECT_EQ(s.*a.member, a.child_safe_hi) << a.name;
}

// A NaN has no nearest limit, so it falls back to the member's default. For pore preservation that
// is 82 rather than 0, which also lies inside the child-safe range of 75 to 100.
TEST(AiPortraitSettingsTest, SanitizingReplacesNaNByTheMemberDefault) {
  for (bool child_safe : {false, true}) {
    P p;
    p.child_safe_mode = child_safe;
    for (const AmountInfo& a : kAmounts) p.*a.member = kNaN;
    const P s = p.sanitized();
    P expected;
    expected.child_safe_mode = child_safe;
    EXPECT_EQ(s, expected);
    expect_round_trip(s);
  }
}

TEST(AiPortraitSettingsTest, SanitizingKeepsTheSwitchesAndTargetAndIsIdempotent) {
  P p;
  p.enabled = true;
  p.target_person_index = 7;
  p.child_safe_mode = true;
  p.skin_smooth = 90;
  p.preserve_pores = 5;
  p.subtle_makeup = 60;
  const P before = p;
  // sanitized() returns a new record, and the comparison with the earlier copy shows that the
  // source keeps its raw values.
  const P once = p.sanitized();
  EXPECT_EQ(p, before);
  EXPECT_TRUE(once.enabled);
  EXPECT_EQ(once.target_person_index, 7u);
  // The capped values 35, 75 and 0 already satisfy the limits, so another pass leaves them alone.
  EXPECT_EQ(once.sanitized(), once);
}

// A section is active when it is enabled and some retouch amount lies above 0.5. Pore
// preservation, freckle protection and the target only shape or aim other work, so they do not
// count. Negative and NaN amounts fail the comparison, and makeup is ignored in child-safe mode.
TEST(AiPortraitSettingsTest, ActiveTest) {
  struct Case {
    const char* what;
    P settings;
    bool active;
  };
  const auto enabled_with = [](auto edit) {
    return with<P>([&](P& p) {
      p.enabled = true;
      edit(p);
    });
  };
  const Case cases[] = {
      {"default", P{}, false},
      {"enabled only", enabled_with([](P&) {}), false},
      {"pores only", enabled_with([](P& p) { p.preserve_pores = 100; }), false},
      {"freckles off only", enabled_with([](P& p) { p.protect_freckles = false; }), false},
      {"target only", enabled_with([](P& p) { p.target_person_index = 0; }), false},
      {"teeth 0.5", enabled_with([](P& p) { p.teeth_whiten = 0.5f; }), false},
      {"teeth 0.6", enabled_with([](P& p) { p.teeth_whiten = 0.6f; }), true},
      {"negative amount", enabled_with([](P& p) { p.blemish_remove = -50; }), false},
      {"NaN amount", enabled_with([](P& p) { p.eye_sharpen = kNaN; }), false},
      {"makeup", enabled_with([](P& p) { p.subtle_makeup = 50; }), true},
      {"makeup child-safe", enabled_with([](P& p) {
         p.subtle_makeup = 50;
         p.child_safe_mode = true;
       }),
       false},
      {"child-safe with other amount", enabled_with([](P& p) {
         p.child_safe_mode = true;
         p.flyaway_hair_reduce = 1;
       }),
       true},
      {"disabled, all 100", with<P>([](P& p) {
         for (const AmountInfo& a : kAmounts) p.*a.member = 100;
       }),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.settings.is_active(), c.active) << c.what;
  // Each of the fifteen retouch amounts makes an enabled section active on its own.
  for (const AmountInfo& a : kAmounts) {
    // Pore preservation never activates the section, and makeup cannot do so here because
    // child-safe mode is on. The value 1 is below the caps of the remaining amounts.
    if (a.member == &P::preserve_pores || a.member == &P::subtle_makeup) continue;
    P p;
    p.enabled = true;
    p.child_safe_mode = true;
    p.*a.member = 1;
    EXPECT_TRUE(p.is_active()) << a.name;
  }
}

// Pore preservation limits the retouching instead of adding to it, so it stays at 90 while the
// amounts of 80 are halved to 40. Fading it as well would weaken the protection.
TEST(AiPortraitSettingsTest, ScalingMultipliesTheRetouchAmountsButNotPorePreservation) {
  P p;
  p.enabled = true;
  p.target_person_index = 2;
  p.protect_freckles = false;
  p.preserve_pores = 90;
  for (const AmountInfo& a : kAmounts) {
    if (a.member != &P::preserve_pores) p.*a.member = 80;
  }
  const P half = p.scaled(0.5f);
  for (const AmountInfo& a : kAmounts) {
    EXPECT_EQ(half.*a.member, a.member == &P::preserve_pores ? 90 : 40) << a.name;
  }
  EXPECT_TRUE(half.enabled);
  EXPECT_EQ(half.target_person_index, 2u);
  EXPECT_FALSE(half.protect_freckles);

  struct Case {
    float t;
    bool enabled;
    float blemish;
  };
  // The switch needs an intensity strictly above 0.01, but the amounts are multiplied either way:
  // 80 times 0.01 leaves 0.8 in a disabled section. An intensity of 2 counts as 1; negative and
  // NaN ones count as 0.
  const Case cases[] = {{0.01f, false, 0.8f}, {0.0101f, true, 0.808f}, {2.0f, true, 80.0f},
                        {-0.2f, false, 0.0f}, {kNaN, false, 0.0f},     {0.0f, false, 0.0f}};
  for (const Case& c : cases) {
    const P s = p.scaled(c.t);
    EXPECT_EQ(s.enabled, c.enabled) << c.t;
    // Allows for float rounding, since products such as 80 times 0.0101 need not equal the literal
    // exactly.
    EXPECT_FLOAT_EQ(s.blemish_remove, c.blemish) << c.t;
  }
  EXPECT_EQ(p.scaled(1.0f), p.sanitized());
}

// The order matters: 100 times 0.5 is 50, which is then capped at 35. Capping first would give
// 17.5. Pore preservation is not multiplied, so its 10 is simply raised to the floor of 75.
TEST(AiPortraitSettingsTest, ScalingAppliesTheChildSafeLimitsAfterwards) {
  P p;
  p.enabled = true;
  p.child_safe_mode = true;
  p.skin_smooth = 100;
  p.subtle_makeup = 100;
  p.preserve_pores = 10;
  const P s = p.scaled(0.5f);
  EXPECT_EQ(s.skin_smooth, 35);
  EXPECT_EQ(s.subtle_makeup, 0);
  EXPECT_EQ(s.preserve_pores, 75);
  EXPECT_TRUE(s.protect_freckles);
}

// Pairs each text with the expected record or the exact error message. Missing keys keep their
// defaults and unknown keys are skipped even when repeated, but a repeated known key is an error.
// Null is accepted only for the optional target. A number too large for a float, such as 1e39, is
// read as infinity; limiting it is left to sanitized().
TEST(AiPortraitSettingsJsonTest, Reading) {
  expect_reads<P>({
      {"{}", P{}},
      {" {\"unknown\": [[{}]], \"unknown\": 1} ", P{}},
      {R"({"targetPersonIndex": 3, "teethWhiten": 12, "enabled": true})", with<P>([](P& p) {
         p.target_person_index = 3;
         p.teeth_whiten = 12;
         p.enabled = true;
       })},
      {R"({"targetPersonIndex": null})", P{}},
      {R"({"targetPersonIndex": 18446744073709551615})",
       with<P>([](P& p) { p.target_person_index = UINT64_MAX; })},
      {R"({"blemishRemove": 1e39})", with<P>([](P& p) { p.blemish_remove = kInf; })},
      {"[true, 0, true, 5.5]", with<P>([](P& p) {
         // An array fills the members in the order in which they are written, and a short one
         // leaves the rest at their defaults. The record has 21 members, so a 22nd element is
         // rejected as trailing characters.
         p.enabled = true;
         p.target_person_index = 0;
         p.child_safe_mode = true;
         p.blemish_remove = 5.5f;
       })},
      {"[]", P{}},
      {"[false,null,false,0,true,0,82,0,0,0,0,0,0,0,0,0,0,0,0,0,7]",
       with<P>([](P& p) { p.subtle_makeup = 7; })},
      {"[false,null,false,0,true,0,82,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "trailing characters"},
      {R"({"targetPersonIndex": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"targetPersonIndex": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"targetPersonIndex": "1"})", "invalid type: string \"1\", expected u64"},
      {R"({"skinSmooth": null})", "invalid type: null, expected f32"},
      {R"({"skinSmooth": "5"})", "invalid type: string \"5\", expected f32"},
      {R"({"childSafeMode": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"protectFreckles": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"enabled": true, "enabled": true})", "duplicate field `enabled`"},
      {"null", "invalid type: null, expected struct AiPortraitSettings"},
      {"5", "invalid type: integer `5`, expected struct AiPortraitSettings"},
  });
}

TEST(AiPortraitSettingsJsonTest, WritingTheDefault) {
  // Compares the whole text, so key order, the explicit null and the ".0" on whole floats are part
  // of the contract. Reordering the fields would also change the meaning of the array form.
  EXPECT_EQ(json::to_json_text(P{}),
            R"({"enabled":false,"targetPersonIndex":null,"childSafeMode":false,)"
            R"("blemishRemove":0.0,"protectFreckles":true,"skinSmooth":0.0,"preservePores":82.0,)"
            R"("autoDodgeBurn":0.0,"unifyFaceNeck":0.0,"rednessReduce":0.0,"shineRemove":0.0,)"
            R"("glassesGlareRemove":0.0,"eyeBrighten":0.0,"eyeCatchlights":0.0,)"
            R"("redVeinRemove":0.0,"darkCirclesReduce":0.0,"eyeSharpen":0.0,"teethWhiten":0.0,)"
            R"("lipEnhance":0.0,"flyawayHairReduce":0.0,"subtleMakeup":0.0})");
  expect_round_trip(P{});
  expect_round_trip(with<P>([](P& p) {
    p.enabled = true;
    p.target_person_index = 4;
    p.eye_brighten = 12.25f;
    // Outside the 0 to 100 range on purpose: JSON has to carry raw values as they are.
    p.lip_enhance = -3;
  }));
}

}  // namespace
}  // namespace zavren::contracts
