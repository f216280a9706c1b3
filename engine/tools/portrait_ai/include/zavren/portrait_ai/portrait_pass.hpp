// The portrait retouch pass: retouches the faces of an image in CIE L*a*b* with the
// `aiPortrait` settings and the photo analysis (blemishes, skin texture, light and shadow,
// dark circles, face and neck tone, redness, shine, eyeglass glare, eyes, teeth, lips, a hint of
// make-up, stray hairs, catchlights).
//
// Thread safety: stateless; may run on any thread. The per-pixel chain and the blurs run on the
// data-parallel pool; the bytes do not depend on the number of threads.
#pragma once

#include <optional>

#include "zavren/contracts/ai_portrait.hpp"
#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::portrait_ai {

// Mean face and neck colours of the photo; the neck counts only when `neck_valid`.
struct SkinReference {
  LabColor face{64.0f, 12.0f, 15.0f};
  LabColor neck{64.0f, 12.0f, 15.0f};
  bool neck_valid = false;
};

// A new image with the portrait settings applied; a byte-for-byte copy when they ask for
// nothing or the image has no pixels. `pack` is the analysis when there is one; `inpainted` the
// glare-free image made from `build_glasses_glare_mask`, used only when it has the input's size.
tool_common::ImageResult portrait_retouch_pass(const contracts::ImageRgba8& image,
                                               const contracts::AiPortraitSettings& settings,
                                               const AiVisionMaskPack* pack,
                                               const contracts::ImageRgba8* inpainted);

// The same pass without a glare-free image.
inline tool_common::ImageResult portrait_retouch_default(
    const contracts::ImageRgba8& image, const contracts::AiPortraitSettings& settings,
    const AiVisionMaskPack* pack) {
  return portrait_retouch_pass(image, settings, pack, nullptr);
}

}  // namespace zavren::portrait_ai
