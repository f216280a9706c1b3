/*
 * Turns loosely written JSON tool calls into typed ChatAction values. parse_chat_action finds the
 * tool name, matches it against an alias table and passes the resulting variant index to build,
 * which fills the chosen action from the same JSON object. Arguments go through the read_*_field
 * functions, which try several key spellings in order and give an empty optional when none is
 * usable, so a bad argument leaves a field unset and does not reject the action. The variant index
 * also links an action back to its name in tool_id, so the order of the alternatives in ChatAction
 * matters here.
 */
#include "zavren/chat_assistant/chat_action.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "zavren/contracts/filters_fx.hpp"

namespace zavren::chat_assistant {

namespace json = contracts::json;

namespace {

// Only the bytes A to Z change. UTF-8 sequences pass through untouched, so accented letters keep
// their case.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Missing keys, values that are not strings and blank strings all give nullopt, which lets
// read_text_field move on to its next key. The result is a copy, so it does not depend on the life
// of the JSON value.
std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const std::string* s = value->as_string();
  if (s == nullptr) return std::nullopt;
  const std::string_view trimmed = contracts::trim_white_space(*s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Accepts a JSON number or numeric text, so 12 and "12%" both give 12. Text that parse_number_text
// refuses counts as no value.
std::optional<float> number_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const json::Number* n = value->as_number()) return n->as_f32();
  if (const std::string* s = value->as_string()) return parse_number_text(*s);
  return std::nullopt;
}

// The three states matter: true and false are answers, while nullopt means the value was not
// understood and read_flag_field should try its next key.
std::optional<bool> flag_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const bool* b = value->as_bool()) return *b;
  if (const json::Number* n = value->as_number()) {
    switch (n->kind) {
      case json::Number::Kind::Unsigned:
        // An unsigned number counts as a flag only within the positive signed 64-bit range; a
        // larger one gives no answer instead of true.
        if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::nullopt;
        }
        return n->u != 0;
      case json::Number::Kind::Signed:
        return true;  // always negative
      // A number held as Float gives no answer whatever its value, so only whole-number kinds act
      // as flags.
      case json::Number::Kind::Float:
        return std::nullopt;
    }
  }
  if (const std::string* s = value->as_string()) {
    // The word must equal a list entry in full once trimmed and lowered: " Yes " gives true, while
    // "yes please" matches neither list and gives nullopt.
    const std::string word = ascii_lower(contracts::trim_white_space(*s));
    static constexpr std::array<std::string_view, 7> kTrue = {"true", "yes", "sí", "si",
                                                              "tak",  "on",  "1"};
    static constexpr std::array<std::string_view, 5> kFalse = {"false", "no", "nie", "off", "0"};
    if (std::find(kTrue.begin(), kTrue.end(), word) != kTrue.end()) return true;
    if (std::find(kFalse.begin(), kFalse.end(), word) != kFalse.end()) return false;
  }
  return std::nullopt;
}

struct Alias {
  std::string_view name;
  std::size_t kind;  // index into ChatAction
};

// Builds a ChatAction holding a T at compile time and asks for its index, so the alias table and
// the cases in build follow the variant if its alternatives are reordered. T must be
// default-constructible in a constant expression.
template <class T>
constexpr std::size_t kind_of = [] {
  ChatAction probe{T{}};
  return probe.index();
}();

