/*
 * Checks the colour match state from its defaults through sanitizing and the active check to its
 * JSON form. Cases are tables of designated initializers, so members a row leaves out hold their
 * defaults on both sides of the comparison. The optional path and name need the most care: null
 * means absent, while an empty string is a value of its own, and the active check, the reader and
 * the writer all keep the two apart.
 */
#include "zavren/contracts/color_match.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/color_match_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_read_errors;
using test::expect_reads;
using test::expect_round_trip;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ColorMatchState, DefaultIsInactive) {
  const ColorMatchState d{};
  EXPECT_FALSE(d.enabled);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(d.target_mean_lab, (std::array<float, 3>{50.0f, 0.0f, 0.0f}));
  EXPECT_EQ(d.target_std_lab, (std::array<float, 3>{20.0f, 10.0f, 10.0f}));
  EXPECT_TRUE(d.match_luminance);
  EXPECT_FALSE(d.is_active());
  // The defaults lie inside the allowed ranges, so sanitizing leaves them as they are.
  EXPECT_EQ(d.sanitized(), d);
}

TEST(ColorMatchState, SanitizedClampsStrengthAndDeviations) {
  struct Case {
    ColorMatchState input;
    ColorMatchState expected;
  };
  // Strength is held to 0..100 and the deviations to 0.5..100, so a deviation never reaches zero.
  // The mean has no range: 120 and -300 pass through untouched.
  const std::vector<Case> cases = {
      {{.strength = 150.0f}, {.strength = 100.0f}},
      {{.strength = -10.0f}, {.strength = 0.0f}},
      {{.target_std_lab = {0.0f, 200.0f, 5.0f}}, {.target_std_lab = {0.5f, 100.0f, 5.0f}}},
      {{.target_mean_lab = {120.0f, -300.0f, 0.0f}}, {.target_mean_lab = {120.0f, -300.0f, 0.0f}}},
      {{.enabled = true,
        .reference_path = "",
        .reference_name = "ref.jpg",
        .match_luminance = false},
       {.enabled = true,
        .reference_path = "",
        .reference_name = "ref.jpg",
        .match_luminance = false}},
      // Non-finite values never survive: NaN takes the member's default, an infinity the
      // bound, and the unclamped mean falls back to its default for either.
      {{.target_mean_lab = {kNaN, kInf, -kInf},
        .target_std_lab = {kNaN, kInf, -kInf},
        .strength = kNaN},
       {.target_mean_lab = {50.0f, 0.0f, 0.0f},
        .target_std_lab = {20.0f, 100.0f, 0.5f},
        .strength = 0.0f}},
      {{.strength = kInf}, {.strength = 100.0f}},
  };
  for (const Case& c : cases) {
    // Names the failing row by its content, since the tables carry no labels.
    SCOPED_TRACE(json::to_json_text(c.input));
    EXPECT_EQ(c.input.sanitized(), c.expected);
  }
}

// Three things are needed together: the switch, a strength strictly above 0.5, and a reference
// name that is present.
TEST(ColorMatchState, ActiveNeedsSwitchStrengthAndName) {
  struct Case {
    ColorMatchState state;
    bool active;
  };
  // A path alone does not count as a reference, while an empty name does, because presence is
  // tested and not length. A NaN strength fails the threshold, as any ordered comparison with NaN
  // is false.
  const std::vector<Case> cases = {
      {{.enabled = true, .reference_path = "/photos/a.jpg", .strength = 0.6f}, false},
      {{.enabled = true, .reference_name = "a.jpg", .strength = 0.5f}, false},
      {{.enabled = true, .reference_name = "a.jpg", .strength = 0.6f}, true},
      {{.enabled = true, .reference_name = "a.jpg", .strength = 75.0f}, true},
      {{.enabled = true, .reference_name = "", .strength = 75.0f}, true},
      {{.enabled = false, .reference_name = "a.jpg", .strength = 75.0f}, false},
      {{.enabled = true, .reference_name = "a.jpg", .strength = kNaN}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.state));
    EXPECT_EQ(c.state.is_active(), c.active);
  }
}

