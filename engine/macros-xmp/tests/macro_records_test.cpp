#include "zavren/macros_xmp/macro_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::macros_xmp {
namespace {

namespace json = contracts::json;

template <class T>
Result<T, std::string> read_arg(std::string_view text) {
  auto v = json::Value::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return Err(std::string("unparsable"));
  auto r = json::read_json_value<T>(*v);
  if (!r) return Err(r.error().message);
  return std::move(r).value();
}

constexpr std::string_view kTags =
    "`apply_recipe`, `adjust_tone`, `toggle_black_and_white`, `set_watermark`, "
    "`resize_long_edge`";

TEST(ActionStep, Reads) {
  struct Row {
    std::string_view text;
    std::variant<ActionStep, std::string> expected;
  };
  const Row rows[] = {
      {R"({"max_px":2048,"type":"resize_long_edge"})", ResizeLongEdgeStep{2048}},
      {R"({"max_px":2048.5,"type":"resize_long_edge"})",
       "invalid type: floating point `2048.5`, expected u32"},
      {R"({"max_px":-1,"type":"resize_long_edge"})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"adjust_tone","exposure":1,"contrast":2,"warmth":3})",
       "missing field `saturation`"},
      {R"({"type":"adjust_tone","exposure":1,"warmth":3})", "missing field `contrast`"},
      {R"({"type":"set_watermark","text":"© Studio","opacity":40,"font":"serif"})",
       SetWatermarkStep{"© Studio", 40.0f}},
      {R"(["toggle_black_and_white",true])", ToggleBlackAndWhiteStep{true}},
      {R"(["toggle_black_and_white"])",
       "invalid length 0, expected struct variant ActionStep::ToggleBlackAndWhite with 1 element"},
      {R"(["toggle_black_and_white",true,false])",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"Adjust_tone"})",
       std::string("unknown variant `Adjust_tone`, expected one of ").append(kTags)},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"type":"adjust_tone","exposure":1,"contrast":"a","warmth":"b","saturation":0})",
       "invalid type: string \"a\", expected f32"},
      {R"("adjust_tone")",
       "invalid type: string \"adjust_tone\", expected internally tagged enum ActionStep"},
      {R"(["apply_recipe","wedding-golden"])",
       "invalid length 1, expected struct variant ActionStep::ApplyRecipe with 2 elements"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    auto got = read_arg<ActionStep>(r.text);
    if (const ActionStep* want = std::get_if<ActionStep>(&r.expected)) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(*got == *want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), std::get<std::string>(r.expected));
    }
  }
}

TEST(StudioActionMacro, Reads) {
  auto empty = read_arg<StudioActionMacro>(R"({"id":"m1","name":"Soft","steps":[]})");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->steps.empty());
  auto two = read_arg<StudioActionMacro>(
      R"(["m1","Soft",[["apply_recipe","wedding-golden",80],{"type":"resize_long_edge","max_px":2048}]])");
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_EQ(two->steps.size(), 2u);
  EXPECT_TRUE(two->steps[0] == ActionStep(ApplyRecipeStep{"wedding-golden", 80.0f}));
  const std::pair<std::string_view, std::string_view> errors[] = {
      {R"({"id":"m1","steps":[]})", "missing field `name`"},
      {R"({"steps":[]})", "missing field `id`"},
      {R"(["m1","Soft"])", "invalid length 2, expected struct StudioActionMacro with 3 elements"},
      {R"(["m1","Soft",[],1])", "invalid length 4, expected fewer elements in array"},
      {R"({"id":"m1","name":"n","steps":{}})", "invalid type: map, expected a sequence"},
      {R"(5)", "invalid type: integer `5`, expected struct StudioActionMacro"},
      {R"({"id":"m1","name":"n","steps":[{"type":"toggle_black_and_white"}]})",
       "missing field `enabled`"},
  };
  for (const auto& [text, message] : errors) {
    auto r = read_arg<StudioActionMacro>(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

}  // namespace
}  // namespace zavren::macros_xmp