// Tool names accepted, compared exactly after trimming and lower-casing ASCII letters.
const std::array<Alias, 58>& aliases() {
  // Names must be written in lower case, because parse_chat_action lowers the input and then
  // compares for equality. The array size has to grow with the rows: too small a size does not
  // compile, and too large a one leaves blank entries with kind 0.
  static const std::array<Alias, 58> table = {{
      {"autodoctor", kind_of<AutoDoctor>},
      {"auto_doctor", kind_of<AutoDoctor>},
      {"develop", kind_of<SetDevelop>},
      {"setdevelop", kind_of<SetDevelop>},
      {"set_develop", kind_of<SetDevelop>},
      {"portrait", kind_of<SetPortrait>},
      {"setportrait", kind_of<SetPortrait>},
      {"set_portrait", kind_of<SetPortrait>},
      {"scene", kind_of<SetScene>},
      {"setscene", kind_of<SetScene>},
      {"set_scene", kind_of<SetScene>},
      {"set_backdrop", kind_of<ApplySceneBackdrop>},
      {"applyscenebackdrop", kind_of<ApplySceneBackdrop>},
      {"apply_scene_backdrop", kind_of<ApplySceneBackdrop>},
      {"crop", kind_of<SetCrop>},
      {"setcrop", kind_of<SetCrop>},
      {"set_crop", kind_of<SetCrop>},
      {"girar_fondo", kind_of<RotateBackdrop>},
      {"rotatebackdrop", kind_of<RotateBackdrop>},
      {"rotate_backdrop", kind_of<RotateBackdrop>},
      {"rotatebackground", kind_of<RotateBackdrop>},
      {"rotate_background", kind_of<RotateBackdrop>},
      {"flipbackdrop", kind_of<FlipBackdrop>},
      {"flip_backdrop", kind_of<FlipBackdrop>},
      {"voltear_fondo", kind_of<FlipBackdrop>},
      {"flip_background", kind_of<FlipBackdrop>},
      {"mirror_backdrop", kind_of<FlipBackdrop>},
      {"girar_foto", kind_of<RotateImage>},
      {"girar_imagen", kind_of<RotateImage>},
      {"rotateimage", kind_of<RotateImage>},
      {"rotatephoto", kind_of<RotateImage>},
      {"rotate_image", kind_of<RotateImage>},
      {"rotate_photo", kind_of<RotateImage>},
      {"quitar_fondo", kind_of<RemoveBackdrop>},
      {"clearbackdrop", kind_of<RemoveBackdrop>},
      {"removebackdrop", kind_of<RemoveBackdrop>},
      {"clear_backdrop", kind_of<RemoveBackdrop>},
      {"remove_backdrop", kind_of<RemoveBackdrop>},
      {"filter", kind_of<ApplyFilter>},
      {"set_filter", kind_of<ApplyFilter>},
      {"applyfilter", kind_of<ApplyFilter>},
      {"apply_filter", kind_of<ApplyFilter>},
      {"effect", kind_of<AddEffect>},
      {"addeffect", kind_of<AddEffect>},
      {"add_effect", kind_of<AddEffect>},
      {"apply_effect", kind_of<AddEffect>},
      {"clear_effects", kind_of<ClearFiltersFx>},
      {"remove_filter", kind_of<ClearFiltersFx>},
      {"clearfiltersfx", kind_of<ClearFiltersFx>},
      {"clear_filters_fx", kind_of<ClearFiltersFx>},
      {"offercustombackdrop", kind_of<OfferCustomBackdrop>},
      {"offer_custom_backdrop", kind_of<OfferCustomBackdrop>},
      {"undo", kind_of<UndoLast>},
      {"undolast", kind_of<UndoLast>},
      {"undo_last", kind_of<UndoLast>},
      {"reset", kind_of<ResetOriginal>},
      {"resetoriginal", kind_of<ResetOriginal>},
      {"reset_original", kind_of<ResetOriginal>},
  }};
  return table;
}

// Indexed by position: entry i is the id of the alternative at index i in ChatAction, so both
// orders must change together. Unlike the alias table, nothing here follows the variant
// automatically. Each id is also an accepted alias, so an id from tool_id can be parsed back.
constexpr std::array<std::string_view, 16> kToolIds = {
    "auto_doctor",      "set_develop",           "set_portrait",
    "set_scene",        "apply_scene_backdrop",  "set_crop",
    "rotate_backdrop",  "flip_backdrop",         "rotate_image",
    "remove_backdrop",  "apply_filter",          "add_effect",
    "clear_filters_fx", "offer_custom_backdrop", "undo_last",
    "reset_original"};

// Quarter turns of `degrees`, rounded half away from zero and saturated to 32 bits, back in
// degrees. The count is kept small enough that the product stays a 32-bit number.
std::int32_t quarter_turns_in_degrees(float degrees) {
  // NaN has to leave first, since converting it to an integer is undefined. The 0 returned makes
  // read_rotation_degrees look for a direction in text instead.
  if (std::isnan(degrees)) return 0;
  // 135 / 90 is 1.5 and rounds to 2 turns, giving 180; -45 / 90 is -0.5 and rounds to -1, giving
  // -90; 44 rounds to 0.
  const double turns = std::round(static_cast<double>(degrees) / 90.0);
  // The division is between integers, so the limit is 23860929 turns, and 23860929 * 90 =
  // 2147483610 still fits in 32 bits. Infinite input is clamped to the same limit.
  constexpr double kMaxTurns = std::numeric_limits<std::int32_t>::max() / 90;
  const double clamped = std::clamp(turns, -kMaxTurns, kMaxTurns);
  return static_cast<std::int32_t>(clamped) * 90;
}

