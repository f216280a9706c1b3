/*
 * Checks the TypeScript text that settings_module_text writes from small made-up records,
 * enumerations and a union. The C++ types come first, then the table specialisations that describe
 * them under contracts::json, and the tests reach those tables through kPageType. Tests of a
 * successful module go through default_of and text_of and look for fragments of the text, so they
 * hold the form of each piece but not the order of the pieces. The refusal test calls
 * settings_module_text directly and compares the whole error text.
 */
#include "settings_module.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::settings_module {
namespace {

enum class Mode : std::uint8_t { Soft, Hard };
enum class Shade : std::uint8_t { Light, Dark };  // has no name: written in place

// Reached only as the element type of Dial::strokes, with no default of its own in the tests. It
// still has to appear as an interface and in the ranges. It has no slider, so the missing default
// is no reason to refuse the module.
struct Stroke {
  std::vector<std::array<float, 2>> points;
  float radius = 0.05f;
};

// Gathers the member forms in one record: numbers, a flag, a named and an unnamed enumeration, an
// optional, a list of records and a fixed array. The initialisers matter, since default_of
// serialises Dial{} and the test looks for those values.
struct Dial {
  float gain = 0.5f;
  float offset = 0.0f;
  // Differs on purpose from the 94 in the member table: the record's default must come out as 90
  // and the slider's start as 94. With equal numbers the test could not tell the two sources
  // apart.
  std::uint8_t quality = 90;
  bool on = false;
  Mode mode = Mode::Soft;
  Shade shade = Shade::Light;
  std::optional<std::string> label;
  std::vector<Stroke> strokes;
  std::array<float, 3> tint = {1, 1, 1};
};

struct Knob {
  float turn = 0.0f;
};
struct Lever {
  bool up = false;
};
using Control = std::variant<Knob, Lever>;

// A record of a name another record already has, with other members.
struct OtherDial {
  int count = 0;
};

// Has a codec but no page form, so a record that holds it cannot be described to the page.
struct Opaque {};
struct Holder {
  Opaque what;
};

}  // namespace
}  // namespace zavren::settings_module

namespace zavren::contracts::json {
namespace sm = settings_module;
template <>
struct EnumJson<sm::Mode> {
  // This name becomes the exported TypeScript type, and members refer to it as Mode. The table for
  // Shade leaves the name out, so its values are spelled out at the member instead.
  static constexpr std::string_view name = "Mode";
  static constexpr std::array<std::string_view, 2> names = {"soft", "hard"};
};
template <>
struct EnumJson<sm::Shade> {
  static constexpr std::array<std::string_view, 2> names = {"light", "dark"};
};
template <>
struct RecordJson<sm::Stroke> {
  using R = sm::Stroke;
  static constexpr std::string_view name = "Stroke";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::points>("points"),
                                        field<&R::radius>("radius").range(0.01f, 0.5f)};
};
template <>
struct RecordJson<sm::Dial> {
  using R = sm::Dial;
  static constexpr std::string_view name = "Dial";
  static constexpr bool has_record_default = true;
  // The order here is the order of the interface's members, and the last test relies on gain being
  // first. A slider also supplies the member's range: gain gives min 0 and max 2 in both places.
  // quality names no step, and the test expects 1. offset is Required and unbounded, so it is
  // absent both from the list of keys that starts with "gain" and from the ranges.
  static constexpr std::array fields = {
      field<&R::gain>("gain").slider("develop.gain", 0, 2, 0.25f),
      field<&R::offset>("offset", Presence::Required).unbounded(),
      field<&R::quality>("quality").slider("develop.quality", 60, 100).starts_at(94),
      field<&R::on>("on"),
      field<&R::mode>("mode"),
      field<&R::shade>("shade"),
      field<&R::label>("label", Presence::Optional),
      field<&R::strokes>("strokes"),
      field<&R::tint>("tint"),
  };
};
template <>
struct RecordJson<sm::Knob> {
  using R = sm::Knob;
  // Not a TypeScript identifier as it stands: the module is expected to write it as ControlKnob,
  // with no trace of "variant" left in the text.
  static constexpr std::string_view name = "variant Control::Knob";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::turn>("turn").slider("develop.turn", -1, 1)};
};
template <>
struct RecordJson<sm::Lever> {
  using R = sm::Lever;
  static constexpr std::string_view name = "variant Control::Lever";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::up>("up")};
};
template <>
struct UnionJson<sm::Control> {
  static constexpr std::string_view name = "Control";
  static constexpr std::string_view tag = "type";
  // Listed in the order of the variant's alternatives, so "knob" tags Knob and "lever" tags Lever.
  static constexpr std::array<std::string_view, 2> names = {"knob", "lever"};
};
template <>
struct RecordJson<sm::OtherDial> {
  using R = sm::OtherDial;
  // The same name as the table of sm::Dial, with different members, to provoke the name clash in
  // the refusal test.
  static constexpr std::string_view name = "Dial";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::count>("count")};
};
// A codec of its own that declares no page form.
template <>
struct Codec<sm::Opaque> {
  template <class Source>
  static JsonResult<void> read(Source& src, sm::Opaque&) {
    // Steps over whatever value is there without looking at it; write answers with null, so
    // nothing about the type's form can be learned from its codec.
    return src.skip_value();
  }
  static void write(Writer& w, const sm::Opaque&) { w.null(); }
};
template <>
struct RecordJson<sm::Holder> {
  using R = sm::Holder;
  static constexpr std::string_view name = "Holder";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::what>("what")};
};
}  // namespace zavren::contracts::json

