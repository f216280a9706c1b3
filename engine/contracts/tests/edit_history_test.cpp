#include "zavren/contracts/edit_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_adjustments.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/photo_culling.hpp"

namespace zavren::contracts {
namespace {

struct ErrorCase {
  const char* text;
  const char* message;
};

template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<T>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

std::vector<EditCommand> sample_history() {
  PreviewAdjustments warmer;
  warmer.warmth = 15.0f;
  return {
      {"Original", PreviewAdjustments{}},
      {"Warmth", warmer},
      {"Retouch \"portrait\"\tpass 2 / ünïcødé", test::active_adjustments()},
  };
}

TEST(EditCommand, HistoryListRoundTrips) {
  const std::vector<EditCommand> empty;
  EXPECT_EQ(json::to_json_text(empty), "[]");
  auto empty_back = json::read_json_text_list<EditCommand>("[]");
  ASSERT_TRUE(empty_back);
  EXPECT_TRUE(empty_back->empty());

  const std::vector<EditCommand> history = sample_history();
  std::string compact;
  json::write_json_text_list(compact, history);
  for (const std::string& text : {compact, json::to_json_text_pretty(history)}) {
    auto back = json::read_json_text_list<EditCommand>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, history);
  }
}

TEST(EditCommand, EntryText) {
  const EditCommand entry{"Original", PreviewAdjustments{}};
  const std::string text = json::to_json_text(entry);
  EXPECT_EQ(text, "{\"label\":\"Original\",\"adjustments\":" +
                      json::to_json_text(PreviewAdjustments{}) + "}");
}

TEST(EditCommand, ReadingEntries) {
  PreviewAdjustments exposure_one;
  exposure_one.exposure = 1.0f;
  struct Case {
    const char* text;
    EditCommand expected;
  };
  const std::vector<Case> cases = {
      {"{\"label\": \"Original\", \"adjustments\": {}}", {"Original", {}}},
      {"{\"adjustments\": {\"exposure\": 1}, \"label\": \"Light\"}", {"Light", exposure_one}},
      {"{\"label\": \"x\", \"timestamp\": 1718000000, \"adjustments\": []}", {"x", {}}},
      {"[\"Light\", [1]]", {"Light", exposure_one}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<EditCommand>(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  expect_errors<EditCommand>({
      {"{}", "missing field `label`"},
      {"{\"adjustments\": {}}", "missing field `label`"},
      {"{\"label\": \"x\"}", "missing field `adjustments`"},
      {"[\"x\"]", "invalid length 1, expected struct EditCommand with 2 elements"},
      {"[]", "invalid length 0, expected struct EditCommand with 2 elements"},
      {"{\"label\": \"a\", \"label\": \"b\", \"adjustments\": {}}", "duplicate field `label`"},
      {"{\"label\": \"a\", \"adjustments\": null}",
       "invalid type: null, expected struct PreviewAdjustments"},
      {"{\"label\": null, \"adjustments\": {}}", "invalid type: null, expected a string"},
      {"{\"label\": \"a\", \"adjustments\": {\"tint\": 1, \"tint\": 2}}", "duplicate field `tint`"},
  });
  // An error in any entry fails the whole list.
  auto r = json::read_json_text_list<EditCommand>(
      "[{\"label\": \"a\", \"adjustments\": {}}, {\"label\": \"b\"}]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `adjustments`");
}

TEST(EditCommand, UnknownMembersAreDroppedOnRewrite) {
  auto r = json::read_json_text<EditCommand>(
      "{\"label\":\"x\",\"timestamp\":5,\"adjustments\":{\"note\":[1,{\"a\":null}]}}");
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string rewritten = json::to_json_text(*r);
  EXPECT_EQ(rewritten.find("timestamp"), std::string::npos);
  EXPECT_EQ(rewritten.find("note"), std::string::npos);
}

TEST(PhotoCullingState, IndentedTextAndRoundTrip) {
  const PhotoCullingState c{5, PhotoFlag::Reject, ColorLabel::Purple};
  const std::string text = json::to_json_text_pretty(c, "  ");
  EXPECT_EQ(text, "{\n  \"rating\": 5,\n  \"flag\": \"reject\",\n  \"colorLabel\": \"purple\"\n}");
  auto back = json::read_json_text<PhotoCullingState>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(PhotoCullingState, ReadingTexts) {
  struct Case {
    const char* text;
    PhotoCullingState expected;
  };
  const std::vector<Case> cases = {
      {"{\"rating\": 0, \"flag\": \"none\", \"colorLabel\": \"none\"}", {}},
      {"{\"colorLabel\": \"red\", \"flag\": \"pick\", \"rating\": 255}",
       {255, PhotoFlag::Pick, ColorLabel::Red}},
      {"{\"rating\": 3, \"flag\": {\"pick\": null}, \"colorLabel\": {\"green\": null}}",
       {3, PhotoFlag::Pick, ColorLabel::Green}},
      {"[1, \"reject\", \"yellow\"]", {1, PhotoFlag::Reject, ColorLabel::Yellow}},
      {"{\"rating\": 2, \"flag\": \"none\", \"colorLabel\": \"blue\", \"stars\": 9}",
       {2, PhotoFlag::None, ColorLabel::Blue}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_json_text<PhotoCullingState>(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  expect_errors<PhotoCullingState>({
      {"{\"rating\": 300, \"flag\": \"none\", \"colorLabel\": \"none\"}",
       "invalid value: integer `300`, expected u8"},
      {"{\"rating\": -1, \"flag\": \"none\", \"colorLabel\": \"none\"}",
       "invalid value: integer `-1`, expected u8"},
      {"{\"rating\": 3.0, \"flag\": \"none\", \"colorLabel\": \"none\"}",
       "invalid type: floating point `3.0`, expected u8"},
      {"{\"rating\": 5, \"flag\": \"reject\"}", "missing field `colorLabel`"},
      {"{\"colorLabel\": \"red\"}", "missing field `rating`"},
      {"{\"rating\": 5, \"colorLabel\": \"red\"}", "missing field `flag`"},
      {"[5, \"pick\"]", "invalid length 2, expected struct PhotoCullingState with 3 elements"},
      {"{\"rating\": 1, \"flag\": \"PICK\", \"colorLabel\": \"none\"}",
       "unknown variant `PICK`, expected one of `none`, `pick`, `reject`"},
      {"{\"rating\": 1, \"flag\": \"Pick\", \"colorLabel\": \"none\"}",
       "unknown variant `Pick`, expected one of `none`, `pick`, `reject`"},
      {"{\"rating\": 1, \"flag\": \"none\", \"colorLabel\": \"orange\"}",
       "unknown variant `orange`, expected one of `none`, `red`, `yellow`, `green`, `blue`, "
       "`purple`"},
      {"{\"rating\": 1, \"flag\": null, \"colorLabel\": \"none\"}",
       "invalid type: null, expected string or map"},
      {"{\"rating\": 1, \"flag\": {\"pick\": 1}, \"colorLabel\": \"none\"}",
       "invalid type: integer `1`, expected unit"},
      {"{\"rating\": 1, \"rating\": 1}", "duplicate field `rating`"},
  });
}

}  // namespace
}  // namespace zavren::contracts
