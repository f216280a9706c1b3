/*
 * Tests the complete adjustments record: when it is neutral, how sanitizing reaches into each
 * section, that copies are independent, and that slider declarations agree with the sanitizing. A
 * filled sample record, optionally with one value put into every float, drives the sweeps across
 * sections. The member table lets single members be moved from that sample into a default record.
 * Slider checks on nested records place the part into a default adjustments record, sanitize the
 * whole and take the part out again, so they exercise the path that real edits take.
 */
#include "zavren/contracts/preview_adjustments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sample_adjustments.hpp"
#include "slider_test_support.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace zavren::contracts {
namespace {

using A = PreviewAdjustments;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies one member from `from` into `to`.
template <auto M>
void take(A& to, const A& from) {
  // The member pointer is a template argument, so each instantiation is an ordinary function that
  // fits the function pointer in MemberCopy.
  to.*M = from.*M;
}

// The key only names the member in failure messages; the function does the work, from its second
// argument into its first.
struct MemberCopy {
  const char* key;
  void (*copy)(A&, const A&);
};

// One entry per member, in declared order.
const std::vector<MemberCopy> kMembers = {
    {"exposure", take<&A::exposure>},
    {"warmth", take<&A::warmth>},
    {"tint", take<&A::tint>},
    {"contrast", take<&A::contrast>},
    {"highlights", take<&A::highlights>},
    {"shadows", take<&A::shadows>},
    {"whites", take<&A::whites>},
    {"blacks", take<&A::blacks>},
    {"vibrance", take<&A::vibrance>},
    {"saturation", take<&A::saturation>},
    {"clarity", take<&A::clarity>},
    {"texture", take<&A::texture>},
    {"dehaze", take<&A::dehaze>},
    {"vignette", take<&A::vignette>},
    {"grain", take<&A::grain>},
    {"blackAndWhite", take<&A::black_and_white>},
    {"toneCurves", take<&A::tone_curves>},
    {"hsl", take<&A::hsl>},
    {"colorWheels", take<&A::color_wheels>},
    {"optics", take<&A::optics>},
    {"colorMatch", take<&A::color_match>},
    {"freqSep", take<&A::freq_sep>},
    {"skinLab", take<&A::skin_lab>},
    {"manualMasks", take<&A::manual_masks>},
    {"dodgeBurn", take<&A::dodge_burn>},
    {"healClone", take<&A::heal_clone>},
    {"manualLiquify", take<&A::manual_liquify>},
    {"denoise", take<&A::denoise>},
    {"edgeExpand", take<&A::edge_expand>},
    {"aiPortrait", take<&A::ai_portrait>},
    {"aiPostureClothes", take<&A::ai_posture_clothes>},
    {"aiScene", take<&A::ai_scene>},
    {"opticsProfile", take<&A::optics_profile>},
    {"filtersFx", take<&A::filters_fx>},
};

TEST(PreviewAdjustments, DefaultIsNeutralAndSanitizesToItself) {
  const A a;
  EXPECT_TRUE(a.is_neutral());
  EXPECT_EQ(a.sanitized(), a);
  EXPECT_EQ(a.clone_copy(), a);
  // Guards the table above: a member added to the JSON fields without an entry there makes the
  // counts differ, instead of quietly escaping the test that walks the table.
  EXPECT_EQ(kMembers.size(), json::RecordJson<A>::fields.size());
}

TEST(PreviewAdjustments, SlidersClampToTheirRanges) {
  struct Case {
    // A pointer to member lets each row choose its slider, which the loop then sets and reads
    // through the same pointer.
    float A::*member;
    float input;
    float expected;
  };
  // Exposure runs from -4 to 4, and grain has no negative side, so -3 becomes 0 while a vignette
  // of -101 becomes -100. Infinities end at the bound on their side. Values inside the range, such
  // as 3.5 and 99.5, must come through unrounded.
  const std::vector<Case> cases = {
      {&A::exposure, 5.0f, 4.0f},
      {&A::exposure, -7.0f, -4.0f},
      {&A::exposure, 3.5f, 3.5f},
      {&A::contrast, 250.0f, 100.0f},
      {&A::vignette, -101.0f, -100.0f},
      {&A::warmth, 99.5f, 99.5f},
      {&A::grain, -3.0f, 0.0f},
      {&A::grain, 150.0f, 100.0f},
      {&A::dehaze, kInf, 100.0f},
      {&A::tint, -kInf, -100.0f},
      {&A::exposure, kInf, 4.0f},
      {&A::grain, -kInf, 0.0f},
      // A NaN slider takes its default: stored text has no form for it.
      {&A::exposure, kNaN, 0.0f},
      {&A::clarity, kNaN, 0.0f},
  };
  for (const Case& c : cases) {
    A a;
    a.*c.member = c.input;
    const A s = a.sanitized();
    EXPECT_EQ(s.*c.member, c.expected) << "input " << c.input;
  }
  // A switch has no range, so sanitizing must carry it over as it is.
  A bw;
  bw.black_and_white = true;
  EXPECT_TRUE(bw.sanitized().black_and_white);
}

TEST(PreviewAdjustments, SanitizingDelegatesToEverySection) {
  // Every float at every depth far out of range: each section must come out as its own
  // sanitizing makes it.
  const A a = test::with_every_float(test::active_adjustments(), 1e6);
  const A s = a.sanitized();
  // The record's own sliders are checked against plain numbers. The sections are checked against
  // their own sanitizing, so this test does not repeat their ranges and fails when the record
  // forgets to call one of them.
  EXPECT_EQ(s.exposure, 4.0f);
  EXPECT_EQ(s.grain, 100.0f);
  EXPECT_EQ(s.tone_curves, a.tone_curves.sanitized());
  EXPECT_EQ(s.hsl, a.hsl.clamped());
  EXPECT_EQ(s.color_wheels.shadows, a.color_wheels.shadows.sanitized());
  EXPECT_EQ(s.color_wheels.midtones, a.color_wheels.midtones.sanitized());
  EXPECT_EQ(s.color_wheels.highlights, a.color_wheels.highlights.sanitized());
  EXPECT_EQ(s.optics, a.optics.clamped());
  EXPECT_EQ(s.color_match, a.color_match.sanitized());
  EXPECT_EQ(s.freq_sep, a.freq_sep.clamped());
  EXPECT_EQ(s.skin_lab, a.skin_lab.clamped());
  EXPECT_EQ(s.manual_masks, a.manual_masks.sanitized());
  EXPECT_EQ(s.dodge_burn, a.dodge_burn.sanitized());
  EXPECT_EQ(s.heal_clone, a.heal_clone.sanitized());
  EXPECT_EQ(s.manual_liquify, a.manual_liquify.sanitized());
  EXPECT_EQ(s.denoise, a.denoise.clamped());
  EXPECT_EQ(s.edge_expand, a.edge_expand.clamped());
  EXPECT_EQ(s.ai_portrait, a.ai_portrait.sanitized());
  EXPECT_EQ(s.ai_posture_clothes, a.ai_posture_clothes.sanitized());
  EXPECT_EQ(s.ai_scene, a.ai_scene.sanitized());
  EXPECT_EQ(s.optics_profile, a.optics_profile.sanitized());
  EXPECT_EQ(s.filters_fx, a.filters_fx.sanitized());
  EXPECT_EQ(s.sanitized(), s) << "sanitizing is idempotent";
}

TEST(PreviewAdjustments, SanitizedRecordHoldsNoNonFiniteValueAtAnyDepth) {
  // NaN and infinities in every float member of every section, list elements and present
  // optional numbers included. After sanitizing, the record must survive being stored: its text
  // reads back equal (a NaN left anywhere compares unequal, and a null where a number belongs
  // fails the read).
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(v);
    const A a = test::with_every_float(test::active_adjustments(), v);
    // Makes sure the helper really planted the value; otherwise the checks below would pass on an
    // ordinary record and prove nothing.
    ASSERT_TRUE(std::isnan(a.exposure) || std::isinf(a.exposure));
    const A s = a.sanitized();
    // Both the compact and the indented writer are tried, since either text has to read back to an
    // equal record.
    for (const std::string& text : {json::to_json_text(s), json::to_json_text_pretty(s)}) {
      auto back = json::read_json_text<A>(text);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(*back, s);
    }
    // A present optional number takes its default (absent) when NaN, its bound when infinite.
    EXPECT_EQ(s.optics_profile.focal_length_override_mm.has_value(), !std::isnan(v));
    // The same rule inside a list element: a NaN source_x becomes absent, an infinite one stays
    // present at its bound.
    EXPECT_EQ(s.heal_clone.spots[0].source_x.has_value(), !std::isnan(v));
  }
  const A nan_everywhere = test::with_every_float(test::active_adjustments(), std::nan(""));
  const A s = nan_everywhere.sanitized();
  // These sliders default to 0, which tells the NaN rule apart from clamping: an infinite exposure
  // would have ended at 4 or -4.
  EXPECT_EQ(s.exposure, 0.0f);
  EXPECT_EQ(s.vignette, 0.0f);
  EXPECT_EQ(s.grain, 0.0f);
}

