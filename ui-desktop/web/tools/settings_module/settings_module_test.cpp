#include "settings_module.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::settings_module {
namespace {

struct Dial {
  float gain = 0.5f;
  float offset = 0.0f;
  bool on = false;
};

struct Knob {
  float turn = 0.0f;
};

}  // namespace
}  // namespace zavren::settings_module

namespace zavren::contracts::json {
template <>
struct RecordJson<settings_module::Dial> {
  using D = settings_module::Dial;
  static constexpr std::string_view name = "Dial";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&D::gain>("gain").slider("develop.gain", 0, 2, 0.5f, 0.25f),
      field<&D::offset>("offset", Presence::Required),
      field<&D::on>("on"),
  };
};
// An alternative of a tagged union, named as the union's alternatives are.
template <>
struct RecordJson<settings_module::Knob> {
  using K = settings_module::Knob;
  static constexpr std::string_view name = "variant Control::Knob";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&K::turn>("turn").slider("develop.turn", -1, 1, 0)};
};
}  // namespace zavren::contracts::json

namespace zavren::settings_module {
namespace {

TEST(SettingsModule, WritesRecordsSlidersAndCommands) {
  const std::vector<RecordDescription> records = {describe_record<Dial>()};
  const std::vector<CommandDescription> commands = {
      {"set_dial", std::vector<ArgDescription>{{"dial", "Dial", false}, {"label", "string", true}}},
      {"reset_dial", std::nullopt},
  };
  const std::string text = settings_module_text(records, commands);
  EXPECT_NE(text.find("export interface Dial {\n  gain?: number;\n  offset: number;\n"
                      "  on?: boolean;\n}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Dial: {\n    gain: { labelKey: \"develop.gain\", min: 0, max: 2, "
                      "default: 0.5, step: 0.25 },\n  },\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("offset: { labelKey"), std::string::npos) << text;
  EXPECT_NE(text.find("  set_dial: { dial: Dial; label?: string | null };\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  reset_dial: Record<string, unknown>;\n"), std::string::npos) << text;
}

// An alternative of a tagged union is written under a name TypeScript takes, wherever it
// stands.
TEST(SettingsModule, NamesAUnionAlternativeAsTypeScriptNames) {
  const std::vector<RecordDescription> records = {describe_record<Knob>()};
  const std::vector<CommandDescription> commands = {
      {"turn_knob", std::vector<ArgDescription>{{"knob", "variant Control::Knob", false}}}};
  const std::string text = settings_module_text(records, commands);
  EXPECT_NE(text.find("export interface ControlKnob {\n  turn?: number;\n}\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  ControlKnob: {\n    turn: { labelKey"), std::string::npos) << text;
  EXPECT_NE(text.find("  turn_knob: { knob: ControlKnob };\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("variant"), std::string::npos) << text;
}

// The module follows the table: a changed range in the record's table is the range the page gets.
TEST(SettingsModule, ARangeChangedInTheTableReachesTheModule) {
  RecordDescription dial = describe_record<Dial>();
  ASSERT_TRUE(dial.members[0].slider.has_value());
  dial.members[0].slider->min = -1.5f;
  dial.members[0].slider->max = 3.0f;
  const std::vector<RecordDescription> records = {dial};
  const std::string text = settings_module_text(records, {});
  EXPECT_NE(text.find("gain: { labelKey: \"develop.gain\", min: -1.5, max: 3, default: 0.5"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace zavren::settings_module
