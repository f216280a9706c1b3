/*
 * Pins down the rules of AiPostureClothesSettings: limiting, the active test, scaling and the JSON
 * form. Its amounts do not share one range, because some work in two directions and others start
 * at 0, and that difference decides both the clamping and what counts as active. Child-safe mode
 * removes body sculpting but leaves posture and clothing corrections usable. Scaling multiplies
 * the raw amounts and then sanitizes, so limits and the lock always apply to the scaled values.
 */
#include "zavren/contracts/ai_posture_clothes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record_test_support.hpp"
#include "zavren/contracts/ai_posture_clothes_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;
using P = AiPostureClothesSettings;
using Amount = float P::*;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using test::with;

TEST(AiPostureClothesSettingsTest, SanitizingClampsEachAmountToItsOwnRange) {
  struct Case {
    Amount member;
    float in;
    float out;
  };
  // Height runs from -50 to 50, and the other two-way amounts here from -100 to 100. Jawline,
  // dewrinkling and lace preservation start at 0, so a negative value becomes 0 instead of being
  // mirrored.
  const Case cases[] = {
      {&P::height_stretch, 80, 50},
      {&P::height_stretch, -80, -50},
      {&P::jawline_sculpt, -20, 0},
      {&P::jawline_sculpt, 120, 100},
      {&P::waist_sculpt, -150, -100},
      {&P::arms_sculpt, 150, 100},
      {&P::hips_sculpt, -60, -60},
      {&P::dewrinkle_preserve_lace, 120, 100},
      {&P::dewrinkle_clothes, -1, 0},
      {&P::straighten_head, -130, -100},
      {&P::level_shoulders, kInf, 100},
      {&P::level_shoulders, -kInf, -100},
      // A NaN becomes the member's default.
      {&P::dewrinkle_preserve_lace, kNaN, 84},
      {&P::height_stretch, kNaN, 0},
      {&P::straighten_head, kNaN, 0},
  };
  for (const Case& c : cases) {
    P p;
    p.*c.member = c.in;
    const P s = p.sanitized();
    EXPECT_EQ(s.*c.member, c.out) << c.in;
    // Checks that a second pass changes nothing, and also that no NaN is left, since a record
    // containing one would not equal itself.
    EXPECT_EQ(s.sanitized(), s);
  }
}

// The lock clears waist, arms, hips, height and jawline to 0 whatever they held, including the NaN
// in hips. Shoulder levelling, dewrinkling and the switches keep their values.
TEST(AiPostureClothesSettingsTest, TheChildSafeLockZeroesBodySculptingOnly) {
  P p;
  p.enabled = true;
  p.child_safe_mode = true;
  p.bg_repair_enabled = false;
  p.target_person_index = 1;
  p.waist_sculpt = -60;
  p.arms_sculpt = 30;
  p.hips_sculpt = kNaN;
  p.height_stretch = 20;
  p.jawline_sculpt = 40;
  p.level_shoulders = 30;
  p.dewrinkle_clothes = 50;
  const P before = p;
  const P s = p.sanitized();
  EXPECT_EQ(s, with<P>([](P& e) {
              e.enabled = true;
              e.child_safe_mode = true;
              e.bg_repair_enabled = false;
              e.target_person_index = 1;
              e.level_shoulders = 30;
              e.dewrinkle_clothes = 50;
            }));
  // Only one member is compared because p still holds a NaN in hips_sculpt, so comparing the whole
  // records would fail even though nothing changed.
  EXPECT_EQ(p.waist_sculpt, before.waist_sculpt);  // the argument is untouched
  expect_round_trip(s);
}

