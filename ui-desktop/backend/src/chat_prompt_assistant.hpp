// What the chat assistant asks of the prompt assistant: the scene classifier, the free-text
// edit parser, the automatic correction from the photo analysis and the scene lighting. The
// prompt assistant is not part of this build, so each answers as it does when it understands
// nothing: no scene, an unrecognised request, no correction and no lighting change. The chat
// turn then goes on exactly as it does with a message those engines do not understand.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::analysis {
struct AiVisionMaskPack;
}
namespace zavren::provider_onnx_local {
using analysis::AiVisionMaskPack;
}  // namespace zavren::provider_onnx_local

namespace zavren::backend::chat_prompt {

struct SceneRequest {
  bool auto_enhance = false;
  std::string scene_id;  // when not auto_enhance
  bool polish_portrait = false;
};
inline std::optional<SceneRequest> classify_scene_request(std::string_view) {
  return std::nullopt;
}

struct PromptEditOutcome {
  contracts::PreviewAdjustments adjustments;
  std::vector<std::string> applied_actions;
  std::vector<std::string> diagnostic_notes;
  bool recognized = false;
  bool needs_ai_analysis = false;
  bool offers_backdrop_picker = false;
};
inline PromptEditOutcome parse_prompt_edit(std::string_view,
                                           const contracts::PreviewAdjustments& current) {
  PromptEditOutcome out;
  out.adjustments = current;
  return out;
}

struct AutoCorrection {
  contracts::PreviewAdjustments adjustments;
  std::vector<std::string> labels;
  std::vector<std::string> findings;
};
inline AutoCorrection auto_correct_from_analysis(std::string_view, const contracts::ImageRgba8&,
                                                 const provider_onnx_local::AiVisionMaskPack*,
                                                 const contracts::PreviewAdjustments& current,
                                                 bool) {
  return AutoCorrection{current, {}, {}};
}

struct SceneLighting {
  contracts::PreviewAdjustments adjustments;
  std::vector<std::string> labels;
  std::vector<std::string> explanations;
};
inline SceneLighting apply_scene_lighting(std::string_view, bool,
                                          const contracts::PreviewAdjustments& current) {
  return SceneLighting{current, {}, {}};
}

}  // namespace zavren::backend::chat_prompt
