/*
 * Checks how a user's style profile is written to JSON text and read back. Written text is
 * compared with stored data files and, for the defaults, with a literal as well. The reading tests
 * run tables of short texts, each paired with the profile or the exact error message it must give.
 * A learned profile shared by two tests supplies values that are hard to carry through text, and
 * most read cases state only how they differ from a default profile.
 */
#include "zavren/contracts/style_memory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/style_memory_json.hpp"

namespace zavren::contracts {
namespace {

using P = UserStyleMemoryProfile;

using test::read_data_file;

// Applies the edit to a default profile, so a case names just the members its text sets and also
// checks that the others kept their defaults.
P with(const std::function<void(P&)>& edit) {
  P p;
  edit(p);
  return p;
}

// Some members, such as avg_bokeh and avg_preserve_pores, stay at their defaults on purpose of no
// test value here; changing any value also changes the text compared with
// style_profile_learned.json.
P learned_profile() {
  P p;
  p.learned_photos_count = 42;
  p.manual_adjustments_count = 318;
  p.ai_undone_count = 3;
  p.avg_exposure = 0.25f;
  p.avg_contrast = 12.5f;
  p.avg_highlights = -30.0f;
  p.avg_shadows = 22.0f;
  p.avg_warmth = 4.0f;
  p.avg_tint = -1.5f;
  p.avg_vibrance = 9.0f;
  p.avg_clarity = 6.0f;
  p.avg_vignette = -8.0f;
  p.avg_skin_smooth = 28.5f;
  p.avg_relight = 1.0f / 3.0f;
  // The two counts of 12 are not in alphabetical order, so sorting the entries by name on the way
  // would fail the round trip.
  p.tool_usage = {{"exposure", 57}, {"heal_clone", 12}, {"crop", 12}, {"ai_portrait", 1}};
  // The quotes and the newline must be escaped in the text and restored on reading.
  p.disliked_actions = {"warmer skin", "remove \"glare\"\n"};
  p.last_learned_photo_key = "2024/06/wedding/IMG_0042.CR3";
  return p;
}

TEST(UserStyleMemoryProfile, DefaultProfileText) {
  // The 23 members in declared order with the defaults, on one line.
  const std::string text = json::to_json_text(P{});
  // The file and the literal below describe the same text, so a changed member or default has to
  // be updated in both.
  EXPECT_EQ(text, read_data_file("style_profile_default.json"));
  EXPECT_EQ(text,
            "{\"enabled\":true,\"learnedPhotosCount\":0,\"manualAdjustmentsCount\":0,"
            "\"aiUndoneCount\":0,\"avgExposure\":0.0,\"avgContrast\":0.0,\"avgHighlights\":0.0,"
            "\"avgShadows\":0.0,\"avgWarmth\":0.0,\"avgTint\":0.0,\"avgVibrance\":0.0,"
            "\"avgClarity\":0.0,\"avgVignette\":0.0,\"avgSkinSmooth\":32.0,"
            "\"avgPreservePores\":88.0,\"avgEyeBrighten\":26.0,\"avgTeethWhiten\":24.0,"
            "\"avgDarkCircles\":28.0,\"avgBokeh\":30.0,\"avgRelight\":20.0,\"toolUsage\":[],"
            "\"dislikedActions\":[],\"lastLearnedPhotoKey\":null}");
}

TEST(UserStyleMemoryProfile, LearnedProfileTextAndRoundTrip) {
  const P p = learned_profile();
  const std::string text = json::to_json_text(p);
  EXPECT_EQ(text, read_data_file("style_profile_learned.json"));
  auto back = json::read_json_text<P>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  // Equality is exact: 1/3 has no finite decimal form, so the writer must give enough digits to
  // restore the same float.
  EXPECT_EQ(*back, p);
}

TEST(UserStyleMemoryProfile, NonFiniteMeansAreWrittenAsTheirDefaults) {
  // The reader refuses null for a mean; a non-finite mean must not make the stored profile
  // unreadable (which would drop everything learned).
  P p = learned_profile();
  p.avg_exposure = std::numeric_limits<float>::quiet_NaN();
  p.avg_skin_smooth = std::numeric_limits<float>::infinity();
  p.avg_relight = -std::numeric_limits<float>::infinity();
  const std::string text = json::to_json_text(p);
  // Searching the whole text works because learned_profile() sets the photo key; an unset key
  // would itself be written as null.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  auto back = json::read_json_text<P>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  // NaN never equals itself, so the expected profile holds the defaults, which are not all zero.
  P expected = learned_profile();
  expected.avg_exposure = 0.0f;
  expected.avg_skin_smooth = 32.0f;
  expected.avg_relight = 20.0f;
  EXPECT_EQ(*back, expected);
}

TEST(UserStyleMemoryProfile, ReadingTexts) {
  struct Case {
    const char* text;
    P expected;
  };
  // Entries and text are built side by side. The text has no spaces, as the writer leaves none, so
  // it can be searched for in the output later.
  std::vector<ToolUsageEntry> fifteen;
  std::string fifteen_text = "{\"toolUsage\":[";
  for (std::uint32_t i = 1; i <= 15; ++i) {
    fifteen.push_back({"tool" + std::to_string(i), i});
    fifteen_text += (i > 1 ? "," : "") + std::string("[\"tool") + std::to_string(i) + "\"," +
                    std::to_string(i) + "]";
  }
  fifteen_text += "]}";
  // Cases keep bare pointers, so fifteen_text must be complete before this table and stay
  // unchanged while it is used.
  const std::vector<Case> cases = {
      {"{}", P{}},
      {"[]", P{}},
      {" {\"enabled\": false} ", with([](P& p) { p.enabled = false; })},
      {"[false, 7]", with([](P& p) {
         // An array fills members in declared order: false goes to enabled, 7 to
         // learnedPhotosCount, and the rest keep their defaults.
         p.enabled = false;
         p.learned_photos_count = 7;
       })},
      {"{\"Enabled\": false, \"version\": {\"major\": [1, 2]}}", P{}},
      {"{\"avgExposure\": 1}", with([](P& p) { p.avg_exposure = 1.0f; })},
      {"{\"avgBokeh\": 2.5e1}", with([](P& p) { p.avg_bokeh = 25.0f; })},
      {"{\"lastLearnedPhotoKey\": null}", P{}},
      {"{\"lastLearnedPhotoKey\": \"a.jpg\"}",
       with([](P& p) { p.last_learned_photo_key = "a.jpg"; })},
      {"{\"dislikedActions\": []}", P{}},
      {"{\"toolUsage\": [[\"crop\", 4294967295]]}", with([](P& p) {
         // The largest 32-bit unsigned count; one more is refused in ReadingErrors.
         p.tool_usage = {{"crop", 4294967295u}};
       })},
      {fifteen_text.c_str(), with([&](P& p) { p.tool_usage = fifteen; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<P>(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  // The fifteen entries in ascending order are written back unchanged.
  auto r = json::read_json_text<P>(fifteen_text);
  ASSERT_TRUE(r);
  // Dropping the first and last character removes the outer braces, leaving the toolUsage member
  // to be found among the others.
  EXPECT_NE(json::to_json_text(*r).find(fifteen_text.substr(1, fifteen_text.size() - 2)),
            std::string::npos);
}

TEST(UserStyleMemoryProfile, ReadingErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are compared whole. In the last case the array already fills all 23 members, so the
  // final 1 is one item too many.
  const std::vector<Case> cases = {
      {"{\"toolUsage\": [[\"crop\"]]}", "invalid length 1, expected a tuple of size 2"},
      {"{\"toolUsage\": [[]]}", "invalid length 0, expected a tuple of size 2"},
      // The pair closes after its second item: a third is the reader's syntax error.
      {"{\"toolUsage\": [[\"crop\", 3, 4]]}", "trailing characters"},
      {"{\"toolUsage\": [[\"crop\", 2.5]]}", "invalid type: floating point `2.5`, expected u32"},
      {"{\"toolUsage\": [[\"crop\", -1]]}", "invalid value: integer `-1`, expected u32"},
      {"{\"toolUsage\": [[\"crop\", 4294967296]]}",
       "invalid value: integer `4294967296`, expected u32"},
      {"{\"toolUsage\": [[3, \"crop\"]]}", "invalid type: integer `3`, expected a string"},
      {"{\"toolUsage\": [{\"crop\": 3}]}", "invalid type: map, expected a tuple of size 2"},
      {"{\"toolUsage\": null}", "invalid type: null, expected a sequence"},
      {"{\"lastLearnedPhotoKey\": 5}", "invalid type: integer `5`, expected a string"},
      {"{\"dislikedActions\": null}", "invalid type: null, expected a sequence"},
      {"{\"dislikedActions\": [1]}", "invalid type: integer `1`, expected a string"},
      {"{\"avgExposure\": null}", "invalid type: null, expected f32"},
      {"{\"enabled\": 1}", "invalid type: integer `1`, expected a boolean"},
      {"{\"learnedPhotosCount\": 1.0}", "invalid type: floating point `1.0`, expected u32"},
      {"{\"learnedPhotosCount\": 1e2}", "invalid type: floating point `100.0`, expected u32"},
      {"{\"aiUndoneCount\": -3}", "invalid value: integer `-3`, expected u32"},
      {"{\"enabled\": true, \"enabled\": true}", "duplicate field `enabled`"},
      {"null", "invalid type: null, expected struct UserStyleMemoryProfile"},
      {"[true,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,[],[],null,1]", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<P>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Empty or blank text and anything after the first value must fail; the wording is left open
  // here.
  for (const char* text : {"", "  ", "{} {}", "{}x"}) {
    EXPECT_FALSE(json::read_json_text<P>(text)) << '"' << text << '"';
  }
  // Read from a parsed tree, the same pair counts its items instead.
  auto tree = json::Value::parse("{\"toolUsage\": [[\"crop\", 3, 4]]}");
  // Parsing the tree must succeed, so that the error below comes from reading the record.
  ASSERT_TRUE(tree);
  auto from_tree = json::read_json_value<P>(*tree);
  ASSERT_FALSE(from_tree);
  EXPECT_EQ(from_tree.error().message, "invalid length 3, expected fewer elements in array");
}

}  // namespace
}  // namespace zavren::contracts