TEST(AiPostureClothesSettingsTest, ActiveTest) {
  const auto enabled_with = [](auto edit) {
    return with<P>([&](P& p) {
      p.enabled = true;
      edit(p);
    });
  };
  struct Case {
    const char* what;
    P settings;
    bool active;
  };
  // Two-way amounts count by magnitude, so shoulders at -0.6 are active; one-way amounts must
  // themselves exceed 0.5, so jawline at -30 is not. The limit is strict: 0.5 is inactive and 0.51
  // is active. Locked sculpting is ignored, and neither lace preservation nor background repair
  // activates the section alone.
  const Case cases[] = {
      {"enabled only", enabled_with([](P&) {}), false},
      {"shoulders -0.6", enabled_with([](P& p) { p.level_shoulders = -0.6f; }), true},
      {"head 0.5", enabled_with([](P& p) { p.straighten_head = 0.5f; }), false},
      {"jawline -30", enabled_with([](P& p) { p.jawline_sculpt = -30; }), false},
      {"jawline 30", enabled_with([](P& p) { p.jawline_sculpt = 30; }), true},
      {"waist 50", enabled_with([](P& p) { p.waist_sculpt = 50; }), true},
      {"height -1", enabled_with([](P& p) { p.height_stretch = -1; }), true},
      {"waist 50 locked", enabled_with([](P& p) {
         p.waist_sculpt = 50;
         p.child_safe_mode = true;
       }),
       false},
      {"shoulders locked", enabled_with([](P& p) {
         p.level_shoulders = 10;
         p.child_safe_mode = true;
       }),
       true},
      {"dewrinkle 0.5", enabled_with([](P& p) { p.dewrinkle_clothes = 0.5f; }), false},
      {"dewrinkle 0.51", enabled_with([](P& p) { p.dewrinkle_clothes = 0.51f; }), true},
      {"dewrinkle -30", enabled_with([](P& p) { p.dewrinkle_clothes = -30; }), false},
      {"lace 100", enabled_with([](P& p) { p.dewrinkle_preserve_lace = 100; }), false},
      {"repair off", enabled_with([](P& p) { p.bg_repair_enabled = false; }), false},
      {"disabled", with<P>([](P& p) {
         p.level_shoulders = 100;
         p.waist_sculpt = 100;
         p.dewrinkle_clothes = 100;
       }),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.settings.is_active(), c.active) << c.what;
}

TEST(AiPostureClothesSettingsTest, Scaling) {
  P p;
  p.enabled = true;
  p.target_person_index = 3;
  p.bg_repair_enabled = false;
  p.level_shoulders = 40;
  p.straighten_head = -20;
  p.waist_sculpt = -60;
  p.arms_sculpt = 30;
  p.hips_sculpt = 10;
  p.height_stretch = 80;  // out of range: scaled first, then clamped
  p.jawline_sculpt = 50;
  p.dewrinkle_clothes = 70;
  p.dewrinkle_preserve_lace = 60;
  // Height shows the order of steps: 80 times 0.5 is 40, which fits the limit of 50, while
  // clamping first would give 25. Lace preservation stays at 60 because it guards detail rather
  // than adding an effect.
  EXPECT_EQ(p.scaled(0.5f), with<P>([](P& e) {
              e.enabled = true;
              e.target_person_index = 3;
              e.bg_repair_enabled = false;
              e.level_shoulders = 20;
              e.straighten_head = -10;
              e.waist_sculpt = -30;
              e.arms_sculpt = 15;
              e.hips_sculpt = 5;
              e.height_stretch = 40;
              e.jawline_sculpt = 25;
              e.dewrinkle_clothes = 35;
              e.dewrinkle_preserve_lace = 60;
            }));
  EXPECT_FALSE(p.scaled(0.01f).enabled);
  EXPECT_TRUE(p.scaled(0.0101f).enabled);
  // An intensity of 3 counts as 1, so nothing is multiplied and only the limits apply; height
  // drops from 80 to 50.
  EXPECT_EQ(p.scaled(3.0f), p.sanitized());
  EXPECT_EQ(p.scaled(kNaN), p.scaled(0.0f));
  EXPECT_EQ(p.scaled(0.0f).level_shoulders, 0.0f);

  // The lock also holds through scaling: sculpting ends at 0 rather than at half its value, while
  // the shoulders still go from 40 to 20.
  P locked = p;
  locked.child_safe_mode = true;
  const P s = locked.scaled(0.5f);
  EXPECT_EQ(s.waist_sculpt, 0);
  EXPECT_EQ(s.height_stretch, 0);
  EXPECT_EQ(s.level_shoulders, 20);
}

TEST(AiPostureClothesSettingsJsonTest, Reading) {
  // As objects, records may omit keys and carry unknown ones with nested values. As arrays, they
  // are read by position, with background repair fourth; the 13 members make a 14th element an
  // error. Only the optional target accepts null, and it rejects 2.0 because a number written with
  // a fraction is not an integer.
  expect_reads<P>({
      {"{}", P{}},
      {R"({"heightStretch": -12.5, "childSafeMode": true, "other": {"a": [1]}})", with<P>([](P& p) {
         p.height_stretch = -12.5f;
         p.child_safe_mode = true;
       })},
      {R"({"targetPersonIndex": 0})", with<P>([](P& p) { p.target_person_index = 0; })},
      {"[true, 2, false, false]", with<P>([](P& p) {
         p.enabled = true;
         p.target_person_index = 2;
         p.bg_repair_enabled = false;
       })},
      {"[false,null,false,true,0,0,0,0,0,0,0,0,84,1]", "trailing characters"},
      {R"({"targetPersonIndex": -2})", "invalid value: integer `-2`, expected u64"},
      {R"({"targetPersonIndex": 2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"bgRepairEnabled": null})", "invalid type: null, expected a boolean"},
      {R"({"waistSculpt": true})", "invalid type: boolean `true`, expected f32"},
      {R"({"jawlineSculpt": 1, "jawlineSculpt": 1})", "duplicate field `jawlineSculpt`"},
      {"\"x\"", "invalid type: string \"x\", expected struct AiPostureClothesSettings"},
  });
}

TEST(AiPostureClothesSettingsJsonTest, WritingTheDefault) {
  // Two defaults here are not empty or zero: background repair is on and lace preservation is 84.
  // A reader that fills in missing keys must supply the same values.
  EXPECT_EQ(json::to_json_text(P{}),
            R"({"enabled":false,"targetPersonIndex":null,"childSafeMode":false,)"
            R"("bgRepairEnabled":true,"levelShoulders":0.0,"straightenHead":0.0,)"
            R"("waistSculpt":0.0,"armsSculpt":0.0,"hipsSculpt":0.0,"heightStretch":0.0,)"
            R"("jawlineSculpt":0.0,"dewrinkleClothes":0.0,"dewrinklePreserveLace":84.0})");
  expect_round_trip(P{});
  expect_round_trip(with<P>([](P& p) {
    p.target_person_index = 9;
    // -0.1 has no exact binary form, so this needs the writer to give enough digits for the same
    // float to be read back.
    p.level_shoulders = -0.1f;
  }));
}

}  // namespace
}  // namespace zavren::contracts