// Expects a kind produced by kind_of. An index without a case of its own falls to the default and
// becomes ResetOriginal, so a new alternative in ChatAction needs its case here.
ChatAction build(std::size_t kind, const json::Value& o) {
  switch (kind) {
    case kind_of<AutoDoctor>:
      return AutoDoctor{};
    case kind_of<SetDevelop>: {
      SetDevelop a;
      a.exposure = read_number_field(o, {"exposure"});
      a.contrast = read_number_field(o, {"contrast"});
      a.highlights = read_number_field(o, {"highlights"});
      a.shadows = read_number_field(o, {"shadows"});
      // The order of the keys is their priority: "temperature" is consulted only if "warmth" is
      // absent or not a usable number.
      a.warmth = read_number_field(o, {"warmth", "temperature"});
      a.tint = read_number_field(o, {"tint"});
      a.vibrance = read_number_field(o, {"vibrance"});
      a.saturation = read_number_field(o, {"saturation"});
      a.clarity = read_number_field(o, {"clarity"});
      a.vignette = read_number_field(o, {"vignette"});
      a.black_and_white = read_flag_field(o, {"black_and_white", "blackAndWhite", "bw"});
      return a;
    }
    case kind_of<SetPortrait>: {
      SetPortrait a;
      a.skin_smooth = read_number_field(o, {"skin_smooth", "skinSmooth"});
      a.blemish_remove = read_number_field(o, {"blemish_remove", "blemishRemove"});
      a.dark_circles = read_number_field(o, {"dark_circles", "darkCircles", "dark_circles_reduce"});
      a.eye_brighten = read_number_field(o, {"eye_brighten", "eyeBrighten"});
      a.eye_catchlights = read_number_field(o, {"eye_catchlights", "eyeCatchlights"});
      a.teeth_whiten = read_number_field(o, {"teeth_whiten", "teethWhiten"});
      a.glasses_glare =
          read_number_field(o, {"glasses_glare", "glassesGlare", "glasses_glare_remove"});
      a.shine_remove = read_number_field(o, {"shine_remove", "shineRemove"});
      a.redness_reduce = read_number_field(o, {"redness_reduce", "rednessReduce"});
      return a;
    }
    case kind_of<SetScene>: {
      SetScene a;
      a.bokeh_strength = read_number_field(o, {"bokeh_strength", "bokehStrength", "bokeh"});
      a.relight_strength = read_number_field(o, {"relight_strength", "relightStrength", "relight"});
      a.night_rescue = read_number_field(o, {"night_rescue", "nightRescue", "denoise"});
      a.deblur_strength = read_number_field(o, {"deblur_strength", "deblurStrength", "deblur"});
      return a;
    }
    case kind_of<ApplySceneBackdrop>: {
      ApplySceneBackdrop a;
      // Assigned only when text was found, so otherwise the default that ApplySceneBackdrop gives
      // scene_id stays.
      if (auto s = read_text_field(o, {"scene_id", "sceneId", "scene"})) a.scene_id = *s;
      // The condition tests whether a flag was found, not its value, so an explicit false still
      // replaces the default.
      if (auto f = read_flag_field(o, {"polish_portrait", "polishPortrait"})) {
        a.polish_portrait = *f;
      }
      return a;
    }
    case kind_of<SetCrop>: {
      SetCrop a;
      if (auto s = read_text_field(o, {"aspect", "ratio"})) a.aspect = *s;
      return a;
    }
    case kind_of<RotateBackdrop>:
      // read_rotation_degrees does not return 0, so a call without a usable angle or direction
      // still turns the backdrop by 90.
      return RotateBackdrop{read_rotation_degrees(o)};
    case kind_of<FlipBackdrop>:
      return FlipBackdrop{};
    case kind_of<RotateImage>:
      return RotateImage{read_rotation_degrees(o)};
    case kind_of<RemoveBackdrop>:
      return RemoveBackdrop{};
    case kind_of<ApplyFilter>: {
      ApplyFilter a;
      // Specific keys come before the general "name", which parse_chat_action also accepts for the
      // tool itself: {"name":"apply_filter","filter":"noir"} gives the query "noir".
      if (auto s = read_text_field(o, {"query", "filter_id", "filterId", "filter", "name"})) {
        a.query = *s;
      }
      a.intensity = read_number_field(o, {"intensity", "strength"});
      return a;
    }
    case kind_of<AddEffect>: {
      AddEffect a;
      if (auto s = read_text_field(o, {"query", "effect_id", "effectId", "effect", "name"})) {
        a.query = *s;
      }
      a.intensity = read_number_field(o, {"intensity", "strength"});
      return a;
    }
    case kind_of<ClearFiltersFx>:
      return ClearFiltersFx{};
    case kind_of<OfferCustomBackdrop>:
      return OfferCustomBackdrop{};
    case kind_of<UndoLast>:
      return UndoLast{};
    default:
      return ResetOriginal{};
  }
}

}  // namespace

