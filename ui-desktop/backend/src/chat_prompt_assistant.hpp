// What the chat assistant asks of the prompt assistant: the scene classifier, the free-text
// edit parser, the automatic correction from the photo analysis and the scene lighting, in the
// shapes the chat turn reads.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/prompt_assistant/auto_correct.hpp"
#include "zavren/prompt_assistant/prompt_parser.hpp"
#include "zavren/prompt_assistant/scene_lighting.hpp"
#include "zavren/prompt_assistant/scene_request.hpp"

namespace zavren::backend::chat_prompt {

struct SceneRequest {
  bool auto_enhance = false;
  std::string scene_id;  // when not auto_enhance
  bool polish_portrait = false;
};
inline std::optional<SceneRequest> classify_scene_request(std::string_view message) {
  const prompt_assistant::SceneRequest answer = prompt_assistant::classify_scene_request(message);
  if (std::holds_alternative<prompt_assistant::AutoEnhance>(answer)) {
    return SceneRequest{true, {}, false};
  }
  if (const auto* scene = std::get_if<prompt_assistant::SceneAnswer>(&answer)) {
    return SceneRequest{false, scene->scene_id, scene->polish_portrait};
  }
  return std::nullopt;
}

using prompt_assistant::parse_prompt_edit;
using prompt_assistant::PromptEditOutcome;

struct AutoCorrection {
  contracts::PreviewAdjustments adjustments;
  std::vector<std::string> labels;
  std::vector<std::string> findings;
};
inline AutoCorrection auto_correct_from_analysis(std::string_view message,
                                                 const contracts::ImageRgba8& photo,
                                                 const analysis::AiVisionMaskPack* pack,
                                                 const contracts::PreviewAdjustments& current,
                                                 bool portrait_masks) {
  PromptEditOutcome out =
      prompt_assistant::auto_correct_from_analysis(message, photo, pack, current, portrait_masks);
  return AutoCorrection{std::move(out.adjustments), std::move(out.applied_actions),
                        std::move(out.diagnostic_notes)};
}

using prompt_assistant::apply_scene_lighting;
using prompt_assistant::SceneLighting;

}  // namespace zavren::backend::chat_prompt
