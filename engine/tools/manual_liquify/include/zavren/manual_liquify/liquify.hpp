// Manual liquify: push, bloat, pucker and reconstruct strokes build a coarse displacement field
// (at most 192 × 192 cells) that warps the image by bilinear lookups; freeze strokes protect
// areas from push, bloat and pucker, thaw strokes remove protection, and an optional tint shows
// the frozen areas. The field is rebuilt from the stroke lists on every call.
//
// Freeze strokes lay their points and push strokes their segments as tool_common/stroke_stamps.hpp
// describes: runs of segments shorter than the spacing are thinned or joined by path length, so a
// densely sampled stroke costs its length rather than its point count. Bloat, pucker and
// reconstruct act once per stroke point, as their strength depends on the number of points.
//
// Thread safety: stateless; may run on any thread. The grids are built on the calling thread,
// the resampling runs on the data-parallel pool; the bytes do not depend on the thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "zavren/contracts/liquify.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::manual_liquify {

// The warp field of one call: grid size, protection F and displacements dx, dy (row-major).
struct LiquifyField {
  std::uint32_t gw = 0;
  std::uint32_t gh = 0;
  std::vector<float> freeze;
  std::vector<float> dx;
  std::vector<float> dy;

  // Bilinear lookup of a grid at a normalised position (clamped to 0..1).
  float sample(const std::vector<float>& grid, float qx, float qy) const;
};

// The grid size for a w × h image.
void liquify_grid_size(std::uint32_t w, std::uint32_t h, std::uint32_t& gw, std::uint32_t& gh);

// The field of a sanitised state for a w × h image: the freeze grid always, the displacements
// only when `warp` is set.
LiquifyField build_liquify_field(const contracts::ManualLiquifyState& state, std::uint32_t w,
                                 std::uint32_t h, bool warp);

// A new image with the `manualLiquify` section applied; a byte-for-byte copy when it asks for
// nothing, and for an image without pixels.
tool_common::ImageResult apply_liquify(const contracts::ImageRgba8& image,
                                       const contracts::ManualLiquifyState& state);

}  // namespace zavren::manual_liquify
