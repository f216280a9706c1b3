/*
 * Checks the filter and effect-layer section: trimming of ids, clamping, the activity tests,
 * scaling by a strength factor, and JSON reading and writing. Sanitizing trims ids, clamps numbers
 * and drops layers without an effect, and scaling a whole section gives a sanitized result as
 * well. The layer list's own scaling, the activity tests and the JSON code work on the values as
 * given. The order of these steps shows in the results, above all for the limit of twelve layers
 * and for infinite strengths.
 */
#include "zavren/contracts/filters_fx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/filters_fx_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_reads;
using test::expect_round_trip;
using Fx = FiltersFxSettings;
using Look = ActiveFilterState;
using Layer = ActiveEffectLayer;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using test::with;

// A default layer has an empty effect id and so is inactive. Giving it an id is enough to make it
// active, and the other members keep their defaults, such as an intensity of 75.
Layer layer(std::string effect_id, std::string uid = "fx-1") {
  Layer l;
  l.effect_id = std::move(effect_id);
  l.uid = std::move(uid);
  return l;
}

TEST(TrimWhiteSpaceTest, RemovesExactlyTheUnicodeWhiteSpaceCharacters) {
  // Every White_Space character, in UTF-8, on both sides of an id.
  const char* const white[] = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  for (const char* ws : white) {
    // The character stands twice in front, so trimming has to repeat, and once inside, where it
    // must stay.
    const std::string text = std::string(ws) + ws + "leak" + ws + "s" + ws;
    EXPECT_EQ(trim_white_space(text), std::string("leak") + ws + "s") << text;
  }
  // Look-alikes that are not White_Space: zero-width space and joiner, word joiner, BOM,
  // Mongolian vowel separator, the C1 control U+0080 and the information separators U+001C..1F.
  const char* const not_white[] = {"\u200B", "\u200D", "\u2060", "\uFEFF",
                                   "\u180E", "\u0080", "\x1C",   "\x1F"};
  for (const char* other : not_white) {
    // The plain spaces outside are removed and trimming stops at the look-alike, which stays on
    // both sides.
    const std::string text = std::string(" ") + other + "x" + other + " ";
    EXPECT_EQ(trim_white_space(text), std::string(other) + "x" + other) << text;
  }
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \u3000\t\u00A0 "), "");
  // A lone continuation byte or a cut sequence is not white space.
  EXPECT_EQ(trim_white_space("\x85 a \xE2\x80"), "\x85 a \xE2\x80");
}

// Numbers are clamped, not wrapped: an angle of 270 becomes 180, not -90. The uid keeps its spaces
// because just the effect id is trimmed, and the seed may use the full 32-bit range.
TEST(ActiveEffectLayerTest, SanitizingClampsAndTrimsButKeepsUidEnabledAndSeed) {
  Layer l;
  l.uid = "  fx-7 ";
  l.effect_id = "\u3000light_leak_warm ";
  l.enabled = false;
  l.intensity = 120;
  l.pos_x = -0.2f;
  l.pos_y = 1.5f;
  l.scale = 0.1f;
  l.angle_deg = 270;
  l.warmth = -kInf;
  l.seed = 4294967295u;
  const Layer before = l;
  EXPECT_EQ(l.sanitized(), with<Layer>([](Layer& e) {
              e.uid = "  fx-7 ";
              e.effect_id = "light_leak_warm";
              e.enabled = false;
              e.intensity = 100;
              e.pos_x = 0;
              e.pos_y = 1;
              e.scale = 0.2f;
              e.angle_deg = 180;
              e.warmth = -100;
              e.seed = 4294967295u;
            }));
  // Sanitizing works on a copy, so the source layer must not change.
  EXPECT_EQ(l, before);

  // Covers the bounds the first layer did not reach: the upper scale limit of 2.5 and the lower
  // angle limit of -180.
  Layer big = layer("flare");
  big.scale = 3;
  big.angle_deg = -400;
  EXPECT_EQ(big.sanitized().scale, 2.5f);
  EXPECT_EQ(big.sanitized().angle_deg, -180.0f);

  // NaN members take the layer's defaults.
  Layer nan = layer("flare");
  nan.intensity = nan.pos_x = nan.pos_y = nan.scale = nan.angle_deg = nan.warmth = kNaN;
  EXPECT_EQ(nan.sanitized(), layer("flare"));
}

