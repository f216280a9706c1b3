/*
 * Checks how one JSON element of the model's answer becomes a typed edit action. The action tables
 * send raw JSON text through parse, which hands the parsed value to parse_chat_action and compares
 * the outcome with an expected variant, where an empty optional stands for no recognised action.
 * The readers for number texts and flags have tables of their own, which show results that an
 * action's defaults would hide.
 */
#include "zavren/chat_assistant/chat_action.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zavren::chat_assistant {
namespace {

namespace json = contracts::json;

std::optional<ChatAction> parse(const std::string& text) {
  auto value = json::Value::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return parse_chat_action(value.value());
}

struct Case {
  const char* element;
  std::optional<ChatAction> expected;
};

// The tool name is looked up under several keys, and an unusable value lets the search go on: an
// empty "tool" falls through to "name", and the number 3 falls through to "action". A bare string
// or an array yields no action even when it holds a known name.
TEST(ChatAction, ReadsTheModelsElements) {
  SetDevelop develop;
  develop.exposure = 0.5f;
  develop.warmth = 20.0f;
  develop.black_and_white = true;
  SetPortrait portrait;
  portrait.dark_circles = 30.0f;
  portrait.glasses_glare = 10.0f;
  SetScene scene;
  scene.bokeh_strength = 40.0f;
  scene.night_rescue = -5.0f;
  // Angles snap to quarter turns, with halves going away from zero: 45 / 90 = 0.5 becomes 90, -45
  // becomes -90 and 135 becomes 180. For 1e30 the result is 23860929 * 90 = 2147483610, the
  // largest multiple of 90 that fits a 32-bit int. A delta of 0 gives way to the direction text,
  // and "nan" ends at the default of 90. For the backdrop, the integer 0 turns polishing off,
  // while 0.0 is no flag and keeps the default.
  const std::vector<Case> cases = {
      {R"({"tool":"Rotate_Image"})", RotateImage{90}},
      {R"({"name":"apply_filter","query":"neon","strength":"60%"})", ApplyFilter{"neon", 60.0f}},
      {R"({"action":"set_develop","exposure":"0.5","temperature":20,"bw":"sí"})", develop},
      {R"({"tool":"","name":"undo"})", UndoLast{}},
      {R"({"tool":3,"action":"reset"})", ResetOriginal{}},
      {R"({"tool":"  AutoDoctor "})", AutoDoctor{}},
      {R"({"tool":"portrait","darkCircles":30,"glasses_glare_remove":"10"})", portrait},
      {R"({"tool":"scene","bokeh":40,"denoise":"-5"})", scene},
      {R"({"tool":"set_backdrop"})", ApplySceneBackdrop{"studio_editorial", true}},
      {R"({"tool":"set_backdrop","sceneId":" Beach_Sunset ","polish_portrait":"no"})",
       ApplySceneBackdrop{"Beach_Sunset", false}},
      {R"({"tool":"set_backdrop","polish_portrait":0.0})", ApplySceneBackdrop{}},
      {R"({"tool":"set_backdrop","polish_portrait":0})",
       ApplySceneBackdrop{"studio_editorial", false}},
      {R"({"tool":"set_backdrop","polishPortrait":"TAK"})", ApplySceneBackdrop{}},
      {R"({"tool":"set_backdrop","polish_portrait":"maybe","polishPortrait":"nie"})",
       ApplySceneBackdrop{"studio_editorial", false}},
      {R"({"tool":"rotate_backdrop","delta_deg":0,"direction":"izquierda"})", RotateBackdrop{-90}},
      {R"({"tool":"rotate_image","direction":"-180"})", RotateImage{180}},
      {R"({"tool":"rotatephoto","degrees":45})", RotateImage{90}},
      {R"({"tool":"girar_foto","angle":-45})", RotateImage{-90}},
      {R"({"tool":"rotate_photo","deg":135})", RotateImage{180}},
      {R"({"tool":"rotatebackground","deltaDeg":270})", RotateBackdrop{270}},
      {R"({"tool":"rotate_background","degrees":"left"})", RotateBackdrop{-90}},
      {R"({"tool":"girar_fondo","dir":"CCW"})", RotateBackdrop{-90}},
      {R"({"tool":"rotate_image","side":"right"})", RotateImage{90}},
      {R"({"tool":"rotate_image","delta_deg":"nan"})", RotateImage{90}},
      {R"({"tool":"rotate_image","delta_deg":1e30})", RotateImage{23860929 * 90}},
      {R"({"tool":"set_crop"})", SetCrop{"original"}},
      {R"({"tool":"crop","ratio":"  4:5 "})", SetCrop{"4:5"}},
      {R"({"tool":"filter"})", ApplyFilter{}},
      {R"({"tool":"apply_filter"})", ApplyFilter{}},
      {R"({"tool":"add_effect"})", AddEffect{}},
      {R"({"tool":"effect","effectId":"fx_leak","intensity":"80"})", AddEffect{"fx_leak", 80.0f}},
      {R"({"tool":"flip_background"})", FlipBackdrop{}},
      {R"({"tool":"quitar_fondo"})", RemoveBackdrop{}},
      {R"({"tool":"clear_effects"})", ClearFiltersFx{}},
      {R"({"tool":"offer_custom_backdrop"})", OfferCustomBackdrop{}},
      {R"({"tool":"sharpen"})", std::nullopt},
      {R"({"exposure":1})", std::nullopt},
      {R"("undo")", std::nullopt},
      {R"(["undo"])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.element), c.expected) << c.element;
  }
}

TEST(ChatAction, ANameKeyDoublesAsTheQueryOnlyWithoutAnEarlierQueryKey) {
  // With "name" as the tool key, the tool name itself becomes the query of a look or effect.
  const ChatAction named_effect = AddEffect{"effect", std::nullopt};
  // With both keys present, "effect" is consulted before "name", so the query is fx_glow and not
  // the tool name.
  const ChatAction glow = AddEffect{"fx_glow", std::nullopt};
  const ChatAction film = ApplyFilter{"bw_film", std::nullopt};
  EXPECT_EQ(parse(R"({"name":"effect"})"), named_effect);
  EXPECT_EQ(parse(R"({"name":"effect","effect":"fx_glow"})"), glow);
  EXPECT_EQ(parse(R"({"tool":"filter","name":"bw_film"})"), film);
}

// An unreadable value must stay absent and not turn into 0, which would look like a requested
// setting. Neither the text "abc" nor the boolean true counts as a number.
TEST(ChatAction, DevelopLeavesUnnamedValuesAbsent) {
  auto action = parse(R"({"tool":"develop","contrast":"abc","tint":true,"vignette":-100})");
  ASSERT_TRUE(action.has_value());
  const SetDevelop& d = std::get<SetDevelop>(*action);
  EXPECT_FALSE(d.contrast.has_value());
  EXPECT_FALSE(d.tint.has_value());
  EXPECT_EQ(d.vignette, -100.0f);
  EXPECT_FALSE(d.exposure.has_value());
  EXPECT_FALSE(d.black_and_white.has_value());
}

TEST(ChatAction, NumberTexts) {
  struct NumberCase {
    const char* text;
    std::optional<float> expected;
  };
  // Trailing percent signs are dropped however many there are, but a blank left between the digits
  // and the signs makes the text unreadable. Values outside the range do not fail: 1e400 becomes
  // infinity and -1e-400 becomes zero, whose sign EXPECT_EQ does not check because -0.0f == 0.0f.
  const std::vector<NumberCase> cases = {
      {"60%", 60.0f},
      {" 60 %%", std::nullopt},
      {"60%%%", 60.0f},
      {"+1.5", 1.5f},
      {"-0.25", -0.25f},
      {"1e2", 100.0f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"1e400", std::numeric_limits<float>::infinity()},
      {"-1e-400", -0.0f},
      {"Infinity", std::numeric_limits<float>::infinity()},
      {"-INF", -std::numeric_limits<float>::infinity()},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"%", std::nullopt},
      {"+-1", std::nullopt},
      {"1,5", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(parse_number_text(c.text), c.expected) << c.text;
  }
  // NaN compares unequal even to itself, so it cannot be a row of the table above.
  auto nan = parse_number_text("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(ChatAction, FlagValues) {
  struct FlagCase {
    const char* value;
    std::optional<bool> expected;
  };
  // Integers count as true unless they are 0, so -3 is true. The fraction 0.0 and
  // 18446744073709551615, which exceeds a signed 64-bit integer, give no flag at all, as do
  // unknown words.
  const std::vector<FlagCase> cases = {
      {"true", true},
      {"false", false},
      {"1", true},
      {"0", false},
      {"-3", true},
      {"0.0", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {R"("YES")", true},
      {R"(" si ")", true},
      {R"("sí")", true},
      {R"("tak")", true},
      {R"("On")", true},
      {R"("1")", true},
      {R"("No")", false},
      {R"("nie")", false},
      {R"("off")", false},
      {R"("0")", false},
      {R"("nope")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const FlagCase& c : cases) {
    // The case text is pasted in as raw JSON, which is why string cases carry their own quotes:
    // "YES" gives {"f":"YES"}, while true gives {"f":true}.
    auto object = json::Value::parse(std::string(R"({"f":)") + c.value + "}");
    ASSERT_TRUE(object.has_value()) << c.value;
    EXPECT_EQ(read_flag_field(object.value(), {"f"}), c.expected) << c.value;
  }
}

// Default-built values are enough, because the expected id is tied to the kind and not to its
// fields.
TEST(ChatAction, ToolIdsNameEveryKind) {
  EXPECT_EQ(tool_id(AutoDoctor{}), "auto_doctor");
  EXPECT_EQ(tool_id(ApplySceneBackdrop{}), "apply_scene_backdrop");
  EXPECT_EQ(tool_id(OfferCustomBackdrop{}), "offer_custom_backdrop");
  EXPECT_EQ(tool_id(ResetOriginal{}), "reset_original");
}

}  // namespace
}  // namespace zavren::chat_assistant