TEST(ColorMatchStateJson, ReadsObjectAndArrayForms) {
  // Null and a missing key both leave the name absent, but "" is kept as an empty string. The
  // unknown key "x" is skipped, and mean values are taken as given.
  expect_reads<ColorMatchState>({
      {"{}", ColorMatchState{}},
      {"[]", ColorMatchState{}},
      {R"({"referenceName": null})", ColorMatchState{}},
      {R"({"referenceName": ""})", ColorMatchState{.reference_name = ""}},
      {R"([true, "/p/ref.jpg", "ref.jpg"])",
       ColorMatchState{
           .enabled = true, .reference_path = "/p/ref.jpg", .reference_name = "ref.jpg"}},
      {R"({"strength": 75, "targetMeanLab": [120, -300, 0.5], "matchLuminance": false, "x": null})",
       ColorMatchState{.target_mean_lab = {120.0f, -300.0f, 0.5f},
                       .strength = 75.0f,
                       .match_luminance = false}},
  });
}

TEST(ColorMatchStateJson, RefusesBadValues) {
  // Null is accepted for the two optional strings, as the array row shows, but not for numbers or
  // lists. A repeated key is refused even when both values agree. That array row fails on its
  // eighth element, one more than the state has members.
  expect_read_errors<ColorMatchState>({
      {R"({"targetMeanLab": [50, 0]})", "invalid length 2, expected an array of length 3"},
      {R"({"targetMeanLab": [50, 0, 0, 0]})", "trailing characters"},
      {R"({"targetStdLab": null})", "invalid type: null, expected an array of length 3"},
      {R"({"strength": null})", "invalid type: null, expected f32"},
      {R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"matchLuminance": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"referencePath": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"strength": 1, "strength": 1})", "duplicate field `strength`"},
      {"[false, null, null, [50, 0, 0], [20, 10, 10], 0, true, 1]", "trailing characters"},
      {"null", "invalid type: null, expected struct ColorMatchState"},
  });
}

TEST(ColorMatchStateJson, WritesSevenKeysInDeclaredOrder) {
  EXPECT_EQ(json::to_json_text(ColorMatchState{}),
            R"({"enabled":false,"referencePath":null,"referenceName":null,)"
            R"("targetMeanLab":[50.0,0.0,0.0],"targetStdLab":[20.0,10.0,10.0],)"
            R"("strength":0.0,"matchLuminance":true})");
  // Picked to strain the writer: quotes and a backslash that need escaping, an empty but present
  // name, a tiny number that is written with an exponent, and a third, which has no exact float
  // form.
  const ColorMatchState s{.enabled = true,
                          .reference_path = "C:\\ref \"1\".jpg",
                          .reference_name = "",
                          .target_mean_lab = {62.5f, -3.25f, 1e-7f},
                          .target_std_lab = {0.5f, 100.0f, 1.0f / 3.0f},
                          .strength = 80.0f,
                          .match_luminance = false};
  // 1.0f / 3.0f is written as 0.33333334, enough digits to read back as the same float. Lists with
  // elements are spread over lines, one element each.
  EXPECT_EQ(json::to_json_text_pretty(s, "  "),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"referencePath\": \"C:\\\\ref \\\"1\\\".jpg\",\n"
            "  \"referenceName\": \"\",\n"
            "  \"targetMeanLab\": [\n"
            "    62.5,\n"
            "    -3.25,\n"
            "    1e-7\n"
            "  ],\n"
            "  \"targetStdLab\": [\n"
            "    0.5,\n"
            "    100.0,\n"
            "    0.33333334\n"
            "  ],\n"
            "  \"strength\": 80.0,\n"
            "  \"matchLuminance\": false\n"
            "}");
  expect_round_trip(s);
  // Sanitizing has to come first, because NaN and the infinities have no JSON number form.
  expect_round_trip(ColorMatchState{.target_mean_lab = {kNaN, kInf, -kInf},
                                    .target_std_lab = {kNaN, kInf, -kInf},
                                    .strength = kNaN}
                        .sanitized());
}

}  // namespace
}  // namespace zavren::contracts