// The list is cut to twelve before blank layers are dropped. Here the third of fifteen is blank,
// so eleven remain, ending with uid 12; layer 13 does not move up to fill the gap.
TEST(ActiveEffectLayerTest, ListSanitizingKeepsTheFirstTwelveWithAnEffect) {
  std::vector<Layer> fifteen;
  for (int i = 1; i <= 15; ++i) fifteen.push_back(layer("fx", std::to_string(i)));
  fifteen[2].effect_id = "   ";
  std::vector<std::string> kept;
  for (const Layer& l : Layer::sanitize_list(fifteen)) kept.push_back(l.uid);
  EXPECT_EQ(kept,
            (std::vector<std::string>{"1", "2", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));

  // A default layer has no effect and is dropped; a disabled one with an effect stays.
  Layer disabled = layer("bokeh_orbs");
  disabled.enabled = false;
  EXPECT_EQ(Layer::sanitize_list({Layer{}, disabled, layer("\u2003")}),
            (std::vector<Layer>{disabled}));
  // Being kept and being active are separate: sanitizing keeps a disabled layer, but it does not
  // count as active.
  EXPECT_FALSE(disabled.is_active());
  EXPECT_TRUE(Layer::sanitize_list({}).empty());
}

TEST(ActiveEffectLayerTest, ScaleListMultipliesOnlyTheIntensity) {
  Layer l = layer("flare");
  l.pos_x = 0.9f;
  std::vector<Layer> scaled = Layer::scale_list({l, layer(" ")}, 0.5f);
  ASSERT_EQ(scaled.size(), 2u);
  // The default intensity of 75 times 0.5 is 37.5.
  EXPECT_EQ(scaled[0].intensity, 37.5f);
  EXPECT_EQ(scaled[0].pos_x, 0.9f);
  EXPECT_EQ(scaled[1].effect_id, " ");  // no sanitizing here
  Layer infinite = layer("flare");
  infinite.intensity = kInf;
  // Infinity times 0 is NaN in floating point, so a plain multiplication would fail here.
  EXPECT_EQ(Layer::scale_list({infinite}, 0.0f)[0].intensity, 0.0f);
}

// A filter is active when its trimmed id is not empty and its intensity is strictly above 0.5. NaN
// fails that comparison and so counts as inactive. A layer must be enabled as well.
TEST(FiltersFxSettingsTest, ActiveTests) {
  const auto look = [](std::optional<std::string> id, float intensity) {
    Look f;
    f.filter_id = std::move(id);
    f.intensity = intensity;
    return f;
  };
  struct LookCase {
    Look look;
    bool active;
  };
  const LookCase look_cases[] = {
      {Look{}, false},
      {look("film_gold", 0.5f), false},
      {look("film_gold", 0.51f), true},
      {look(" film_gold ", 85), true},
      {look(" \u00A0", 85), false},
      {look("", 85), false},
      {look("film_gold", kNaN), false},
  };
  for (const LookCase& c : look_cases) {
    EXPECT_EQ(c.look.is_active(), c.active) << c.look.filter_id.value_or("<none>");
  }

  struct LayerCase {
    const char* what;
    Layer layer;
    bool active;
  };
  const LayerCase layer_cases[] = {
      {"default", Layer{}, false},
      {"with effect", layer("leak"), true},
      {"blank effect", layer("\t"), false},
      {"disabled", with<Layer>([](Layer& l) {
         l.effect_id = "leak";
         l.enabled = false;
       }),
       false},
      {"intensity 0.5", with<Layer>([](Layer& l) {
         l.effect_id = "leak";
         l.intensity = 0.5f;
       }),
       false},
  };
  for (const LayerCase& c : layer_cases) EXPECT_EQ(c.layer.is_active(), c.active) << c.what;

  EXPECT_FALSE(Fx{}.is_active());
  EXPECT_TRUE(with<Fx>([&](Fx& f) { f.filter = look("x", 1); }).is_active());
  // The thirteenth and later layers count too, though sanitizing would drop them.
  Fx twenty;
  for (int i = 0; i < 20; ++i) twenty.effects.push_back(layer("fx"));
  // Leaves the twentieth layer as the sole enabled one. The unsanitized section is therefore
  // active, while the sanitized one holds twelve disabled layers and is not.
  for (int i = 0; i < 19; ++i) twenty.effects[i].enabled = false;
  EXPECT_TRUE(twenty.is_active());
  EXPECT_FALSE(twenty.sanitized().is_active());
  EXPECT_EQ(twenty.sanitized().effects.size(), 12u);
}

TEST(FiltersFxSettingsTest, SectionSanitizing) {
  struct Case {
    std::optional<std::string> id;
    float intensity;
    std::optional<std::string> id_out;
    float intensity_out;
  };
  // A blank id becomes no id at all, while a space inside an id stays. Intensity is clamped to 0
  // to 100, infinity goes to the upper bound, and NaN takes the default of 85.
  const Case cases[] = {
      {"  film_gold\n", 50, "film_gold", 50},
      {"   ", 50, std::nullopt, 50},
      {std::nullopt, 150, std::nullopt, 100},
      {"a b", -1, "a b", 0},
      {"x", kNaN, "x", 85},
      {"x", kInf, "x", 100},
  };
  for (const Case& c : cases) {
    Fx f;
    f.filter.filter_id = c.id;
    f.filter.intensity = c.intensity;
    const Fx s = f.sanitized();
    EXPECT_EQ(s.filter.filter_id, c.id_out);
    EXPECT_EQ(s.filter.intensity, c.intensity_out);
    // Sanitizing twice must give the same as sanitizing once.
    EXPECT_EQ(s.sanitized(), s);
    expect_round_trip(s);
  }
}

TEST(FiltersFxSettingsTest, Scaling) {
  Fx f;
  f.filter.filter_id = " film_gold ";
  Layer l = layer("leak");
  l.angle_deg = 90;
  f.effects = {l, layer(""), l};
  // Makes fifteen layers in all, so both the limit of twelve and the blank second layer affect the
  // counts below.
  for (int i = 0; i < 12; ++i) f.effects.push_back(layer("late"));

  const Fx half = f.scaled(0.5f);
  EXPECT_EQ(half.filter.filter_id, "film_gold");
  // The filter's default intensity of 85 times 0.5 is 42.5.
  EXPECT_EQ(half.filter.intensity, 42.5f);
  ASSERT_EQ(half.effects.size(), 11u);  // twelve looked at, the blank one dropped
  EXPECT_EQ(half.effects[0].intensity, 37.5f);
  EXPECT_EQ(half.effects[0].angle_deg, 90.0f);

  // The filter id is cleared because of the factor, not the resulting strength: 85 * 0.01 = 0.85
  // would still count as active. A factor of 0.01 clears the id and 0.0101 keeps it.
  const Fx low = f.scaled(0.01f);
  EXPECT_EQ(low.filter.filter_id, std::nullopt);
  ASSERT_EQ(low.effects.size(), 11u);  // layers are weakened, never removed
  // Compared with a tolerance because 0.01 has no exact binary form.
  EXPECT_FLOAT_EQ(low.effects[0].intensity, 0.75f);
  // The filter is cleared and the layers drop to 75 * 0.005 = 0.375, below the activity threshold.
  EXPECT_FALSE(f.scaled(0.005f).is_active());
  EXPECT_EQ(f.scaled(0.0101f).filter.filter_id, "film_gold");

  // Factors above 1 act as 1, and NaN or a negative factor acts as 0, so scaling cannot strengthen
  // a section.
  EXPECT_EQ(f.scaled(2.0f), f.scaled(1.0f));
  EXPECT_EQ(f.scaled(1.0f), f.sanitized());
  EXPECT_EQ(f.scaled(kNaN), f.scaled(0.0f));
  EXPECT_EQ(f.scaled(-1.0f).filter.intensity, 0.0f);

  // Scaling to nothing leaves no strength behind, also from an infinite one.
  Fx infinite = f;
  infinite.filter.intensity = kInf;
  infinite.effects[0].intensity = kInf;
  const Fx zero = infinite.scaled(0.0f);
  EXPECT_EQ(zero.filter.intensity, 0.0f);
  EXPECT_EQ(zero.effects[0].intensity, 0.0f);
  // The product is taken before clamping: infinity times 0.5 is still infinite and then becomes
  // 100. Clamping first would give 50. A factor of 0 must still give 0, although infinity times 0
  // is NaN, which sanitizing would turn into the default strength.
  EXPECT_EQ(infinite.scaled(0.5f).filter.intensity, 100.0f);
}

TEST(FiltersFxSettingsJsonTest, ReadingTheSection) {
  // Null is accepted for the filter id, where it means no filter, but not for the intensity, the
  // filter or the effects. In the nested array form the outer element is the filter and the inner
  // ones are its id and intensity.
  expect_reads<Fx>({
      {"{}", Fx{}},
      {R"({"filter": {"filterId": null}})", Fx{}},
      {R"({"filter": {"filterId": "  mono "}, "effects": [{}]})", with<Fx>([](Fx& f) {
         f.filter.filter_id = "  mono ";  // stored as read
         f.effects = {Layer{}};
       })},
      {R"({"filter": ["warm", 10], "effects": []})", with<Fx>([](Fx& f) {
         f.filter.filter_id = "warm";
         f.filter.intensity = 10;
       })},
      {"[[null, 3]]", with<Fx>([](Fx& f) { f.filter.intensity = 3; })},
      {"[{}, [], 1]", "trailing characters"},
      {R"({"effects": null})", "invalid type: null, expected a sequence"},
      {R"({"filter": null})", "invalid type: null, expected struct ActiveFilterState"},
      {R"({"filter": "warm"})", "invalid type: string \"warm\", expected struct ActiveFilterState"},
      {R"({"filter": {"filterId": 5}})", "invalid type: integer `5`, expected a string"},
      {R"({"filter": {"intensity": null}})", "invalid type: null, expected f32"},
      {R"({"filter": [null, 1, 2]})", "trailing characters"},
      {R"({"effects": [], "effects": []})", "duplicate field `effects`"},
      {"null", "invalid type: null, expected struct FiltersFxSettings"},
  });
}

TEST(FiltersFxSettingsJsonTest, ReadingALayer) {
  // The seed must be written as an integer from 0 to 4294967295. Both 42.0 and 4.2e1 are refused
  // as floats, and the message shows the parsed value, not the original spelling. The first seed
  // row expects no change because 42 is already the default.
  expect_reads<Layer>({
      {"{}", Layer{}},
      {R"({"seed": 42, "effectId": " leak ", "extra": [1, {"x": null}]})",
       with<Layer>([](Layer& l) { l.effect_id = " leak "; })},
      {R"({"seed": 0})", with<Layer>([](Layer& l) { l.seed = 0; })},
      {R"({"seed": 4294967295})", with<Layer>([](Layer& l) { l.seed = 4294967295u; })},
      {R"(["u", "e", false, 1, 0.5, 0.5, 2, -90, 10, 7])", with<Layer>([](Layer& l) {
         // The ten array elements follow the order in which the writer puts out the members, so
         // reordering them would change what such an array means.
         l.uid = "u";
         l.effect_id = "e";
         l.enabled = false;
         l.intensity = 1;
         l.pos_x = 0.5f;
         l.pos_y = 0.5f;
         l.scale = 2;
         l.angle_deg = -90;
         l.warmth = 10;
         l.seed = 7;
       })},
      {R"(["u", "e", false, 1, 0.5, 0.5, 2, -90, 10, 7, 0])", "trailing characters"},
      {R"({"seed": 42.0})", "invalid type: floating point `42.0`, expected u32"},
      {R"({"seed": 4.2e1})", "invalid type: floating point `42.0`, expected u32"},
      {R"({"seed": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"seed": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"uid": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"effectId": null})", "invalid type: null, expected a string"},
      {R"({"enabled": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"posX": null})", "invalid type: null, expected f32"},
      {R"({"uid": "a", "uid": "a"})", "duplicate field `uid`"},
      {"7", "invalid type: integer `7`, expected struct ActiveEffectLayer"},
  });
}

TEST(FiltersFxSettingsJsonTest, Writing) {
  // A missing filter id is written as null and its key is kept.
  EXPECT_EQ(json::to_json_text(Fx{}),
            R"({"filter":{"filterId":null,"intensity":85.0},"effects":[]})");
  // The seed is written without a decimal point, which the reader relies on, since it refuses 42.0
  // for this member.
  EXPECT_EQ(json::to_json_text(Layer{}),
            R"({"uid":"fx-1","effectId":"","enabled":true,"intensity":75.0,"posX":0.2,)"
            R"("posY":0.15,"scale":1.0,"angleDeg":0.0,"warmth":0.0,"seed":42})");
  EXPECT_EQ(json::to_json_text_pretty(Fx{}, "  "),
            "{\n  \"filter\": {\n    \"filterId\": null,\n    \"intensity\": 85.0\n  },\n"
            "  \"effects\": []\n}");
  // Combines a quoted id, a non-ASCII uid, the largest seed and a layer without an effect, which
  // must survive because writing does not sanitize.
  Fx f;
  f.filter.filter_id = "film \"gold\"";
  f.effects = {layer("leak", "u\u00e9"), with<Layer>([](Layer& l) { l.seed = 4294967295u; })};
  expect_round_trip(f);
}

}  // namespace
}  // namespace zavren::contracts
