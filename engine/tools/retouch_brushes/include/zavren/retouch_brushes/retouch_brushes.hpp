// Brush retouching: dodge and burn strokes (local exposure in linear light, per tonal range) and
// heal and clone spots (round patches copied from a given or searched source).
//
// Positions are normalised (0 = first column or row, 1 = last); radii are fractions of the
// shorter image side.
//
// Thread safety: stateless; may run on any thread. Heal and clone spots are applied in list
// order on the calling thread. Dodge and burn works strips of rows on the data-parallel pool,
// each strip painting every stroke in list order and compositing its own rows, so it gives the
// same bytes with any number of threads.
//
// A stroke's stamps follow tool_common/stroke_stamps.hpp: every segment sampled evenly, except
// that runs of segments shorter than the spacing are thinned by path length, so a densely
// sampled stroke costs its length rather than its point count.
#pragma once

#include "zavren/contracts/dodge_burn.hpp"
#include "zavren/contracts/heal_clone.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::retouch_brushes {

// A new image with the `dodgeBurn` section applied; a byte-for-byte copy when it asks for
// nothing. Pixels no stroke reaches keep their exact bytes; alpha is never changed.
tool_common::ImageResult apply_dodge_burn(const contracts::ImageRgba8& image,
                                          const contracts::DodgeBurnState& settings);

// A new image with the `healClone` section applied; a byte-for-byte copy when it asks for
// nothing. Each spot reads a snapshot of the image as the spots before it left it.
//
// A searched source is clamped to stay one radius inside the image; in an image narrower or
// lower than twice the radius plus one pixel the range is empty, and the source then sits at
// the far edge of the range (0 when even that is negative).
tool_common::ImageResult apply_heal_clone(const contracts::ImageRgba8& image,
                                          const contracts::HealCloneState& settings);

}  // namespace zavren::retouch_brushes
