/*
 * Checks how heal spots and the list that holds them are clamped, read from JSON and written back.
 * Sanitizing returns a corrected copy and is separate from reading, which accepts out-of-range
 * numbers as they stand. Most tests are tables whose designated initializers name only the members
 * that matter, so each omitted member takes its default on both sides of the comparison. Round
 * trips close the loop by writing a state and expecting the same state back.
 */
#include "zavren/contracts/heal_clone.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "record_test_support.hpp"
#include "zavren/contracts/heal_clone_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;

// NaN compares unequal even to itself, so it appears only in inputs here, never in an expected
// value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(HealSpot, SanitizedClampsTargetSourceAndBrush) {
  struct Case {
    HealSpot in, want;
  };
  // The expected values show the limits: opacity 5 to 100, radius 0.004 to 0.2, feather and
  // coordinates 0 to 1. The first case, {} to {}, requires the defaults to lie within them
  // already.
  const Case cases[] = {
      {{}, {}},
      {{.opacity = 0}, {.opacity = 5}},
      {{.opacity = 250}, {.opacity = 100}},
      {{.radius = 0.001f}, {.radius = 0.004f}},
      {{.radius = 0.5f}, {.radius = 0.2f}},
      {{.feather = 1.5f}, {.feather = 1}},
      {{.feather = -1}, {.feather = 0}},
      {{.target_x = -0.2f, .target_y = 1.3f}, {.target_x = 0, .target_y = 1}},
      {{.id = "heal-9", .mode = HealMode::Clone, .source_x = 1.4f, .source_y = -2.0f},
       {.id = "heal-9", .mode = HealMode::Clone, .source_x = 1.0f, .source_y = 0.0f}},
      // A lone source coordinate is kept as it is.
      {{.source_x = 0.3f}, {.source_x = 0.3f}},
      // Infinities go to the bound; NaN takes the default, which for a source is absent.
      {{.target_x = kInf, .source_x = -kInf, .source_y = kNaN}, {.target_x = 1, .source_x = 0.0f}},
      {{.target_x = kNaN, .target_y = kNaN, .radius = kNaN, .feather = kNaN, .opacity = kNaN}, {}},
  };
  for (const Case& c : cases) {
    // The cases have no names, so a failure is identified by the JSON of its input.
    SCOPED_TRACE(json::to_json_text(c.in));
    EXPECT_EQ(c.in.sanitized(), c.want);
  }
  // Both coordinates are needed to form a source; one alone is stored but does not count.
  EXPECT_TRUE((HealSpot{.source_x = 0.1f, .source_y = 0.2f}).has_source());
  EXPECT_FALSE((HealSpot{.source_x = 0.1f}).has_source());
  EXPECT_FALSE((HealSpot{.source_y = 0.2f}).has_source());
}

TEST(HealCloneState, SanitizedKeepsSpotsAndActivity) {
  // The repeated id "x" is deliberate: sanitizing must neither merge nor reorder spots, only clamp
  // each one, and must leave `enabled` alone.
  const HealCloneState state{
      .enabled = false,
      .spots = {{.id = "x", .opacity = 0}, {.id = "x"}, {.id = "y", .radius = 1}}};
  EXPECT_EQ(state.sanitized(),
            (HealCloneState{
                .enabled = false,
                .spots = {{.id = "x", .opacity = 5}, {.id = "x"}, {.id = "y", .radius = 0.2f}}}));
  EXPECT_EQ(state.spots[0].opacity, 0.0f);  // the argument is left as it was

  // Activity needs both the switch and a spot: the default state is enabled but has no spots,
  // while `state` has three spots but is disabled.
  EXPECT_FALSE(HealCloneState{}.is_active());
  EXPECT_FALSE(state.is_active());
  // Any spot counts, whatever its values.
  EXPECT_TRUE((HealCloneState{.spots = {{.opacity = 0}}}).is_active());
}

