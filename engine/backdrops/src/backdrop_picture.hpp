// The passes a backdrop picture goes through before it is composed.
#pragma once

#include <cstdint>

#include "zavren/contracts/image.hpp"

namespace zavren::backdrops {

// The picture's centred window of the W × H aspect, scaled (Lanczos-3) to W × H: the picture
// covering W × H with its aspect kept. Only the window is scaled, so a long strip costs no more
// than the picture and the result.
contracts::ImageRgba8 cover_and_cut(const contracts::ImageRgba8& picture, std::uint32_t W,
                                    std::uint32_t H);

// Box means of radius r along rows, then along the columns of that result: integer sums of the
// bytes inside the image divided by their count, truncated; alpha 255. Nothing for r ≤ 0.
void box_blur_rgb(contracts::ImageRgba8& image, int r);

}  // namespace zavren::backdrops
