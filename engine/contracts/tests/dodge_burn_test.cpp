/*
 * Pins down how dodge and burn strokes, and the section that holds them, are clamped, judged
 * active, read from JSON and written back. Sanitizing returns a corrected copy, while the activity
 * check and the JSON reader take values as they stand, so an out-of-range number survives a read
 * until something sanitizes it. The tables name just the members that differ from the defaults, so
 * a change to a default shifts many expectations at once.
 */
#include "zavren/contracts/dodge_burn.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "record_test_support.hpp"
#include "zavren/contracts/dodge_burn_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;

// NaN compares unequal to itself, so it appears in inputs but not in expected records.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The rows fix the ranges: radius 0.005 to 0.3, feather 0 to 1, flow 1 to 100, point coordinates 0
// to 1. A NaN brush value takes its default instead of a bound.
TEST(DodgeBurnStroke, SanitizedClampsPathAndBrush) {
  struct Case {
    DodgeBurnStroke in, want;
  };
  const Case cases[] = {
      {{}, {}},
      {{.radius = 0.001f}, {.radius = 0.005f}},
      {{.radius = 0.5f}, {.radius = 0.3f}},
      {{.feather = -0.2f}, {.feather = 0}},
      {{.feather = 1.5f}, {.feather = 1}},
      {{.flow = 0}, {.flow = 1}},
      {{.flow = 150}, {.flow = 100}},
      {{.id = "db-17",
        .mode = DodgeBurnMode::Burn,
        .range = TonalRange::Highlights,
        .points = {{1.2f, -0.1f}, {0.5f, 0.5f}}},
       {.id = "db-17",
        .mode = DodgeBurnMode::Burn,
        .range = TonalRange::Highlights,
        .points = {{1.0f, 0.0f}, {0.5f, 0.5f}}}},
      // A point without a position is dropped; infinities go to the edge.
      {{.points = {{kNaN, kNaN}, {-kInf, 0.5f}}}, {.points = {{0.0f, 0.5f}}}},
      {{.radius = kNaN, .feather = kNaN, .flow = kNaN}, {}},
  };
  for (const Case& c : cases) {
    // The trace text is built before the check runs, so the writer also has to cope with the NaN
    // and infinite rows.
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.sanitized(), c.want);
  }
}

// Two strokes share an id and one has no points, and none is merged or dropped. The first stroke's
// flow of 0 becomes 1, which shows that sanitizing the section reaches into its strokes.
TEST(DodgeBurnState, SanitizedKeepsEveryStrokeInOrder) {
  const DodgeBurnState state{
      .enabled = false,
      .global_opacity = 120,
      .strokes = {{.id = "same", .flow = 0}, {.id = "same"}, {.id = "empty", .points = {}}}};
  const DodgeBurnState s = state.sanitized();
  EXPECT_EQ(
      s, (DodgeBurnState{.enabled = false,
                         .global_opacity = 100,
                         .strokes = {{.id = "same", .flow = 1}, {.id = "same"}, {.id = "empty"}}}));
  EXPECT_EQ(state.global_opacity, 120.0f);  // the argument is left as it was
  EXPECT_EQ((DodgeBurnState{.global_opacity = -5}).sanitized().global_opacity, 0.0f);
  // NaN falls back to the default of 100, not to the lower bound that -5 gets.
  EXPECT_EQ((DodgeBurnState{.global_opacity = kNaN}).sanitized().global_opacity, 100.0f);
}