TEST(HealCloneJson, ReadsSpotsAndSection) {
  // Each pair is a JSON text with either the value it reads as or the error message. Members may
  // also come as an array in declaration order, which may stop early, as the six-element case
  // does; a tenth element is one too many. Null is accepted for a source coordinate, where it
  // means absent, but not for a target or the radius.
  expect_reads<HealSpot>({
      {"{}", HealSpot{}},
      {R"({"mode": "clone"})", HealSpot{.mode = HealMode::Clone}},
      {R"({"mode": {"clone": null}})", HealSpot{.mode = HealMode::Clone}},
      {R"({"sourceX": 0.3})", HealSpot{.source_x = 0.3f}},
      {R"({"sourceX": null, "sourceY": 0.25})", HealSpot{.source_y = 0.25f}},
      {R"({"targetX": 2, "opacity": 0})", HealSpot{.target_x = 2, .opacity = 0}},
      {R"(["h", "clone", 0.1, 0.2, null, 0.4])", HealSpot{.id = "h",
                                                          .mode = HealMode::Clone,
                                                          .target_x = 0.1f,
                                                          .target_y = 0.2f,
                                                          .source_y = 0.4f}},
      {R"({"mode": "patch"})", "unknown variant `patch`, expected `heal` or `clone`"},
      {R"({"mode": "Clone"})", "unknown variant `Clone`, expected `heal` or `clone`"},
      {R"({"targetX": null})", "invalid type: null, expected f32"},
      {R"({"radius": null})", "invalid type: null, expected f32"},
      {R"({"targetX": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"sourceY": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"sourceX": 1, "sourceX": null})", "duplicate field `sourceX`"},
      {R"(["h", "heal", 0.5, 0.5, null, null, 0.025, 0.55, 100, 0])", "trailing characters"},
      {"null", "invalid type: null, expected struct HealSpot"},
  });
  // Spots keep their order and repeated ids. "[1]" is taken by position, so the 1 lands on
  // `enabled` and fails as a non-boolean.
  expect_reads<HealCloneState>({
      {"{}", HealCloneState{}},
      {R"({"spots": [{"id": "b"}, {"id": "a"}, {"id": "b"}], "enabled": false})",
       HealCloneState{.enabled = false, .spots = {{.id = "b"}, {.id = "a"}, {.id = "b"}}}},
      {R"({"spots": null})", "invalid type: null, expected a sequence"},
      {"[1]", "invalid type: integer `1`, expected a boolean"},
      {"null", "invalid type: null, expected struct HealCloneState"},
  });
  auto list = json::read_json_text_list<HealSpot>(R"([{"sourceX": 0.5}, {}])");
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<HealSpot>{{.source_x = 0.5f}, {}}));
}

TEST(HealCloneJson, WritesEveryMember) {
  // An absent source coordinate is written as null instead of being left out, and whole floats
  // keep their ".0".
  EXPECT_EQ(json::to_json_text(HealCloneState{.spots = {{.source_x = 0.3f}}}),
            R"({"enabled":true,"spots":[{"id":"heal-1","mode":"heal","targetX":0.5,)"
            R"("targetY":0.5,"sourceX":0.3,"sourceY":null,"radius":0.025,"feather":0.55,)"
            R"("opacity":100.0}]})");
  EXPECT_EQ(json::to_json_text_pretty(HealCloneState{}),
            "{\n  \"enabled\": true,\n  \"spots\": []\n}");
  // A lone source coordinate survives sanitizing, writing and reading.
  expect_round_trip(HealCloneState{.spots = {{.source_x = 0.3f}}}.sanitized());
  // Not sanitized on purpose: the radius of 7 and the repeated id must survive, since neither
  // writing nor reading corrects values.
  expect_round_trip(HealCloneState{.enabled = false,
                                   .spots = {{.id = "heal-1700000000000",
                                              .mode = HealMode::Clone,
                                              .target_x = 0.25f,
                                              .source_x = 0.75f,
                                              .source_y = 0.125f},
                                             {.id = "heal-1700000000000", .radius = 7}}});
  // Sanitizing has to come first here: it turns the NaN target into the default 0.5, drops the NaN
  // source_x and brings the infinite source_y to 1, leaving only values that JSON can carry.
  expect_round_trip(
      HealCloneState{.spots = {{.target_x = kNaN, .source_x = kNaN, .source_y = kInf}}}
          .sanitized());
}

}  // namespace
}  // namespace zavren::contracts