namespace zavren::settings_module {
namespace {

using contracts::json::kPageType;

// Pairs the record's page type with the JSON of a value-initialised R, so the member initialisers
// above are what the module receives as defaults: Dial gives "gain":0.5.
template <class R>
RecordDefault default_of() {
  return {&kPageType<R>, contracts::json::to_json_text(R{})};
}

// For modules that should be writable. A refusal is reported with its reason, and the empty string
// returned then lets the caller's searches fail normally instead of reading a missing value.
// EXPECT is used because ASSERT cannot return from a function that has a result.
std::string text_of(std::span<const RecordDefault> defaults,
                    std::span<const CommandDescription> commands) {
  auto text = settings_module_text(defaults, commands);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? *text : "";
}

// Every member's form, the defaults as the studio writes them, the sliders starting at the
// record's default or where the table starts them, the ranges without a slider, and each command's
// arguments and reply.
TEST(SettingsModule, WritesRecordsDefaultsSlidersAndCommands) {
  // Dial must be listed because it has sliders. Stroke is left out, and the expected
  // DefaultedRecord therefore names Dial alone.
  const std::vector<RecordDefault> defaults = {default_of<Dial>()};
  const std::vector<CommandDescription> commands = {
      {"set_dial",
       std::vector<ArgDescription>{{"dial", &kPageType<Dial>, false},
                                   {"label", &kPageType<std::string>, true}},
       &kPageType<std::optional<Dial>>},
      {"reset_dial", std::nullopt, &kPageType<std::vector<std::string>>},
  };
  const std::string text = text_of(defaults, commands);
  for (const char* part : {
           "export type Mode = \"soft\" | \"hard\";\n",
           "  Mode: [\"soft\", \"hard\"],\n",
           "export interface Dial {\n  gain: number;\n  offset: number;\n  quality: number;\n"
           "  on: boolean;\n  mode: Mode;\n  shade: \"light\" | \"dark\";\n"
           "  label?: string | null;\n  strokes: Stroke[];\n  tint: [number, number, number];\n}\n",
           "export interface Stroke {\n  points: [number, number][];\n  radius: number;\n}\n",
           "export type DefaultedRecord =\n  | \"Dial\";\n",
           "  Dial: {\"gain\":0.5,\"offset\":0.0,\"quality\":90,",
           "    gain: { labelKey: \"develop.gain\", min: 0, max: 2, default: 0.5, step: 0.25 },\n",
           "    quality: { labelKey: \"develop.quality\", min: 60, max: 100, default: 94, step: 1 "
           "},\n",
           "  Dial: {\n    gain: { min: 0, max: 2 },\n    quality: { min: 60, max: 100 },\n  },\n"
           "  Stroke: {\n    radius: { min: 0.01, max: 0.5 },\n  },\n",
           "  Dial: \"gain\" | \"quality\" | \"on\" | \"mode\" | \"shade\" | \"label\" | "
           "\"strokes\" | "
           "\"tint\";\n",
           "  set_dial: { dial: Sent<\"Dial\">; label?: string | null };\n",
           "  reset_dial: Record<string, never>;\n",
           "  set_dial: Dial | null;\n",
           "  reset_dial: string[];\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }
  // An unbounded member has no range to offer.
  EXPECT_EQ(text.find("offset: { min"), std::string::npos) << text;
}

// A tagged union is written as its alternatives, each with its tag, under names TypeScript takes.
TEST(SettingsModule, WritesAUnionWithItsTags) {
  // Knob needs a listed default for its slider; Lever has no slider and is reached through the
  // union without one.
  const std::vector<RecordDefault> defaults = {default_of<Knob>()};
  const std::vector<CommandDescription> commands = {
      {"turn", std::vector<ArgDescription>{{"control", &kPageType<Control>, false}},
       &kPageType<Knob>}};
  const std::string text = text_of(defaults, commands);
  for (const char* part : {
           "export interface ControlKnob {\n  turn: number;\n}\n",
           "export interface ControlLever {\n  up: boolean;\n}\n",
           "export type Control =\n  | ({ type: \"knob\" } & ControlKnob)\n"
           "  | ({ type: \"lever\" } & ControlLever);\n",
           "  ControlKnob: {\n    turn: { labelKey",
           "  turn: { control: Control };\n",
           "  turn: ControlKnob;\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }
  EXPECT_EQ(text.find("variant"), std::string::npos) << text;
}

// The module is written whole or not at all: each case names what it cannot write.
TEST(SettingsModule, RefusesWhatItCannotWrite) {
  struct Case {
    const char* what;
    std::vector<RecordDefault> defaults;
    std::vector<CommandDescription> commands;
    const char* error;
  };
  // Each case has a single obstacle. In the clash case, for example, Dial is listed with its
  // default, so its sliders are satisfied and the second record named Dial is what remains to be
  // refused.
  const Case cases[] = {
      {"a member of no known form",
       {},
       {{"hold", std::nullopt, &kPageType<Holder>}},
       "Holder.what has a type the member tables do not describe"},
      {"sliders without a default",
       {},
       {{"set_dial", std::nullopt, &kPageType<Dial>}},
       "the sliders of Dial start at its default: list it among the defaults"},
      {"two records of one name",
       {default_of<Dial>()},
       {{"other", std::nullopt, &kPageType<OtherDial>}},
       "two different types are named Dial"},
      {"a command without a reply",
       {},
       {{"silent", std::nullopt, nullptr}},
       "no reply declared for silent"},
  };
  for (const Case& c : cases) {
    auto text = settings_module_text(c.defaults, c.commands);
    // Must stop the test here: the next line reads error(), which exists only when there is no
    // value.
    ASSERT_FALSE(text.has_value()) << c.what;
    EXPECT_EQ(text.error(), c.error) << c.what;
  }
}

// The module follows the table: a changed range in the record's table is the range the page gets.
TEST(SettingsModule, ARangeChangedInTheTableReachesTheModule) {
  contracts::json::PageType dial = kPageType<Dial>;
  // The table is constant, so its members are copied and the copied page type is pointed at them.
  // The vector has to outlive the call that writes the module and must not grow after data() is
  // taken.
  std::vector<contracts::json::PageMember> members(dial.members, dial.members + dial.size);
  members[0].bounds.lo = -1.5f;
  members[0].bounds.hi = 3.0f;
  dial.members = members.data();
  const std::vector<RecordDefault> defaults = {{&dial, contracts::json::to_json_text(Dial{})}};
  // Uses the same altered page type as the default. Naming kPageType<Dial> here would bring in a
  // second, different record called Dial.
  const std::vector<CommandDescription> commands = {{"get", std::nullopt, &dial}};
  const std::string text = text_of(defaults, commands);
  // The new bounds are written as -1.5 and 3, without a trailing ".0", while the default stays 0.5
  // because it comes from the JSON of Dial{} and not from the range.
  EXPECT_NE(text.find("gain: { labelKey: \"develop.gain\", min: -1.5, max: 3, default: 0.5"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace zavren::settings_module
