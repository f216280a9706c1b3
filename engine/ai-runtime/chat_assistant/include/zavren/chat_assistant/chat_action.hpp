// One edit of the chat assistant and the lenient reading of one action object of the chat
// model's answer: several spellings of each tool name and parameter key, numbers written as
// text, yes/no words in English, Spanish and Polish, and defaults for missing texts. Values are
// passed through unclamped; the chat turn keeps them in range.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zavren/contracts/json/value.hpp"

namespace zavren::chat_assistant {

struct AutoDoctor {
  friend bool operator==(const AutoDoctor&, const AutoDoctor&) = default;
};

struct SetDevelop {
  std::optional<float> exposure, contrast, highlights, shadows, warmth, tint, vibrance, saturation,
      clarity, vignette;
  std::optional<bool> black_and_white;
  friend bool operator==(const SetDevelop&, const SetDevelop&) = default;
};

struct SetPortrait {
  std::optional<float> skin_smooth, blemish_remove, dark_circles, eye_brighten, eye_catchlights,
      teeth_whiten, glasses_glare, shine_remove, redness_reduce;
  friend bool operator==(const SetPortrait&, const SetPortrait&) = default;
};

struct SetScene {
  std::optional<float> bokeh_strength, relight_strength, night_rescue, deblur_strength;
  friend bool operator==(const SetScene&, const SetScene&) = default;
};

struct ApplySceneBackdrop {
  std::string scene_id = "studio_editorial";
  bool polish_portrait = true;
  friend bool operator==(const ApplySceneBackdrop&, const ApplySceneBackdrop&) = default;
};

struct SetCrop {
  std::string aspect = "original";
  friend bool operator==(const SetCrop&, const SetCrop&) = default;
};

struct RotateBackdrop {
  std::int32_t delta_deg = 90;
  friend bool operator==(const RotateBackdrop&, const RotateBackdrop&) = default;
};

struct FlipBackdrop {
  friend bool operator==(const FlipBackdrop&, const FlipBackdrop&) = default;
};

struct RotateImage {
  std::int32_t delta_deg = 90;
  friend bool operator==(const RotateImage&, const RotateImage&) = default;
};

struct RemoveBackdrop {
  friend bool operator==(const RemoveBackdrop&, const RemoveBackdrop&) = default;
};

struct ApplyFilter {
  std::string query = "sunset_golden_hour";
  std::optional<float> intensity;
  friend bool operator==(const ApplyFilter&, const ApplyFilter&) = default;
};

struct AddEffect {
  std::string query = "fx_sun_rays_tl";
  std::optional<float> intensity;
  friend bool operator==(const AddEffect&, const AddEffect&) = default;
};

struct ClearFiltersFx {
  friend bool operator==(const ClearFiltersFx&, const ClearFiltersFx&) = default;
};

struct OfferCustomBackdrop {
  friend bool operator==(const OfferCustomBackdrop&, const OfferCustomBackdrop&) = default;
};

struct UndoLast {
  friend bool operator==(const UndoLast&, const UndoLast&) = default;
};

struct ResetOriginal {
  friend bool operator==(const ResetOriginal&, const ResetOriginal&) = default;
};

// The 16 kinds, in the order of their tool ids.
using ChatAction =
    std::variant<AutoDoctor, SetDevelop, SetPortrait, SetScene, ApplySceneBackdrop, SetCrop,
                 RotateBackdrop, FlipBackdrop, RotateImage, RemoveBackdrop, ApplyFilter, AddEffect,
                 ClearFiltersFx, OfferCustomBackdrop, UndoLast, ResetOriginal>;

// The canonical tool id of an action ("auto_doctor", "set_develop", ...).
std::string_view tool_id(const ChatAction& action);

// Reads one element of the model's "actions" array; nothing when it is no object, names no tool
// or names a tool that is not known. Never fails otherwise.
std::optional<ChatAction> parse_chat_action(const contracts::json::Value& value);

// Field readers over an object: the first key whose value can be read wins; a missing key or an
// unreadable value passes on to the next key.
using Keys = std::initializer_list<std::string_view>;

// A string trimmed of white space, not empty; case kept.
std::optional<std::string> read_text_field(const contracts::json::Value& object, Keys keys);
// A JSON number, or a string holding a decimal number with optional trailing "%" signs
// ("inf", "infinity" and "nan" in any case too).
std::optional<float> read_number_field(const contracts::json::Value& object, Keys keys);
// A JSON boolean, a JSON integer (not zero is true), or a yes/no word in the three languages.
std::optional<bool> read_flag_field(const contracts::json::Value& object, Keys keys);
// A rotation in quarter turns from a number of degrees, else from a direction text; 90 when
// neither says otherwise.
std::int32_t read_rotation_degrees(const contracts::json::Value& object);

// The decimal number of a text as `read_number_field` reads it from a string.
std::optional<float> parse_number_text(std::string_view text);

}  // namespace zavren::chat_assistant
