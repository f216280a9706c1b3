// Background plate: a copy of an image in which the region a mask marks (a person, an object to
// erase) is replaced by colour continued from the unmasked surroundings, from three estimates
// weighted by their confidence: a push-pull pyramid of the known pixels and interpolation along
// each row and each column from the nearest known pixels.
//
// Thread safety: stateless; may run on any thread. Passes run on the data-parallel pool by rows
// or columns; the bytes do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/image_view.hpp"

namespace zavren::posture_clothes_ai {

// The plate as width × height × 4 bytes, alpha 255. `mask` holds one value per pixel (0
// background .. 1 region to replace); a mask of another length counts as all 0. An empty image
// gives an empty plate.
std::vector<std::uint8_t> fill_masked_background(const contracts::ImageRgba8& image,
                                                 std::span<const float> mask);

// The same plate of the RGBA view `rgba`, written to `out` (a view of the same size, not
// overlapping `rgba`). Both views are packed (no gap between rows); other views are a bounds
// failure.
void fill_masked_background(contracts::ConstRgba8View rgba, std::span<const float> mask,
                            contracts::Rgba8View out);

}  // namespace zavren::posture_clothes_ai
