/*
 * Checks the mask records from a single brush stroke up to the whole section: defaults, clamping,
 * the order of the luma band, the rules for when masks have an effect, and the JSON form.
 * sanitized() works downwards from section to masks to strokes and corrects numbers, leaving ids,
 * names and list order alone. The JSON reader does not clamp, so a section that was read can hold
 * out-of-range values until sanitized() is called. Writing non-finite numbers without that step
 * gives text the reader refuses.
 */
#include "zavren/contracts/local_masks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_test_support.hpp"
#include "zavren/contracts/local_masks_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;

// NaN compares unequal even to itself, so a NaN that survived sanitizing would also fail a plain
// float comparison with NaN. The wanted values in this file are therefore finite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sets only what the activity rules look at and leaves the rest at the defaults, including an
// empty stroke list. With the default arguments the mask is enabled at full opacity, so the
// corrections alone decide whether it edits anything.
ManualMask mask_with(MaskLocalAdjustments adjustments, float opacity = 100.0f,
                     bool enabled = true) {
  ManualMask m;
  m.adjustments = adjustments;
  m.opacity = opacity;
  m.enabled = enabled;
  return m;
}

// These values also fill in for keys absent from the JSON and for NaN members in sanitized(), so
// changing one default changes how existing sections are read and repaired.
TEST(ManualMask, DefaultMask) {
  const ManualMask m{};
  EXPECT_EQ(m.id, "mask-1");
  EXPECT_EQ(m.name, "Mask 1");
  EXPECT_EQ(m.kind, MaskKind::Brush);
  EXPECT_TRUE(m.enabled);
  EXPECT_FALSE(m.inverted);
  EXPECT_EQ(m.opacity, 100.0f);
  EXPECT_EQ(m.feather, 45.0f);
  EXPECT_TRUE(m.strokes.empty());
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas of
  // the array type and its braces.
  EXPECT_EQ(m.start, (std::array<float, 2>{0.5f, 0.15f}));
  EXPECT_EQ(m.end, (std::array<float, 2>{0.5f, 0.75f}));
  EXPECT_EQ(m.center, (std::array<float, 2>{0.5f, 0.5f}));
  // The f suffix matters: 0.28f widened to double is not equal to 0.28, so a double literal would
  // make this exact comparison fail.
  EXPECT_EQ(m.radius_x, 0.28f);
  EXPECT_EQ(m.radius_y, 0.34f);
  EXPECT_EQ(m.target_rgb, (std::array<float, 3>{0.8f, 0.62f, 0.5f}));
  EXPECT_EQ(m.color_tolerance, 26.0f);
  EXPECT_EQ(m.luma_min, 0.0f);
  EXPECT_EQ(m.luma_max, 0.45f);
  EXPECT_EQ(m.adjustments, MaskLocalAdjustments{});
  // The defaults lie within their own bounds, so sanitizing a default mask changes nothing.
  EXPECT_EQ(m.sanitized(), m);
}

