// The JSON text of the adjustments record: golden texts, reading rules and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "record_test_support.hpp"
#include "sample_adjustments.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace zavren::contracts {
namespace {

using A = PreviewAdjustments;

using test::read_data_file;

// The default record with one edit applied, so an expected value names just the members that
// differ from the default.
A with(const std::function<void(A&)>& edit) {
  A a;
  edit(a);
  return a;
}

TEST(AdjustmentsJson, DefaultRecordTexts) {
  const std::string compact = json::to_json_text(A{});
  EXPECT_EQ(compact, read_data_file("adjustments_default.json"));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It pins the key order and the form 0.0 for a whole float.
  EXPECT_EQ(compact.rfind("{\"exposure\":0.0,\"warmth\":0.0,", 0), 0u);
  EXPECT_EQ(compact.find_first_of(" \t\r\n"), std::string::npos);
  // Walks the field table, so a newly added field is looked for without a change here. The search
  // is textual: a nested key of the same name would satisfy it too.
  for (const auto& f : json::RecordJson<A>::fields) {
    EXPECT_NE(compact.find("\"" + std::string(f.key) + "\":"), std::string::npos) << f.key;
  }
  EXPECT_EQ(json::to_json_text_pretty(A{}, "  "),
            read_data_file("adjustments_default_pretty.json"));
}

TEST(AdjustmentsJson, ActiveRecordIndentedText) {
  // Every section active: nested lists, optional texts and numbers, enumerations.
  EXPECT_EQ(json::to_json_text_pretty(test::active_adjustments(), "  "),
            read_data_file("adjustments_active_pretty.json"));
}

TEST(AdjustmentsJson, RoundTripsBothForms) {
  // Scaling by 0.37 tends to give amounts with no short decimal form, and the equality check below
  // then requires the writer to print enough digits to recover each float exactly.
  for (const A& a : {A{}, test::active_adjustments(), test::active_adjustments().scaled(0.37f)}) {
    const std::string compact = json::to_json_text(a);
    const std::string pretty = json::to_json_text_pretty(a, "  ");
    for (const std::string& text : {compact, pretty}) {
      auto back = json::read_json_text<A>(text);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(*back, a);
    }
    // The two forms differ only in whitespace outside strings.
    auto reread = json::read_json_text<A>(pretty);
    ASSERT_TRUE(reread);
    EXPECT_EQ(json::to_json_text(*reread), compact);
  }
}

// Each text must read without error and give exactly the expected record. Reading does not clamp:
// exposure 9 stays 9, and 1e39, too large for a float, becomes infinity. Keys are case-sensitive
// and compared after escapes are decoded, so Exposure is skipped as unknown while the escaped
// spelling sets exposure.
TEST(AdjustmentsJson, ReadingTexts) {
  struct Case {
    const char* text;
    A expected;
  };
  // An array is read by position in table order and may stop early: in [1] the item is exposure,
  // and the sixteenth item of the longer array is the black-and-white switch.
  const std::vector<Case> cases = {
      {"{}", A{}},
      {"[]", A{}},
      {" \t\r\n{}\n ", A{}},
      {"{\"exposure\": 1}", with([](A& a) { a.exposure = 1.0f; })},
      {"{\"Exposure\": 1}", A{}},
      {"{\"\\u0065xposure\": 2}", with([](A& a) { a.exposure = 2.0f; })},
      {"{\"exposure\": 9}", with([](A& a) { a.exposure = 9.0f; })},
      {"{\"grain\": 12}", with([](A& a) { a.grain = 12.0f; })},
      {"{\"vignette\": -2.5e1}", with([](A& a) { a.vignette = -25.0f; })},
      {"{\"exposure\": 1e39}", with([](A& a) { a.exposure = HUGE_VALF; })},
      {"{\"blackAndWhite\": true}", with([](A& a) { a.black_and_white = true; })},
      {"{\"future\": {\"a\": [[[[{\"b\": null}]]]], \"c\": 1.5e300}, \"future\": 1, \"tint\": 3}",
       with([](A& a) { a.tint = 3.0f; })},
      {"[1]", with([](A& a) { a.exposure = 1.0f; })},
      {"[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,true]", with([](A& a) { a.black_and_white = true; })},
      // Missing keys inside a present nested object come from that record's default.
      {"{\"dodgeBurn\": {\"globalOpacity\": 50}}",
       with([](A& a) { a.dodge_burn.global_opacity = 50.0f; })},
      {"{\"toneCurves\": {\"rgb\": []}}", with([](A& a) { a.tone_curves.rgb.clear(); })},
      {"{\"optics\": [10, 0, 0, 0, \"free\"]}", with([](A& a) {
         // Rotation is the first item of the optics array and the crop aspect the fifth; items
         // left out take their defaults.
         a.optics.rotation_deg = 10.0f;
         a.optics.crop_aspect = CropAspect::Free;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<A>(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(AdjustmentsJson, ReadingErrors) {
  struct Case {
    // Owned strings, because the loop below builds texts and messages from temporaries that
    // pointers would outlive.
    std::string text;
    std::string message;
  };
  // In the second duplicate case the repeated tint holds a string, yet the duplicate is what gets
  // reported: the key must be checked before its value is read.
  std::vector<Case> cases = {
      {"null", "invalid type: null, expected struct PreviewAdjustments"},
      {"\"exposure\"", "invalid type: string \"exposure\", expected struct PreviewAdjustments"},
      {"{\"tint\": 1, \"tint\": 1}", "duplicate field `tint`"},
      {"{\"tint\": 1, \"x\": 0, \"tint\": \"no\"}", "duplicate field `tint`"},
      {"{\"exposure\": \"1\"}", "invalid type: string \"1\", expected f32"},
      {"{\"exposure\": true}", "invalid type: boolean `true`, expected f32"},
      {"{\"blackAndWhite\": 1}", "invalid type: integer `1`, expected a boolean"},
      {"{\"blackAndWhite\": \"true\"}", "invalid type: string \"true\", expected a boolean"},
      {"{\"toneCurves\": 5}", "invalid type: integer `5`, expected struct ToneCurves"},
      {"{\"denoise\": {\"chroma\": 1, \"chroma\": 2}}", "duplicate field `chroma`"},
      {"{\"optics\": {\"cropAspect\": \"wide\"}}",
       "unknown variant `wide`, expected one of `original`, `free`, `ratio2x3`, `ratio4x5`, "
       "`ratio5x7`, `ratio1x1`, `ratio16x9`"},
  };
  // Null is refused for every slider and for the switch (the nested keys: see below).
  const auto& fields = json::RecordJson<A>::fields;
  // Relies on the table order: entries 0 to 14 are the sliders and entry 15 is the switch. A field
  // inserted among them shifts the expected types.
  for (std::size_t i = 0; i < 16; ++i) {
    cases.push_back(
        {"{\"" + std::string(fields[i].key) + "\": null}",
         std::string("invalid type: null, expected ") + (i < 15 ? "f32" : "a boolean")});
  }
  // 34 valid elements (sliders, the switch, empty array forms of the sections) and one more.
  std::string long_array = "[0";
  // Items 0 to 14 are zeros, item 15 is false and items 16 to 33 are empty sections: 15 + 1 + 18 =
  // 34.
  for (int i = 1; i < 34; ++i) long_array += i < 15 ? ",0" : i == 15 ? ",false" : ",[]";
  // Proves that the 34 items read on their own, so the failure of the next case comes from the
  // extra item. If the record gains a field, the count must grow with it, or the extra 0 is taken
  // as that field's value.
  EXPECT_TRUE(json::read_json_text<A>(long_array + "]"));
  cases.push_back({long_array + ",0]", "trailing characters"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<A>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Malformed text fails with the reader's own syntax error.
  for (const char* text :
       {"", "   ", "{", "{\"exposure\": 1,}", "{\"exposure\" 1}", "{\"exposure\": 1e400}",
        "{\"exposure\": 01}", "[1,]", "{} {}", "{\"x\": [1, 2}"}) {
    // Only the failure is checked, not its wording. Here 1e400 is refused because it exceeds even
    // a double, whereas 1e39 fits one and reads as a float infinity.
    EXPECT_FALSE(json::read_json_text<A>(text)) << '"' << text << '"';
  }
}

// A missing section takes its default, but an explicit null is an error that names the section's
// own type instead of PreviewAdjustments. The list is kept by hand, so a new section needs its own
// row.
TEST(AdjustmentsJson, NestedNullNamesTheNestedRecord) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"toneCurves", "ToneCurves"},
      {"hsl", "HslMixer"},
      {"colorWheels", "ColorWheels"},
      {"optics", "OpticsCrop"},
      {"colorMatch", "ColorMatchState"},
      {"freqSep", "FreqSeparationSettings"},
      {"skinLab", "SkinLabSettings"},
      {"manualMasks", "ManualMasksState"},
      {"dodgeBurn", "DodgeBurnState"},
      {"healClone", "HealCloneState"},
      {"manualLiquify", "ManualLiquifyState"},
      {"denoise", "DenoiseSettings"},
      {"edgeExpand", "EdgeExpandSettings"},
      {"aiPortrait", "AiPortraitSettings"},
      {"aiPostureClothes", "AiPostureClothesSettings"},
      {"aiScene", "AiSceneSettings"},
      {"opticsProfile", "OpticsProfileSettings"},
      {"filtersFx", "FiltersFxSettings"},
  };
  for (const auto& [key, type] : cases) {
    auto r = json::read_json_text<A>(std::string("{\"") + key + "\": null}");
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message, std::string("invalid type: null, expected struct ") + type);
  }
}

}  // namespace
}  // namespace zavren::contracts
