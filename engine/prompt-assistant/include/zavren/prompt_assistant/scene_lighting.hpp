// The subject's own light fitted to a backdrop scene: a copy of the develop settings nudged for
// the scene (exposure, white balance, contrast), the scene tools switched on with a relight of
// fixed strength, angle and warmth, and an optional gentle portrait polish.
//
// Thread safety: pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::prompt_assistant {

struct SceneLighting {
  contracts::PreviewAdjustments adjustments;  // sanitized
  std::vector<std::string> labels;            // the scene's label, then the polish's
  std::vector<std::string> explanations;
};

// An unknown scene id (also "custom_ask") gets the editorial lighting. Never fails.
SceneLighting apply_scene_lighting(std::string_view scene_id, bool polish_portrait,
                                   const contracts::PreviewAdjustments& current);

}  // namespace zavren::prompt_assistant