// The opacity must be strictly above 0.5: 0.5 is inactive and 0.51 is active. A default section is
// enabled and opaque, so it is inactive just for lack of strokes.
TEST(DodgeBurnState, ActiveWhenEnabledOpaqueAndPainted) {
  struct Case {
    DodgeBurnState s;
    bool active;
  };
  const Case cases[] = {
      {{}, false},
      {{.global_opacity = 0.5f, .strokes = {{}}}, false},
      {{.global_opacity = 0.51f, .strokes = {{}}}, true},
      {{.enabled = false, .strokes = {{}}}, false},
      // The strokes are not looked into: a stroke without points still counts.
      {{.strokes = {{.points = {}}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.s));
    EXPECT_EQ(c.s.is_active(), c.active);
  }
}

TEST(DodgeBurnJson, ReadsStrokes) {
  // Missing keys and missing trailing array elements take defaults. An enum reads from its
  // lower-case name or from a one-key object holding null. The point (2, -1), radius 7 and flow 0
  // are kept as read, because reading does not clamp.
  expect_reads<DodgeBurnStroke>({
      {"{}", DodgeBurnStroke{}},
      {R"({"mode": "burn"})", DodgeBurnStroke{.mode = DodgeBurnMode::Burn}},
      {R"({"mode": {"burn": null}, "range": {"shadows": null}})",
       DodgeBurnStroke{.mode = DodgeBurnMode::Burn, .range = TonalRange::Shadows}},
      {R"(["db-2", "dodge", "highlights", [[0.5, 0.25]]])",
       DodgeBurnStroke{.id = "db-2", .range = TonalRange::Highlights, .points = {{0.5f, 0.25f}}}},
      {R"({"points": [[2, -1]], "radius": 7, "flow": 0})",
       DodgeBurnStroke{.points = {{2.0f, -1.0f}}, .radius = 7, .flow = 0}},
      {R"({"mode": "lighten"})", "unknown variant `lighten`, expected `dodge` or `burn`"},
      {R"({"mode": "Dodge"})", "unknown variant `Dodge`, expected `dodge` or `burn`"},
      {R"({"range": "mids"})",
       "unknown variant `mids`, expected one of `shadows`, `midtones`, `highlights`"},
      {R"({"mode": {"burn": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"points": [[0.5]]})", "invalid length 1, expected an array of length 2"},
      {R"({"points": [[0.5, 0.5, 0.5]]})", "trailing characters"},
      {R"({"points": null})", "invalid type: null, expected a sequence"},
      {R"({"radius": "0.1"})", "invalid type: string \"0.1\", expected f32"},
      {R"({"flow": 1, "flow": 1})", "duplicate field `flow`"},
      {"null", "invalid type: null, expected struct DodgeBurnStroke"},
  });
}

TEST(DodgeBurnJson, ReadsSection) {
  // The section has three members, so a fourth array element is reported as trailing characters,
  // while an empty array is a complete default section.
  expect_reads<DodgeBurnState>({
      {"{}", DodgeBurnState{}},
      {R"({"strokes": [{"id": "b"}, {"id": "a"}, {"id": "b"}]})",
       DodgeBurnState{.strokes = {{.id = "b"}, {.id = "a"}, {.id = "b"}}}},
      {"[false, 0.5]", DodgeBurnState{.enabled = false, .global_opacity = 0.5f}},
      {"[true, 100, [], 1]", "trailing characters"},
      {R"({"strokes": [5]})", "invalid type: integer `5`, expected struct DodgeBurnStroke"},
      {"[]", DodgeBurnState{}},
      {"false", "invalid type: boolean `false`, expected struct DodgeBurnState"},
  });
  // The stroke list on its own.
  auto list = json::read_json_text_list<DodgeBurnStroke>(R"([{}, {"mode": "burn"}])");
  // An assertion, not an expectation, because the next line dereferences the result.
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<DodgeBurnStroke>{{}, {.mode = DodgeBurnMode::Burn}}));
  // Command arguments take missing keys from the default stroke as well.
  auto arg = json::Value::parse(R"({"range": "shadows", "flow": 40})");
  ASSERT_TRUE(arg.has_value());
  auto from_value = json::read_json_value<DodgeBurnStroke>(*arg);
  ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
  EXPECT_EQ(*from_value, (DodgeBurnStroke{.range = TonalRange::Shadows, .flow = 40}));
}

TEST(DodgeBurnJson, WritesEveryMember) {
  // Compares the whole text, which fixes the member order, the camel-case keys and the decimal
  // point on whole floats such as 100.0.
  EXPECT_EQ(json::to_json_text(DodgeBurnState{.strokes = {{}}}),
            R"({"enabled":true,"globalOpacity":100.0,"strokes":[{"id":"db-1","mode":"dodge",)"
            R"("range":"midtones","points":[],"radius":0.04,"feather":0.75,"flow":22.0}]})");
  EXPECT_EQ(json::to_json_text_pretty(DodgeBurnState{}),
            "{\n  \"enabled\": true,\n  \"globalOpacity\": 100.0,\n  \"strokes\": []\n}");
  // The repeated id and the radius of 9 must come back unchanged, since neither writing nor
  // reading sanitizes.
  expect_round_trip(
      DodgeBurnState{.enabled = false,
                     .global_opacity = 0.51f,
                     .strokes = {{.id = "db-1700000000000",
                                  .mode = DodgeBurnMode::Burn,
                                  .range = TonalRange::Shadows,
                                  .points = {{0.1f, 0.2f}, {0.3f, 0.4f}, {1.0f, 0.0f}}},
                                 {.id = "db-1700000000000", .points = {}, .radius = 9}}});
  // Sanitized first because JSON has no NaN or infinity, and a record still holding NaN could not
  // equal its reread copy.
  expect_round_trip(DodgeBurnState{.global_opacity = kInf,
                                   .strokes = {{.points = {{kNaN, 0.0f}}, .radius = kNaN}}}
                        .sanitized());
}

}  // namespace
}  // namespace zavren::contracts
