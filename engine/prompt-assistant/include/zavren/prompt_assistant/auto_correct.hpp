// The one-click automatic correction: from simple statistics of a sample of the photo's pixels
// and from its mask pack, a fixed set of corrections (exposure, dynamic range, contrast, white
// balance, tint, vibrance, AI denoising, portrait retouch, depth bokeh) applied to a copy of the
// develop settings, each explained in plain English. At most 47,999 pixels are sampled, however
// large the photo.
//
// Thread safety: pure function.
#pragma once

#include <string_view>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/prompt_assistant/prompt_outcome.hpp"

namespace zavren::prompt_assistant {

// `portrait_masks` tells whether per-face portrait masks could be built from the analysis.
// A photo without pixels is corrected as a black one.
PromptEditOutcome auto_correct_from_analysis(std::string_view request,
                                             const contracts::ImageRgba8& photo,
                                             const analysis::AiVisionMaskPack* pack,
                                             const contracts::PreviewAdjustments& current,
                                             bool portrait_masks);

}  // namespace zavren::prompt_assistant