// A slider is neutral while its magnitude is below 0.0001. Nothing is sanitized first, so NaN and
// out-of-range values count as changes, and so does a grain of -0.0001, although sanitizing would
// raise it to 0.
TEST(PreviewAdjustments, NeutralTestJudgesValuesAsTheyAre) {
  struct Case {
    const char* what;
    std::function<void(A&)> edit;
    bool neutral;
  };
  // The section rows show that content alone need not count: what matters is whether the section
  // would change the picture by its own rule. A crop aspect or a wheel hue with everything else at
  // default leaves the record neutral.
  const std::vector<Case> cases = {
      {"exposure 0.0001", [](A& a) { a.exposure = 0.0001f; }, false},
      {"exposure 0.00009", [](A& a) { a.exposure = 0.00009f; }, true},
      {"exposure -0.00009", [](A& a) { a.exposure = -0.00009f; }, true},
      {"grain -0.0001", [](A& a) { a.grain = -0.0001f; }, false},
      {"NaN slider", [](A& a) { a.texture = kNaN; }, false},
      {"out-of-range slider", [](A& a) { a.exposure = 9.0f; }, false},
      {"black and white", [](A& a) { a.black_and_white = true; }, false},
      {"shown mask overlay only",
       [](A& a) {
         a.manual_masks.show_overlay = true;
         // A freshly made mask does not count as a change, and neither does showing the overlay or
         // having an active mask.
         a.manual_masks.masks.push_back(ManualMask{});
         a.manual_masks.active_mask_id = "mask-1";
       },
       true},
      {"liquify freeze strokes only",
       [](A& a) {
         a.manual_liquify.show_freeze_overlay = true;
         // Freeze strokes are kept in a list of their own and do not count, whereas a single
         // default entry in strokes does, as the next row shows.
         a.manual_liquify.freeze_strokes.push_back(FreezeStroke{});
       },
       true},
      {"one liquify stroke", [](A& a) { a.manual_liquify.strokes.push_back(LiquifyStroke{}); },
       false},
      {"dodge and burn at opacity 0.5",
       [](A& a) {
         // Opacity 0.5 still counts as off even with a stroke present; the next row has the same
         // stroke at 0.51 and is a change.
         a.dodge_burn.global_opacity = 0.5f;
         a.dodge_burn.strokes.push_back(DodgeBurnStroke{});
       },
       true},
      {"dodge and burn at opacity 0.51",
       [](A& a) {
         a.dodge_burn.global_opacity = 0.51f;
         a.dodge_burn.strokes.push_back(DodgeBurnStroke{});
       },
       false},
      {"disabled heal section with spots",
       [](A& a) {
         // The section's switch wins over its content, so a spot in a disabled section is ignored.
         a.heal_clone.enabled = false;
         a.heal_clone.spots.push_back(HealSpot{});
       },
       true},
      {"crop aspect alone", [](A& a) { a.optics.crop_aspect = CropAspect::Ratio1x1; }, true},
      {"wheel hue alone", [](A& a) { a.color_wheels.midtones.hue = 200.0f; }, true},
  };
  for (const Case& c : cases) {
    A a;
    c.edit(a);
    EXPECT_EQ(a.is_neutral(), c.neutral) << c.what;
  }
}

