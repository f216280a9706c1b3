// The record every text-driven edit ends in: the new develop settings of the open photo with
// what the assistant understood, the English labels of the actions it applied and the
// explanations of what it found.
//
// Thread safety: a plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/preview_adjustments.hpp"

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
