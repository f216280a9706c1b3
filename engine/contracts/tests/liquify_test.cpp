/*
 * Checks the liquify records: the clamping done by sanitized(), the three predicates that decide
 * whether the warp stage runs, and the JSON reader and writer. Tables pair an input with the
 * wanted record or the wanted error text. Records are compared whole, so a member that a row
 * leaves out has to come back with its default. The closing round trip joins the two halves:
 * non-finite numbers go through sanitized() before they are written as JSON.
 */
#include "zavren/contracts/liquify.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "record_test_support.hpp"
#include "zavren/contracts/liquify_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(LiquifyStroke, SanitizedClampsPathAndBrush) {
  struct Case {
    LiquifyStroke in, want;
  };
  // Radius is held to 0.01..0.35 and strength to 1..100, so 0.6 comes back as 0.35 and a strength
  // of 0 as 1. NaN has no nearest bound and takes the member's default instead, which is why the
  // last row wants a plain default stroke.
  const Case cases[] = {
      {{}, {}},
      {{.radius = 0.005f}, {.radius = 0.01f}},
      {{.radius = 0.6f}, {.radius = 0.35f}},
      {{.strength = 0}, {.strength = 1}},
      {{.strength = 300}, {.strength = 100}},
      {{.id = "liq-5", .mode = LiquifyToolMode::Reconstruct, .points = {{-0.5f, 2.0f}}},
       {.id = "liq-5", .mode = LiquifyToolMode::Reconstruct, .points = {{0.0f, 1.0f}}}},
      // A point without a position is dropped; infinities go to the edge.
      {{.points = {{0.5f, kNaN}, {kInf, 0.5f}, {0.25f, 0.25f}}},
       {.points = {{1.0f, 0.5f}, {0.25f, 0.25f}}}},
      {{.radius = kNaN, .strength = kNaN}, {}},
  };
  for (const Case& c : cases) {
    // The rows carry no label, so the input's JSON text names the failing one. NaN and infinity
    // both show up there as null.
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.sanitized(), c.want);
  }
}

TEST(FreezeStroke, SanitizedClampsPathAndRadius) {
  struct Case {
    FreezeStroke in, want;
  };
  // The radius bounds are those of the warp stroke. In the row with points, {-0.5, 2} is clamped
  // per axis to {0, 1}, while {NaN, 0} is dropped whole although its second coordinate is valid;
  // the thaw flag stays set.
  const Case cases[] = {
      {{}, {}},
      {{.radius = 1}, {.radius = 0.35f}},
      {{.radius = 0}, {.radius = 0.01f}},
      {{.id = "frz-2", .points = {{-0.5f, 2.0f}, {kNaN, 0.0f}}, .thaw = true},
       {.id = "frz-2", .points = {{0.0f, 1.0f}}, .thaw = true}},
      {{.radius = kNaN}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.sanitized(), c.want);
  }
}

TEST(ManualLiquifyState, SanitizedKeepsBothListsAndSwitches) {
  // One value in each list is out of range, to show that the state passes the clamping on to its
  // elements. The repeated id and the stroke without points are there to show that neither gets an
  // entry removed.
  const ManualLiquifyState state{
      .enabled = false,
      .show_freeze_overlay = true,
      .strokes = {{.id = "a", .strength = 0}, {.id = "a"}, {.id = "none", .points = {}}},
      .freeze_strokes = {{.id = "thaw", .thaw = true}, {.id = "freeze", .radius = 1}}};
  // Both lists keep their length and order; only strength 0 becomes 1 and radius 1 becomes 0.35.
  // The parentheses around the wanted state are needed because the preprocessor would otherwise
  // split the macro argument at the commas inside the braces.
  EXPECT_EQ(
      state.sanitized(),
      (ManualLiquifyState{
          .enabled = false,
          .show_freeze_overlay = true,
          .strokes = {{.id = "a", .strength = 1}, {.id = "a"}, {.id = "none"}},
          .freeze_strokes = {{.id = "thaw", .thaw = true}, {.id = "freeze", .radius = 0.35f}}}));
  EXPECT_EQ(state.strokes[0].strength, 0.0f);  // the argument is left as it was
}

TEST(ManualLiquifyState, WarpAndOverlayRules) {
  struct Case {
    const char* what;
    ManualLiquifyState s;
    bool active, overlay, runs;
  };
  // Warping needs the enabled switch and at least one warp stroke. The overlay needs its own
  // switch and at least one freeze stroke, and ignores the enabled switch. The stage runs when
  // either holds. A stroke of {} has no points but still counts, since the lists are tested for
  // entries, not for paths.
  const Case cases[] = {
      {"default", {}, false, false, false},
      {"warp stroke", {.strokes = {{}}}, true, false, true},
      {"warp switched off", {.enabled = false, .strokes = {{}}}, false, false, false},
      {"freeze strokes only", {.freeze_strokes = {{}}}, false, false, false},
      {"freeze strokes shown",
       {.show_freeze_overlay = true, .freeze_strokes = {{}}},
       false,
       true,
       true},
      {"overlay without freeze strokes", {.show_freeze_overlay = true}, false, false, false},
      {"overlay with warp off",
       {.enabled = false, .show_freeze_overlay = true, .strokes = {{}}, .freeze_strokes = {{}}},
       false,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.s.is_active(), c.active);
    EXPECT_EQ(c.s.draws_freeze_overlay(), c.overlay);
    EXPECT_EQ(c.s.runs_stage(), c.runs);
  }
}

