/*
 * Applies a macro by visiting its steps in order on one working copy of the settings, each step
 * either changing the copy or refusing. The first refusal drops the copy, so a caller never sees a
 * half-applied macro.
 */
#include "zavren/macros_xmp/action_macro.hpp"

#include <string>
#include <variant>

namespace zavren::macros_xmp {

namespace {

using contracts::PreviewAdjustments;

// Indexed by the variant's index(), so it must keep the order of ActionStep's alternatives.
constexpr std::string_view kStepNames[] = {"apply_recipe", "adjust_tone", "toggle_black_and_white",
                                           "set_watermark", "resize_long_edge"};

// Writes through a reference to the caller's copy; false means the step cannot run. With one
// overload per alternative, a new step type fails to compile until it is handled here.
struct StepApplier {
  PreviewAdjustments& a;
  bool operator()(const AdjustToneStep& s) const {
    a.exposure += s.exposure;
    a.contrast += s.contrast;
    a.warmth += s.warmth;
    a.saturation += s.saturation;
    return true;
  }
  bool operator()(const ToggleBlackAndWhiteStep& s) const {
    a.black_and_white = s.enabled;
    return true;
  }
  bool operator()(const ApplyRecipeStep&) const { return false; }
  bool operator()(const SetWatermarkStep&) const { return false; }
  bool operator()(const ResizeLongEdgeStep&) const { return false; }
};

}  // namespace

Result<PreviewAdjustments, contracts::EngineError> run_action_macro(
    const PreviewAdjustments& adjustments, const StudioActionMacro& macro) {
  PreviewAdjustments out = adjustments;
  for (std::size_t i = 0; i < macro.steps.size(); ++i) {
    if (!std::visit(StepApplier{out}, macro.steps[i])) {
      return Err(contracts::EngineError::InvalidParameter(
          "Macro step " + std::to_string(i + 1) + " (" +
          std::string(kStepNames[macro.steps[i].index()]) + ") cannot run on the open photo"));
    }
  }
  return out.sanitized();
}

}  // namespace zavren::macros_xmp