// A single changed member is enough to make the full sample non-neutral, so the first check alone
// could not reveal a section that the neutral test overlooks. The loop therefore copies one member
// at a time into a default record.
TEST(PreviewAdjustments, EverySectionOfTheActiveRecordCountsAsAChange) {
  const A active = test::active_adjustments();
  EXPECT_FALSE(active.is_neutral());
  for (const MemberCopy& m : kMembers) {
    A a;
    m.copy(a, active);
    EXPECT_FALSE(a.is_neutral()) << m.key;
  }
}

TEST(PreviewAdjustments, OperationsLeaveTheirArgumentUnchanged) {
  // Out-of-range values give sanitizing something to change, so an operation that worked on its
  // own record and not on a copy would show in the text afterwards.
  A a = test::with_every_float(test::active_adjustments(), 1e6);
  a.exposure = kInf;
  // Taken before the calls below, whose results are cast to void because only their effect on the
  // record matters here.
  const std::string before = json::to_json_text(a);
  (void)a.sanitized();
  (void)a.is_neutral();
  (void)a.reset_section(DevelopSection::ManualMasks);
  (void)a.scaled(0.5f);
  EXPECT_EQ(json::to_json_text(a), before);
}

TEST(PreviewAdjustments, CloneCopyIsIndependent) {
  const A original = test::active_adjustments();
  A copy = original.clone_copy();
  EXPECT_EQ(copy, original);
  // The edits reach a point nested three lists deep, a text and a complete list, so storage shared
  // with the original at one of these depths would be noticed.
  copy.manual_masks.masks[0].strokes[0].points[0] = {0.9f, 0.9f};
  copy.manual_masks.masks[0].name = "Changed";
  copy.filters_fx.effects.clear();
  // Compared with a newly built sample, as both records at hand could have changed together.
  EXPECT_EQ(original, test::active_adjustments());
}

