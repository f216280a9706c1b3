// The portrait pass with every pixel through the one-pixel chain, for checking the run-wise
// chain against it: the bytes of portrait_retouch_pass are the same or one level apart.
//
// Thread safety: as portrait_retouch_pass.
#pragma once

#include "zavren/portrait_ai/portrait_pass.hpp"

namespace zavren::portrait_ai::detail {

tool_common::ImageResult portrait_retouch_pixelwise(const contracts::ImageRgba8& image,
                                                    const contracts::AiPortraitSettings& settings,
                                                    const AiVisionMaskPack* pack,
                                                    const contracts::ImageRgba8* inpainted);

}  // namespace zavren::portrait_ai::detail
