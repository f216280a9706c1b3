// The action macro the interface runs on the open photo: a named list of steps, each an
// internally tagged union on "type". Read from command arguments only.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::macros_xmp {

// The 100 in intensity_pct only reaches steps built in C++, because the JSON table below marks the
// key as required. run_action_macro changes nothing for this step: its presence makes the whole
// macro fail.
struct ApplyRecipeStep {
  std::string recipe_id;
  float intensity_pct = 100.0f;
  bool operator==(const ApplyRecipeStep&) const = default;
};
// Offsets added to the photo's current values, not new values for them, so 0 leaves a setting as
// it is and two of these steps in one macro add up.
struct AdjustToneStep {
  float exposure = 0.0f;
  float contrast = 0.0f;
  float warmth = 0.0f;
  float saturation = 0.0f;
  bool operator==(const AdjustToneStep&) const = default;
};
// Sets the switch to the given state rather than flipping it, so running it twice gives the same
// result and the last such step in a macro wins.
struct ToggleBlackAndWhiteStep {
  bool enabled = false;
  bool operator==(const ToggleBlackAndWhiteStep&) const = default;
};
// Part of the union so that a macro holding it can still be read; run_action_macro then reports
// the step by its tag.
struct SetWatermarkStep {
  std::string text;
  float opacity = 0.0f;
  bool operator==(const SetWatermarkStep&) const = default;
};
struct ResizeLongEdgeStep {
  std::uint32_t max_px = 0;
  bool operator==(const ResizeLongEdgeStep&) const = default;
};

using ActionStep = std::variant<ApplyRecipeStep, AdjustToneStep, ToggleBlackAndWhiteStep,
                                SetWatermarkStep, ResizeLongEdgeStep>;

// The steps run in vector order, and that position, counted from 1, is what an error message
// quotes. An empty list is valid and yields the sanitized input settings.
struct StudioActionMacro {
  std::string id;
  std::string name;  // labels the history entry "Action: <name>"
  std::vector<ActionStep> steps;
  bool operator==(const StudioActionMacro&) const = default;
};

}  // namespace zavren::macros_xmp

namespace zavren::contracts::json {

template <>
struct RecordJson<macros_xmp::ApplyRecipeStep> {
  using R = macros_xmp::ApplyRecipeStep;
  static constexpr std::string_view name = "variant ActionStep::ApplyRecipe";
  static constexpr bool has_record_default = false;
  // The keys are snake_case here, spelled like the C++ members, unlike the camelCase
  // "galleryTitle" of the picks file. Renaming a member leaves the JSON key alone, since the key
  // is a separate string.
  static constexpr std::array fields = {
      field<&R::recipe_id>("recipe_id", Presence::Required),
      field<&R::intensity_pct>("intensity_pct", Presence::Required)};
};

// All four keys are required, so a step that only shifts exposure still writes the others as zero:
// {"type": "adjust_tone", "exposure": 0.5, "contrast": 0, "warmth": 0, "saturation": 0}.
template <>
struct RecordJson<macros_xmp::AdjustToneStep> {
  using R = macros_xmp::AdjustToneStep;
  static constexpr std::string_view name = "variant ActionStep::AdjustTone";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::exposure>("exposure", Presence::Required),
                                        field<&R::contrast>("contrast", Presence::Required),
                                        field<&R::warmth>("warmth", Presence::Required),
                                        field<&R::saturation>("saturation", Presence::Required)};
};

template <>
struct RecordJson<macros_xmp::ToggleBlackAndWhiteStep> {
  using R = macros_xmp::ToggleBlackAndWhiteStep;
  static constexpr std::string_view name = "variant ActionStep::ToggleBlackAndWhite";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::enabled>("enabled", Presence::Required)};
};

template <>
struct RecordJson<macros_xmp::SetWatermarkStep> {
  using R = macros_xmp::SetWatermarkStep;
  static constexpr std::string_view name = "variant ActionStep::SetWatermark";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::text>("text", Presence::Required),
                                        field<&R::opacity>("opacity", Presence::Required)};
};

template <>
struct RecordJson<macros_xmp::ResizeLongEdgeStep> {
  using R = macros_xmp::ResizeLongEdgeStep;
  static constexpr std::string_view name = "variant ActionStep::ResizeLongEdge";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::max_px>("max_px", Presence::Required)};
};

template <>
struct UnionJson<macros_xmp::ActionStep> {
  static constexpr std::string_view name = "ActionStep";
  static constexpr std::string_view tag = "type";
  // Entry i is the tag of alternative i of ActionStep, so the order must follow the variant: index
  // 3 is "set_watermark" and SetWatermarkStep. A new step needs its entry at the same position
  // here and in kStepNames of action_macro.cpp.
  static constexpr std::array<std::string_view, 5> names = {
      "apply_recipe", "adjust_tone", "toggle_black_and_white", "set_watermark", "resize_long_edge"};
};

template <>
struct RecordJson<macros_xmp::StudioActionMacro> {
  using R = macros_xmp::StudioActionMacro;
  static constexpr std::string_view name = "StudioActionMacro";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::id>("id", Presence::Required),
                                        field<&R::name>("name", Presence::Required),
                                        field<&R::steps>("steps", Presence::Required)};
};

}  // namespace zavren::contracts::json
