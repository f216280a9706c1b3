// The record every text-driven edit ends in: the new develop settings of the open photo with
// what the assistant understood, the English labels of the actions it applied and the
// explanations of what it found.
//
// Thread safety: a plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace zavren::prompt_assistant {

struct PromptEditOutcome {
  std::string prompt;  // as the user typed it
  bool recognized = false;
  bool needs_ai_analysis = false;
  std::vector<std::string> applied_actions;
  contracts::PreviewAdjustments adjustments;   // always sanitized
  std::optional<std::string> autonomous_mode;  // "auto_doctor", "scene_director"
  std::optional<std::string> suggested_scene_id;
  std::vector<std::string> diagnostic_notes;
  bool offers_backdrop_picker = false;

  bool operator==(const PromptEditOutcome&) const = default;
};

}  // namespace zavren::prompt_assistant

namespace zavren::contracts::json {

template <>
struct RecordJson<prompt_assistant::PromptEditOutcome> {
  using R = prompt_assistant::PromptEditOutcome;
  static constexpr std::string_view name = "PromptEditOutcome";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::prompt>("prompt"),
      field<&R::recognized>("recognized"),
      field<&R::needs_ai_analysis>("needsAiAnalysis"),
      field<&R::applied_actions>("appliedActions"),
      field<&R::adjustments>("adjustments"),
      field<&R::autonomous_mode>("autonomousMode"),
      field<&R::suggested_scene_id>("suggestedSceneId"),
      field<&R::diagnostic_notes>("diagnosticNotes"),
      field<&R::offers_backdrop_picker>("offersBackdropPicker"),
  };
};

extern template struct RecordIo<prompt_assistant::PromptEditOutcome>;

}  // namespace zavren::contracts::json
