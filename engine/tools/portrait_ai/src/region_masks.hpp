// The portrait masks as the pass uses them: each plane covers only the rectangle of the image
// where it can be above 0 (its drawn and parsed content grown by its blur radius), and reads 0
// everywhere else. Faces cover a small part of most photos, so the planes, their blurs and the
// working images of the pass stay small, and the per-pixel chain skips most of the frame.
//
// The values inside a plane's rectangle are those of the whole-image plane: the content never
// reaches the rectangle's inner edges, so the edge-clamped blur sees the same zeros there that
// the whole-image blur sees beyond them.
//
// Thread safety: pure functions; the drawing and blurs run on the data-parallel pool, and the
// values do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zavren/contracts/image_view.hpp"
#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/tool_common/placed_plane.hpp"
#include "zavren/tool_common/scratch.hpp"

namespace zavren::portrait_ai::detail {

using contracts::Roi;

// The union of two rectangles (either may be empty).
Roi union_roi(Roi a, Roi b);
// `r` grown by `margin` on every side, cut to a w × h image; empty stays empty.
Roi grow_roi(Roi r, std::uint32_t margin, std::uint32_t w, std::uint32_t h);

// Each region's weights over its own rectangle of the image, 0 outside it.
struct RegionMaskSet {
  tool_common::PlacedPlane<float> skin, neck, eyes, glasses, mouth, lips, under_eye, cheeks;
};

struct RegionGeometry {
  std::vector<const AiFaceDetection*> faces;
  RegionMaskSet masks;
  std::vector<IrisRecord> irises;
};

// The weight map, mask set (blurred) and iris records of `build_portrait_geometry`, each plane
// over its own rectangle.
RegionGeometry build_region_geometry(const contracts::ImageRgba8& image,
                                     const AiVisionMaskPack* pack,
                                     std::optional<std::uint64_t> target);

// The unblurred glasses plane of the glare mask: parsed lenses at the person weight plus the
// lens ellipses of every listed face.
tool_common::PlacedPlane<float> build_glare_plane(std::uint32_t w, std::uint32_t h,
                                                  const AiVisionMaskPack& pack,
                                                  std::optional<std::uint64_t> target);

// The rectangle of pixels of a w × h image whose cell of `grid` (nearest cell, as the masks read
// it) satisfies `keep`; empty when none does.
template <class Keep>
Roi grid_extent(contracts::ConstPlane8View grid, std::uint32_t w, std::uint32_t h, Keep&& keep);

// The box blur of `box_blur_plane` (a view of 1 to 4 interleaved floats per pixel) into a packed
// buffer of the view's size from the scratch pool.
tool_common::Scratch<float> box_blur_scratch(contracts::ImageView<const float> in, int radius);

// CIE L*a*b* of an encoded colour given as bytes: the same value as srgb_to_lab(byte / 255, ...),
// with the transfer curve read from a table.
LabColor lab_of_bytes(const std::uint8_t* px);

// Column (row) of a grid of `cells` cells that pixel `x` of `size` pixels reads.
inline std::uint32_t grid_cell(std::uint32_t x, std::uint32_t size, std::uint32_t cells) {
  const auto c = static_cast<std::uint32_t>((static_cast<float>(x) + 0.5f) /
                                            static_cast<float>(size) * static_cast<float>(cells));
  return c < cells - 1 ? c : cells - 1;
}

template <class Keep>
Roi grid_extent(contracts::ConstPlane8View grid, std::uint32_t w, std::uint32_t h, Keep&& keep) {
  std::uint32_t c0 = grid.width(), c1 = 0, r0 = grid.height(), r1 = 0;
  bool any = false;
  for (std::uint32_t r = 0; r < grid.height(); ++r) {
    const std::span<const std::uint8_t> cells = grid.row(r);
    for (std::uint32_t c = 0; c < grid.width(); ++c) {
      if (!keep(cells[c])) continue;
      any = true;
      c0 = c < c0 ? c : c0;
      c1 = c > c1 ? c : c1;
      r0 = r < r0 ? r : r0;
      r1 = r > r1 ? r : r1;
    }
  }
  if (!any || w == 0 || h == 0) return Roi{};
  // Cells map to pixels monotonically: the pixels of cells c0..c1 form one run.
  std::uint32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
  for (std::uint32_t x = 0; x < w; ++x) {
    const std::uint32_t c = grid_cell(x, w, grid.width());
    if (c >= c0 && c <= c1) {
      x0 = x < x0 ? x : x0;
      x1 = x;
    }
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t r = grid_cell(y, h, grid.height());
    if (r >= r0 && r <= r1) {
      y0 = y < y0 ? y : y0;
      y1 = y;
    }
  }
  if (x0 > x1 || y0 > y1) return Roi{};
  return Roi{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace zavren::portrait_ai::detail
