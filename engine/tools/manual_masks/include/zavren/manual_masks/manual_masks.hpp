// Local masks: each mask selects part of the photo (brush strokes, linear or radial gradient,
// colour range, luminance range) and applies its own local adjustments in proportion to the
// coverage; the mask being edited can be shown as a red overlay.
//
// Thread safety: stateless; may run on any thread. Masks run one after another; the coverage
// (brush strokes painted in strips of rows, each strip every stroke in list order), adjustment
// and tint passes run on the data-parallel pool and give the same bytes with any number of
// threads. A brush stroke's stamps follow tool_common/stroke_stamps.hpp, so a densely sampled
// stroke costs its length rather than its point count.
#pragma once

#include <cstdint>
#include <vector>

#include "zavren/contracts/local_masks.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::manual_masks {

// The coverage (width × height values in 0..1, row-major) of one sanitised mask over the
// snapshot image, with inversion and opacity applied. Empty for an empty image.
std::vector<float> build_mask_coverage(const contracts::ImageRgba8& snapshot,
                                       const contracts::ManualMask& mask);

// A new image with the `manualMasks` section applied; a byte-for-byte copy when it asks for
// nothing (and for an image without pixels).
tool_common::ImageResult apply_manual_masks(const contracts::ImageRgba8& image,
                                            const contracts::ManualMasksState& settings);

}  // namespace zavren::manual_masks
