// The geometry of one stroke: its clamped settings, its dabs and the pixels they cover.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "zavren/brush_engine/brush_records.hpp"
#include "zavren/contracts/image_view.hpp"

namespace zavren::brush_engine::detail {

// The stroke's settings brought into their ranges; NaN counts as the lower end (strength as 0).
struct StrokeSettings {
  float radius_px = 2.0f;  // the brush radius in pixels
  float hardness = 0.0f;   // 0..0.98
  float opacity = 0.0f;    // 0..1
  float flow = 0.05f;      // 0.05..1
  float s = 0.0f;          // signed strength, -1..1
  float a = 0.0f;          // |s|
};

StrokeSettings stroke_settings(const UniversalBrushStroke& stroke, std::uint32_t width,
                               std::uint32_t height);

// One dab that reaches the image, with the box of pixels it may cover (inclusive, inside the
// image, never empty) and, for edge-aware strokes, the colour under its centre (0..1).
struct Dab {
  float cx = 0.0f, cy = 0.0f;
  float pressure = 0.15f;
  float r = 0.0f;      // dab radius in pixels
  float inner = 0.0f;  // radius painted at full weight
  float falloff = 0.0f;
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  std::array<float, 3> centre{};
};

// The dabs of the stroke along its points, in drawing order, leaving out those whose box misses
// the image. `image` is the working image before the stroke (centre colours are read from it).
std::vector<Dab> stroke_dabs(const UniversalBrushStroke& stroke, const StrokeSettings& settings,
                             contracts::ConstRgba8View image);

// The inclusive pixel rectangle the dabs touch; none when there are no dabs.
struct StrokeRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t width() const { return x1 - x0 + 1; }
  std::uint32_t height() const { return y1 - y0 + 1; }
};
std::optional<StrokeRect> stroke_rect(const std::vector<Dab>& dabs);

// Raises `coverage` (the values of columns from..to of row y, `coverage[0]` at column `from`) to
// the weight of every dab of the list at those pixels.
void cover_row(const std::vector<Dab>& dabs, const StrokeSettings& settings, bool edge_aware,
               contracts::ConstRgba8View image, std::uint32_t y, std::uint32_t from,
               std::uint32_t to, float* coverage);

// The same for one dab. Coverage is a maximum, so dabs may be applied in any order.
void cover_dab_row(const Dab& dab, const StrokeSettings& settings, bool edge_aware,
                   contracts::ConstRgba8View image, std::uint32_t y, std::uint32_t from,
                   std::uint32_t to, float* coverage);

}  // namespace zavren::brush_engine::detail