// The action must hold a value: a valueless variant reports an index far beyond the table.
std::string_view tool_id(const ChatAction& action) {
  return kToolIds[action.index()];
}

// Reads a decimal number with an optional sign and trailing percent signs, which are dropped
// without scaling: "-12.5%" gives -12.5, not -0.125. The whole text must be used up, otherwise the
// result is nullopt.
std::optional<float> parse_number_text(std::string_view text) {
  std::string_view s = contracts::trim_white_space(text);
  while (!s.empty() && s.back() == '%') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus. The check
  // after it refuses a second sign, so "--5" is not read as a number.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  const std::string lower = ascii_lower(s);
  float value = 0.0f;
  // Infinity and NaN count as parsed values, so callers have to cope with them, as
  // quarter_turns_in_degrees does.
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<float>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<float>::quiet_NaN();
  } else {
    // Only digits, one optional fraction and an optional exponent: no hexadecimal, no "nan(...)".
    for (char c : lower) {
      const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-';
      if (!allowed) return std::nullopt;
    }
    const char* end = lower.data() + lower.size();
    double wide = 0.0;
    auto [ptr, ec] = std::from_chars(lower.data(), end, wide, std::chars_format::general);
    // Refuses leftovers such as the ".3" in "1.2.3". Unreadable input leaves ptr at the start and
    // fails here too, while an out-of-range number is consumed in full and goes on to the next
    // test.
    if (ptr != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // Beyond even a double: a negative exponent makes it zero, any other an infinity.
      wide = lower.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc{}) {
      return std::nullopt;
    }
    value = json::narrow_to_f32(wide);
  }
  // Applying the sign last makes it cover infinity and zero as well.
  return negative ? -value : value;
}

// Keys are tried in the order given, and an unusable value does not end the search: with keys
// "tool" and "name", {"tool":" ","name":"crop"} gives "crop".
std::optional<std::string> read_text_field(const json::Value& object, Keys keys) {
  for (std::string_view key : keys) {
    if (auto s = text_of(object.find(key))) return s;
  }
  return std::nullopt;
}

std::optional<float> read_number_field(const json::Value& object, Keys keys) {
  for (std::string_view key : keys) {
    if (auto n = number_of(object.find(key))) return n;
  }
  return std::nullopt;
}

// A flag that reads as false is a found value and ends the search; only an unusable one moves on
// to the next key.
std::optional<bool> read_flag_field(const json::Value& object, Keys keys) {
  for (std::string_view key : keys) {
    if (auto f = flag_of(object.find(key))) return f;
  }
  return std::nullopt;
}

// Looks for a numeric angle first, then for words, and settles on 90 if neither helps. "degrees"
// and "angle" appear in both lists because their value may be text such as "90 left", which is not
// a number but gives -90 in the second pass.
std::int32_t read_rotation_degrees(const json::Value& object) {
  if (auto degrees =
          read_number_field(object, {"delta_deg", "deltaDeg", "degrees", "angle", "deg"})) {
    const std::int32_t rotation = quarter_turns_in_degrees(*degrees);
    // An angle that rounds to 0 would be a turn with no effect, so it counts as not given:
    // {"angle":10,"dir":"left"} gives -90.
    if (rotation != 0) return rotation;
  }
  if (auto text = read_text_field(object, {"direction", "dir", "side", "degrees", "angle"})) {
    const std::string lower = ascii_lower(*text);
    // Tested before the left words, since a half turn ends the same either way: "180 left" gives
    // 180.
    if (contains(lower, "180")) return 180;
    for (std::string_view left : {"left", "izquierda", "isquierda", "ccw", "lewo", "-90"}) {
      if (contains(lower, left)) return -90;
    }
    return 90;
  }
  return 90;
}

// Arguments are read from the same object as the tool name, not from a nested one. A value that is
// not an object, a missing name and an unknown name all give nullopt, so the caller can skip the
// entry.
std::optional<ChatAction> parse_chat_action(const json::Value& value) {
  if (value.as_object() == nullptr) return std::nullopt;
  auto tool = read_text_field(value, {"tool", "name", "action"});
  if (!tool) return std::nullopt;
  const std::string name = ascii_lower(*tool);
  for (const Alias& alias : aliases()) {
    if (alias.name == name) return build(alias.kind, value);
  }
  return std::nullopt;
}

}  // namespace zavren::chat_assistant