TEST(PreviewAdjustments, ActiveSampleIsInRange) {
  const A active = test::active_adjustments();
  // If the sample itself were out of range, tests that sanitize it could not tell their own
  // planted values from its faults.
  EXPECT_EQ(active.sanitized(), active);
}

// The same for record R inside the adjustments record at `member`, sanitized with it.
template <class R>
int check_sliders(R& (*member)(PreviewAdjustments&)) {
  // The accessor picks the record out of the adjustments, first to store the candidate and then to
  // fetch the sanitized result. The inner lambda returns by value, so the result is a copy that
  // outlives the local record.
  return test::check_sanitized_sliders<R>([member](const R& r) {
    PreviewAdjustments a;
    member(a) = r;
    PreviewAdjustments out = a.sanitized();
    return member(out);
  });
}

// Each check has to return more than 0, so a result of 0 fails the test instead of passing
// unnoticed.
TEST(PreviewAdjustments, SlidersAgreeWithTheRecordAndItsSanitizing) {
  // The "-> auto&" is needed: without it the lambda would return a copy and would not convert to
  // the function pointer that check_sliders takes. For the outermost record, the accessor hands
  // back its argument itself.
  EXPECT_GT(check_sliders<PreviewAdjustments>([](PreviewAdjustments & a) -> auto& { return a; }),
            0);
  EXPECT_GT(check_sliders<OpticsCrop>([](PreviewAdjustments & a) -> auto& { return a.optics; }), 0);
  EXPECT_GT(
      check_sliders<ColorMatchState>([](PreviewAdjustments & a) -> auto& { return a.color_match; }),
      0);
  EXPECT_GT(check_sliders<OpticsProfileSettings>(
                [](PreviewAdjustments & a) -> auto& { return a.optics_profile; }),
            0);
  EXPECT_GT(check_sliders<FreqSeparationSettings>(
                [](PreviewAdjustments & a) -> auto& { return a.freq_sep; }),
            0);
  EXPECT_GT(
      check_sliders<SkinLabSettings>([](PreviewAdjustments & a) -> auto& { return a.skin_lab; }),
      0);
  EXPECT_GT(
      check_sliders<DodgeBurnState>([](PreviewAdjustments & a) -> auto& { return a.dodge_burn; }),
      0);
  EXPECT_GT(
      check_sliders<DenoiseSettings>([](PreviewAdjustments & a) -> auto& { return a.denoise; }), 0);
  EXPECT_GT(check_sliders<EdgeExpandSettings>(
                [](PreviewAdjustments & a) -> auto& { return a.edge_expand; }),
            0);
  EXPECT_GT(check_sliders<AiPortraitSettings>(
                [](PreviewAdjustments & a) -> auto& { return a.ai_portrait; }),
            0);
  EXPECT_GT(check_sliders<AiPostureClothesSettings>(
                [](PreviewAdjustments & a) -> auto& { return a.ai_posture_clothes; }),
            0);
  EXPECT_GT(
      check_sliders<AiSceneSettings>([](PreviewAdjustments & a) -> auto& { return a.ai_scene; }),
      0);
  // One band of the HSL mixer and one colour wheel, as their sections sanitize them.
  EXPECT_GT(test::check_sanitized_sliders<HslBand>([](const HslBand& b) {
              PreviewAdjustments a;
              // Orange is the one band tried here; the others keep their defaults.
              a.hsl.orange = b;
              return a.sanitized().hsl.orange;
            }),
            0);
  EXPECT_GT(test::check_sanitized_sliders<ColorWheel>([](const ColorWheel& w) {
              PreviewAdjustments a;
              a.color_wheels.highlights = w;
              return a.sanitized().color_wheels.highlights;
            }),
            0);
  // One stroke or spot of the retouch sections, as its section sanitizes its entries.
  EXPECT_GT(test::check_sanitized_sliders<DodgeBurnStroke>([](const DodgeBurnStroke& s) {
              // The stroke goes in as the only entry. Using at(0) to fetch it means that an entry
              // dropped by sanitizing raises an exception, which fails the test, instead of
              // reading past the end.
              PreviewAdjustments a;
              a.dodge_burn.strokes = {s};
              return a.sanitized().dodge_burn.strokes.at(0);
            }),
            0);
  EXPECT_GT(test::check_sanitized_sliders<HealSpot>([](const HealSpot& s) {
              PreviewAdjustments a;
              a.heal_clone.spots = {s};
              return a.sanitized().heal_clone.spots.at(0);
            }),
            0);
  EXPECT_GT(test::check_sanitized_sliders<LiquifyStroke>([](const LiquifyStroke& s) {
              PreviewAdjustments a;
              a.manual_liquify.strokes = {s};
              return a.sanitized().manual_liquify.strokes.at(0);
            }),
            0);
  // The records of one local mask, sanitized as the masks section sanitizes each entry.
  const auto in_mask_section = [](const ManualMask& m) {
    PreviewAdjustments a;
    a.manual_masks.masks = {m};
    return a.sanitized().manual_masks.masks.at(0);
  };
  EXPECT_GT(test::check_sanitized_sliders<ManualMask>(in_mask_section), 0);
  EXPECT_GT(test::check_sanitized_sliders<MaskLocalAdjustments>([&](const MaskLocalAdjustments& l) {
              ManualMask m;
              m.adjustments = l;
              return in_mask_section(m).adjustments;
            }),
            0);
  EXPECT_GT(test::check_sanitized_sliders<MaskBrushStroke>([&](const MaskBrushStroke& s) {
              ManualMask m;
              // A single stroke in a single mask, so index 0 is the right one at both levels.
              m.strokes = {s};
              return in_mask_section(m).strokes.at(0);
            }),
            0);
}

}  // namespace
}  // namespace zavren::contracts
