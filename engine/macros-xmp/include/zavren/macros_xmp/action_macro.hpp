// Running an action macro on a copy of the develop settings.
//
// Only the steps that change develop settings run here: "adjust_tone" adds its four offsets (the
// sums are clamped once, at the end) and "toggle_black_and_white" sets the switch. A macro that
// holds a step the studio cannot carry out on the open photo ("apply_recipe", "set_watermark",
// "resize_long_edge") is refused as a whole, so no macro is ever reported as applied when part
// of it was not.
//
// Thread safety: pure function.
#pragma once

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/macros_xmp/macro_records.hpp"

namespace zavren::macros_xmp {

// The sanitized settings after every step, or InvalidParameter naming the first step that
// cannot run ("Macro step 2 (set_watermark) cannot run on the open photo").
Result<contracts::PreviewAdjustments, contracts::EngineError> run_action_macro(
    const contracts::PreviewAdjustments& adjustments, const StudioActionMacro& macro);

}  // namespace zavren::macros_xmp
