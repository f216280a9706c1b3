// The per-pixel side of a stroke: the snapshot and coverage it reads, the reference colour, the
// row pass of the 30 row effects and the diffusion pass of the magic erase.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "stroke_geometry.hpp"
#include "zavren/brush_engine/brush_records.hpp"
#include "zavren/contracts/image_view.hpp"

namespace zavren::brush_engine::detail {

// The working image as it was before the stroke: `copy` holds the pixels of the rectangle
// `where` (a copy taken before the stroke); pixels outside it are read from `outside`, the working
// image itself, which nobody changes there while the stroke runs.
struct Snapshot {
  contracts::ConstRgba8View copy;
  contracts::Roi where;
  contracts::ConstRgba8View outside;
  std::int64_t width = 0, height = 0;

  Snapshot(contracts::ConstRgba8View copy_, contracts::Roi where_,
           contracts::ConstRgba8View outside_)
      : copy(copy_),
        where(where_),
        outside(outside_),
        width(outside_.width()),
        height(outside_.height()) {}

  // Pixel (x, y) of the image, which must lie inside it.
  const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
    const std::int64_t u = x - where.x, v = y - where.y;
    if (u >= 0 && u < where.width && v >= 0 && v < where.height) {
      return copy.at(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v)).data();
    }
    return outside.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)).data();
  }
};

// The coverage of the stroke: `values` covers the rectangle `where`; it is 0 everywhere else.
struct Coverage {
  contracts::ImageView<const float> values;
  contracts::Roi where;

  float at(std::int64_t x, std::int64_t y) const {
    const std::int64_t u = x - where.x, v = y - where.y;
    if (u < 0 || u >= where.width || v < 0 || v >= where.height) return 0.0f;
    return values.at(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v))[0];
  }
};

// What the effect of one stroke needs besides the pixels.
struct EffectParams {
  SmartBrushEffect effect = SmartBrushEffect::DeShineGlare;
  float s = 0.0f, a = 0.0f;
  std::array<float, 3> paint{};                   // the brush colour, 0..1
  std::array<float, 2> offset{};                  // the clone or heal source offset
  std::optional<std::array<float, 3>> reference;  // the reference colour when over one pixel
};

EffectParams effect_params(const UniversalBrushStroke& stroke, const StrokeSettings& settings);

// Whether the effect takes a reference colour from around the stroke.
bool uses_reference_colour(SmartBrushEffect effect);

// The mean colour of the pixels around the rectangle that the stroke barely covers (none when
// fewer than two count).
std::optional<std::array<float, 3>> reference_colour(SmartBrushEffect effect, const Snapshot& snap,
                                                     const Coverage& coverage,
                                                     const StrokeRect& rect);

// Blends the effect into row y of the working image (`row` holds the whole row, 4 bytes a pixel)
// over the rectangle's columns.
void apply_brush_effect_row(std::uint32_t y, std::uint8_t* row, const EffectParams& params,
                            const Snapshot& snap, const Coverage& coverage, const StrokeRect& rect);

// The magic erase: the rectangle's pixels diffused from their neighbours and blended into the
// working image. The diffusion works on a float copy of the pixels of `buffer`, which holds the
// rectangle widened by one pixel (clipped to the image) or more. `parallel` splits the rows over
// the row helper (same bytes either way).
void apply_diffusion(contracts::Rgba8View working, const EffectParams& params, const Snapshot& snap,
                     const Coverage& coverage, const StrokeRect& rect, contracts::Roi buffer,
                     bool parallel);

}  // namespace zavren::brush_engine::detail