TEST(ManualMask, SanitizedKeepsLumaBandOrdered) {
  struct Case {
    float min, max, want_min, want_max;
  };
  // Each end is first brought into 0..1, with NaN replaced by that end's default, and only then is
  // the upper end raised to the lower. For {1.4, 0.2} the lower end becomes 1 and lifts 0.2 to 1.
  // For {0.7, NaN} the upper end becomes 0.45 and is then lifted to 0.7.
  const Case cases[] = {
      {0.8f, 0.3f, 0.8f, 0.8f},  // raised, never swapped
      {1.4f, 0.2f, 1.0f, 1.0f},  {-0.2f, 0.45f, 0.0f, 0.45f}, {0.1f, 1.5f, 0.1f, 1.0f},
      {kNaN, 0.3f, 0.0f, 0.3f},  {0.2f, kNaN, 0.2f, 0.45f},  // NaN upper end: its default
      {0.7f, kNaN, 0.7f, 0.7f},                              // ... still raised to the lower end
      {kInf, -kInf, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // The bounds are streamed as plain floats because the JSON form would show NaN and both
    // infinities alike as null.
    SCOPED_TRACE(::testing::Message() << c.min << " .. " << c.max);
    ManualMask m;
    m.luma_min = c.min;
    m.luma_max = c.max;
    const ManualMask s = m.sanitized();
    EXPECT_EQ(s.luma_min, c.want_min);
    EXPECT_EQ(s.luma_max, c.want_max);
  }
}

TEST(ManualMask, SanitizedClampsGeometryAndCorrections) {
  ManualMask m;
  // Spaces in the id and an empty name are deliberate: text is expected back exactly as given,
  // neither trimmed nor replaced.
  m.id = "  odd id ";
  m.name = "";
  m.kind = MaskKind::ColorRange;
  m.enabled = false;
  m.inverted = true;
  m.opacity = 150;
  m.feather = -10;
  m.start = {-0.1f, 1.3f};
  m.end = {kInf, kNaN};
  m.center = {kNaN, 0.25f};
  m.radius_x = 0;
  m.radius_y = 2;
  m.target_rgb = {1.5f, kNaN, -0.5f};
  m.color_tolerance = 0;
  m.adjustments = {.exposure = 5,
                   .contrast = -150,
                   .highlights = 101,
                   .shadows = -kInf,
                   .warmth = kNaN,
                   .tint = 50,
                   .saturation = 100,
                   .clarity = -100,
                   .skin_smooth = -20};

  // The wanted mask starts as a copy of the input, so each member not overwritten below (id, name,
  // kind, enabled, inverted, strokes and the luma band) is checked to pass through unchanged.
  ManualMask want = m;
  want.opacity = 100;
  want.feather = 0;
  // Coordinates are treated one axis at a time. The end point {inf, NaN} becomes {1, 0.75}: the
  // first axis goes to the bound, the second to its default. In the centre only the NaN axis is
  // replaced and 0.25 stays.
  want.start = {0.0f, 1.0f};
  want.end = {1.0f, 0.75f};
  want.center = {0.5f, 0.25f};
  want.radius_x = 0.02f;
  want.radius_y = 1.0f;
  // Each channel is clamped to 0..1 by itself, and a NaN channel takes the default of that same
  // channel, here 0.62, without resetting its neighbours.
  want.target_rgb = {1.0f, 0.62f, 0.0f};
  want.color_tolerance = 2;
  // Exposure has its own upper bound of 3 and skin smoothing a lower bound of 0; contrast,
  // highlights and shadows show the limits of -100 and 100. Values exactly on a limit, such as
  // saturation 100 and clarity -100, are kept. NaN means no correction.
  want.adjustments = {.exposure = 3,
                      .contrast = -100,
                      .highlights = 100,
                      .shadows = -100,
                      .warmth = 0,
                      .tint = 50,
                      .saturation = 100,
                      .clarity = -100,
                      .skin_smooth = 0};
  EXPECT_EQ(m.sanitized(), want);
  // The argument is left as it was.
  EXPECT_EQ(m.opacity, 150.0f);

  // Each radius has the same floor and ceiling.
  ManualMask swapped;
  swapped.radius_x = 2;
  swapped.radius_y = 0;
  EXPECT_EQ(swapped.sanitized().radius_x, 1.0f);
  EXPECT_EQ(swapped.sanitized().radius_y, 0.02f);

  // NaN goes to the member's default and not to either bound: opacity returns to 100 and feather
  // to 45, so the whole mask equals a default one.
  ManualMask unset;
  unset.opacity = kNaN;
  unset.feather = kNaN;
  unset.radius_x = kNaN;
  unset.radius_y = kNaN;
  unset.color_tolerance = kNaN;
  EXPECT_EQ(unset.sanitized(), ManualMask{});
}

TEST(MaskBrushStroke, SanitizedClampsPathAndBrush) {
  struct Case {
    MaskBrushStroke in, want;
  };
  // Stroke opacity and feather are fractions, unlike the mask members of the same names, which run
  // to 100. Radius is held to 0.005..0.35 and feather to 0..1. Opacity has a floor of 0.05, so a
  // stroke with opacity 0 comes back faintly visible instead of empty.
  const Case cases[] = {
      {{}, {}},
      {{.points = {{-0.1f, 1.3f}, {0.25f, 0.75f}}}, {.points = {{0.0f, 1.0f}, {0.25f, 0.75f}}}},
      {{.radius = 1}, {.radius = 0.35f}},
      {{.radius = 0}, {.radius = 0.005f}},
      {{.opacity = 0}, {.opacity = 0.05f}},
      {{.feather = 2}, {.feather = 1}},
      {{.feather = -1, .erase = true, .edge_aware = false},
       {.feather = 0, .erase = true, .edge_aware = false}},
      // A point without a position is dropped; infinities go to the edge.
      {{.points = {{0.1f, 0.1f}, {kNaN, 0.5f}, {0.5f, kNaN}, {kInf, -kInf}, {0.9f, 0.9f}}},
       {.points = {{0.1f, 0.1f}, {1.0f, 0.0f}, {0.9f, 0.9f}}}},
      {{.radius = kNaN, .feather = kNaN, .opacity = kNaN}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.sanitized(), c.want);
  }
}

TEST(ManualMasksState, SanitizedKeepsListsIdsAndOverlay) {
  ManualMasksState state;
  state.show_overlay = true;
  // The active id names no mask in the list and is still kept, so code that looks it up has to
  // expect no match.
  state.active_mask_id = "no-such-mask";
  ManualMask a;
  a.id = "a";
  a.opacity = 300;
  a.strokes = {MaskBrushStroke{.radius = 9}, MaskBrushStroke{}};
  ManualMask b;
  b.id = "a";  // ids are not checked for uniqueness
  b.enabled = false;
  state.masks = {a, b, ManualMask{}};

  const ManualMasksState s = state.sanitized();
  EXPECT_TRUE(s.show_overlay);
  EXPECT_EQ(s.active_mask_id, "no-such-mask");
  // The size checks are ASSERTs because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(s.masks.size(), 3u);
  EXPECT_EQ(s.masks[0].id, "a");
  EXPECT_EQ(s.masks[0].opacity, 100.0f);
  ASSERT_EQ(s.masks[0].strokes.size(), 2u);
  EXPECT_EQ(s.masks[0].strokes[0].radius, 0.35f);
  // The second mask shares its id with the first and is disabled, yet it is neither merged,
  // renamed nor removed.
  EXPECT_EQ(s.masks[1], b);
  EXPECT_EQ(s.masks[2], ManualMask{});
  EXPECT_EQ(ManualMasksState{}.sanitized(), ManualMasksState{});
}

TEST(ManualMasksState, ActivityOfMasks) {
  struct Case {
    const char* what;
    ManualMasksState state;
    bool active, local_edits;
  };
  const MaskLocalAdjustments exposure{.exposure = 1};
  // A mask counts when it is enabled and its opacity is above 0.5; exactly 0.5 is too little.
  // Local edits also need a correction of at least 0.0001 in either direction, so -0.0001 counts
  // and 0.00005 does not. With the overlay shown, a counting mask without corrections makes the
  // state active but gives no local edits. One qualifying mask is enough, wherever it stands in
  // the list.
  const Case cases[] = {
      {"no masks", {}, false, false},
      {"no masks, overlay", {.show_overlay = true}, false, false},
      {"opacity 0.5", {.masks = {mask_with(exposure, 0.5f)}}, false, false},
      {"opacity 0.51", {.masks = {mask_with(exposure, 0.51f)}}, true, true},
      {"overlay only", {.show_overlay = true, .masks = {mask_with({})}}, true, false},
      {"overlay, transparent mask",
       {.show_overlay = true, .masks = {mask_with({}, 0.5f)}},
       false,
       false},
      {"disabled",
       {.show_overlay = true, .masks = {mask_with(exposure, 100, false)}},
       false,
       false},
      {"tiny correction", {.masks = {mask_with({.clarity = 0.00005f})}}, false, false},
      {"threshold correction", {.masks = {mask_with({.clarity = -0.0001f})}}, true, true},
      {"skin smoothing", {.masks = {mask_with({.skin_smooth = 10})}}, true, true},
      {"second mask counts",
       {.masks = {mask_with(exposure, 100, false), mask_with({.tint = 3})}},
       true,
       true},
      {"NaN correction counts as none", {.masks = {mask_with({.warmth = kNaN})}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two answers differ only in the "overlay only" row; each row with local edits is active
    // as well.
    EXPECT_EQ(c.state.is_active(), c.active);
    EXPECT_EQ(c.state.has_local_edits(), c.local_edits);
  }
  // Kind, geometry and strokes play no part: a brush mask without strokes counts.
  ManualMask gradient = mask_with(exposure);
  gradient.kind = MaskKind::LinearGradient;
  gradient.inverted = true;
  EXPECT_TRUE((ManualMasksState{.masks = {gradient}}).has_local_edits());
}

TEST(LocalMasksJson, ReadsMasks) {
  ManualMask radial;
  radial.kind = MaskKind::RadialGradient;
  ManualMask color;
  color.kind = MaskKind::ColorRange;
  ManualMask shaped;
  shaped.id = "m7";
  shaped.start = {0.0f, 1.0f};
  shaped.target_rgb = {1.0f, 0.5f, 0.25f};
  shaped.luma_max = 0.2f;
  // Exposure 5 is above the limit of 3 that sanitized() applies, so getting it back unchanged
  // shows that reading does not clamp.
  shaped.adjustments.exposure = 5;
  // The wanted result of a four-element array: id, name, kind and enabled are filled in declared
  // order, and the members after them keep their defaults.
  ManualMask positional;
  positional.id = "x";
  positional.name = "Sky";
  positional.kind = MaskKind::LuminanceRange;
  positional.enabled = false;
  // Kind names must match exactly, so "Brush" is refused where "brush" is read. Fixed-size arrays
  // must have the exact length, and the message tells the two cases apart: too few elements give
  // an invalid length, too many give trailing characters. Unknown keys such as sourceX are
  // skipped.
  expect_reads<ManualMask>({
      {"{}", ManualMask{}},
      {R"({"kind": "radial_gradient"})", radial},
      {R"({"kind": {"color_range": null}})", color},
      {R"({"id": "m7", "start": [0, 1], "targetRgb": [1, 0.5, 0.25], "lumaMax": 0.2,
           "adjustments": {"exposure": 5}, "sourceX": 3})",
       shaped},
      {R"(["x", "Sky", "luminance_range", false])", positional},
      {R"({"kind": "gradient"})",
       "unknown variant `gradient`, expected one of `brush`, `linear_gradient`, "
       "`radial_gradient`, `color_range`, `luminance_range`"},
      {R"({"kind": "Brush"})",
       "unknown variant `Brush`, expected one of `brush`, `linear_gradient`, "
       "`radial_gradient`, `color_range`, `luminance_range`"},
      {R"({"kind": null})", "invalid type: null, expected string or map"},
      {R"({"start": [0.5]})", "invalid length 1, expected an array of length 2"},
      {R"({"start": [0.5, 0.5, 0.5]})", "trailing characters"},
      {R"({"targetRgb": [1, 1]})", "invalid length 2, expected an array of length 3"},
      {R"({"opacity": "100"})", "invalid type: string \"100\", expected f32"},
      {R"({"id": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"name": "a", "name": "a"})", "duplicate field `name`"},
      {R"({"adjustments": null})", "invalid type: null, expected struct MaskLocalAdjustments"},
      {R"({"strokes": [null]})", "invalid type: null, expected struct MaskBrushStroke"},
      {R"({"strokes": {}})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected struct ManualMask"},
  });
}

TEST(LocalMasksJson, ReadsStrokesAndState) {
  // A stroke has no id, so its array form starts with the points and then the radius. The point
  // {-0.1, 1.3} lies outside the image and is read as it stands.
  expect_reads<MaskBrushStroke>({
      {"{}", MaskBrushStroke{}},
      {R"({"points": [[-0.1, 1.3], [0, 0]], "erase": true})",
       MaskBrushStroke{.points = {{-0.1f, 1.3f}, {0.0f, 0.0f}}, .erase = true}},
      {R"([[], 1])", MaskBrushStroke{.radius = 1}},
      {R"({"points": [[0.5, "0.5"]]})", "invalid type: string \"0.5\", expected f32"},
      {R"({"edgeAware": 1})", "invalid type: integer `1`, expected a boolean"},
  });
  ManualMasksState with_id;
  with_id.active_mask_id = "mask-1";
  with_id.masks = {ManualMask{}};
  // A null active id reads the same as an absent one: no active mask. The mask list has no such
  // form, and null there is an error.
  expect_reads<ManualMasksState>({
      {"{}", ManualMasksState{}},
      {R"({"activeMaskId": null})", ManualMasksState{}},
      {R"({"activeMaskId": "mask-1", "masks": [{}]})", with_id},
      {R"({"activeMaskId": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"masks": null})", "invalid type: null, expected a sequence"},
      {"[]", ManualMasksState{}},
      {"\"masks\"", "invalid type: string \"masks\", expected struct ManualMasksState"},
  });
}

TEST(LocalMasksJson, WritesEveryMember) {
  // The unset id is written as an explicit null instead of being left out, so the key is present
  // in the text either way.
  EXPECT_EQ(json::to_json_text(ManualMasksState{}),
            R"({"showOverlay":false,"activeMaskId":null,"masks":[]})");
  EXPECT_EQ(json::to_json_text_pretty(ManualMasksState{}),
            "{\n  \"showOverlay\": false,\n  \"activeMaskId\": null,\n  \"masks\": []\n}");
  EXPECT_EQ(json::to_json_text(ManualMask{}),
            R"({"id":"mask-1","name":"Mask 1","kind":"brush","enabled":true,"inverted":false,)"
            R"("opacity":100.0,"feather":45.0,"strokes":[],"start":[0.5,0.15],"end":[0.5,0.75],)"
            R"("center":[0.5,0.5],"radiusX":0.28,"radiusY":0.34,"targetRgb":[0.8,0.62,0.5],)"
            R"("colorTolerance":26.0,"lumaMin":0.0,"lumaMax":0.45,"adjustments":{"exposure":0.0,)"
            R"("contrast":0.0,"highlights":0.0,"shadows":0.0,"warmth":0.0,"tint":0.0,)"
            R"("saturation":0.0,"clarity":0.0,"skinSmooth":0.0}})");
  // The pretty form breaks nested arrays at each level, giving every coordinate its own line.
  EXPECT_EQ(json::to_json_text_pretty(MaskBrushStroke{.points = {{0.25f, 1.0f}}}),
            "{\n"
            "  \"points\": [\n"
            "    [\n"
            "      0.25,\n"
            "      1.0\n"
            "    ]\n"
            "  ],\n"
            "  \"radius\": 0.06,\n"
            "  \"feather\": 0.65,\n"
            "  \"opacity\": 0.85,\n"
            "  \"erase\": false,\n"
            "  \"edgeAware\": true\n"
            "}");

  ManualMasksState state;
  state.show_overlay = true;
  state.active_mask_id = "b";
  ManualMask a;
  a.id = "a";
  a.kind = MaskKind::LuminanceRange;
  a.luma_min = 0.8f;
  a.luma_max = 0.3f;  // out of order: written as held
  a.strokes = {MaskBrushStroke{.points = {{0.1f, 0.2f}, {0.3f, 0.4f}}, .erase = true},
               MaskBrushStroke{}};
  // Like the unordered luma band, this value is outside what sanitized() allows. The round trip
  // has to return both as they are, so neither writer nor reader may correct them.
  a.adjustments.skin_smooth = -20;
  ManualMask b;
  b.id = "b";
  // The quotes need escaping in JSON and the accented letters take more than one byte in UTF-8, so
  // the name covers both ways text could be damaged.
  b.name = "Ünïcode \"name\"";
  b.kind = MaskKind::LinearGradient;
  state.masks = {a, b};
  expect_round_trip(state);
}

// Non-finite values anywhere in the section are written as null and would make it unreadable;
// the sanitized section always reads back.
TEST(LocalMasksJson, SanitizedSectionWithNonFiniteValuesReadsBack) {
  ManualMask m;
  m.opacity = kNaN;
  m.center = {kNaN, kInf};
  m.target_rgb = {kNaN, kNaN, kNaN};
  m.luma_max = kNaN;
  m.adjustments.exposure = -kInf;
  m.adjustments.contrast = kNaN;
  // Sanitizing drops the first point for its NaN coordinate and keeps the second as {0.5, 1},
  // since an infinity still has a nearest edge.
  m.strokes = {MaskBrushStroke{.points = {{kNaN, 0.5f}, {0.5f, kInf}}, .radius = kNaN}};
  ManualMasksState state;
  state.masks = {m};
  // The NaN opacity alone is enough to fail here: it is written as null, and the reader does not
  // accept null where it expects a number.
  EXPECT_FALSE(json::read_json_text<ManualMasksState>(json::to_json_text(state)).has_value());
  expect_round_trip(state.sanitized());
}

}  // namespace
}  // namespace zavren::contracts