TEST(LiquifyJson, ReadsStrokes) {
  // A row with a record must read as that record, a row with a string must fail with that message.
  // Arrays fill members in declared order, so ["l", "bloat", ...] sets id, mode and points and
  // leaves the rest at their defaults. A mode may be a bare name or a map with exactly one key.
  expect_reads<LiquifyStroke>({
      {"{}", LiquifyStroke{}},
      {R"({"mode": "pucker"})", LiquifyStroke{.mode = LiquifyToolMode::Pucker}},
      {R"({"mode": {"reconstruct": null}})", LiquifyStroke{.mode = LiquifyToolMode::Reconstruct}},
      {R"(["l", "bloat", [[0, 1], [1, 0]]])",
       LiquifyStroke{
           .id = "l", .mode = LiquifyToolMode::Bloat, .points = {{0.0f, 1.0f}, {1.0f, 0.0f}}}},
      {R"({"mode": "twirl"})",
       "unknown variant `twirl`, expected one of `push`, `bloat`, `pucker`, `reconstruct`"},
      {R"({"mode": {"push": null, "bloat": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"points": [[1, 2, 3]]})", "trailing characters"},
      {R"({"points": [[]]})", "invalid length 0, expected an array of length 2"},
      {R"({"points": null})", "invalid type: null, expected a sequence"},
      {R"({"strength": 1, "strength": 2})", "duplicate field `strength`"},
      {"null", "invalid type: null, expected struct LiquifyStroke"},
  });
  // A freeze stroke has no mode, so that key is skipped as unknown and the third array element is
  // already the radius. Booleans are strict: 1 is refused, not taken as true.
  expect_reads<FreezeStroke>({
      {"{}", FreezeStroke{}},
      {R"({"thaw": true, "mode": "push"})", FreezeStroke{.thaw = true}},
      {R"(["f", [], 0.2])", FreezeStroke{.id = "f", .radius = 0.2f}},
      {R"({"thaw": 1})", "invalid type: integer `1`, expected a boolean"},
      {"[]", FreezeStroke{}},
      {"null", "invalid type: null, expected struct FreezeStroke"},
  });
}

TEST(LiquifyJson, ReadsSection) {
  // The section has four members, so a fifth array element is an error, while a shorter array such
  // as [false, true] leaves both lists empty. A repeated key is refused even when its second value
  // is an empty list.
  expect_reads<ManualLiquifyState>({
      {"{}", ManualLiquifyState{}},
      {R"({"freezeStrokes": [{"thaw": true}, {}], "strokes": [{"id": "b"}, {"id": "a"}]})",
       ManualLiquifyState{.strokes = {{.id = "b"}, {.id = "a"}},
                          .freeze_strokes = {{.thaw = true}, {}}}},
      {"[false, true]", ManualLiquifyState{.enabled = false, .show_freeze_overlay = true}},
      {R"({"strokes": [[]], "strokes": []})", "duplicate field `strokes`"},
      {R"({"freezeStrokes": [null]})", "invalid type: null, expected struct FreezeStroke"},
      {"[true, false, [], [], 0]", "trailing characters"},
      {"null", "invalid type: null, expected struct ManualLiquifyState"},
  });
  // Stroke lists can also be read on their own, without the section around them. The ASSERT has to
  // come before the dereference, because a failed read holds an error and no list.
  auto warps = json::read_json_text_list<LiquifyStroke>(R"([{"mode": "bloat"}])");
  ASSERT_TRUE(warps.has_value()) << warps.error().to_string();
  EXPECT_EQ(*warps, (std::vector<LiquifyStroke>{{.mode = LiquifyToolMode::Bloat}}));
  auto freezes = json::read_json_text_list<FreezeStroke>("[{}, {\"thaw\": true}]");
  ASSERT_TRUE(freezes.has_value()) << freezes.error().to_string();
  EXPECT_EQ(*freezes, (std::vector<FreezeStroke>{{}, {.thaw = true}}));
}

TEST(LiquifyJson, WritesEveryMember) {
  // The exact text fixes key names, key order and number format: whole floats keep a decimal part
  // (45.0), and 0.08f is written with the few digits that identify it, not as its widened value
  // 0.0799999982.
  EXPECT_EQ(json::to_json_text(ManualLiquifyState{.strokes = {{}}, .freeze_strokes = {{}}}),
            R"({"enabled":true,"showFreezeOverlay":false,"strokes":[{"id":"liq-1",)"
            R"("mode":"push","points":[],"radius":0.08,"strength":45.0}],"freezeStrokes":)"
            R"([{"id":"frz-1","points":[],"radius":0.07,"thaw":false}]})");
  EXPECT_EQ(json::to_json_text_pretty(ManualLiquifyState{}),
            "{\n  \"enabled\": true,\n  \"showFreezeOverlay\": false,\n  \"strokes\": [],\n"
            "  \"freezeStrokes\": []\n}");
  expect_round_trip(ManualLiquifyState{
      .enabled = false,
      .show_freeze_overlay = true,
      .strokes = {{.id = "liq-1700000000000",
                   .mode = LiquifyToolMode::Pucker,
                   .points = {{0.1f, 0.9f}}},
                  {.id = "liq-1700000000000", .points = {{0.0f, 0.0f}, {1.0f, 1.0f}}}},
      .freeze_strokes = {{.id = "frz-1", .points = {{0.5f, 0.5f}}, .thaw = true},
                         {.id = "frz-2", .radius = 0.01f}}});
  // Here sanitizing comes first: the point {NaN, 0.5} is dropped, {inf, -inf} becomes {1, 0} and
  // the NaN radius its default, so only finite numbers are written.
  expect_round_trip(
      ManualLiquifyState{.strokes = {{.points = {{kNaN, 0.5f}, {kInf, -kInf}}, .radius = kNaN}},
                         .freeze_strokes = {{.points = {{0.5f, kNaN}}, .radius = kInf}}}
          .sanitized());
}

}  // namespace
}  // namespace zavren::contracts
