// What the procedural backdrop's row loops share: the settings of one painting. The plain row
// loop (procedural.cpp) is the reference; procedural_vector.cpp holds its Highway forms.
#pragma once

#include <array>
#include <cstdint>

#include "pixel_math.hpp"
#include "zavren/backdrops/backdrops.hpp"

namespace zavren::backdrops::detail {

using Style = contracts::ProceduralBackdropStyle;

using Rgb = std::array<float, 3>;

// What every pixel of one painting shares.
struct Painting {
  Style style;
  Rgb p;  // primary
  Rgb a;  // accent
  float s;
  std::uint32_t n;
  float rb;

  // Nc(fu, fv, m): a clamped noise layer, its seed offset by m.
  float nc(float u, float v, float fu, float fv, float m) const {
    const float sm = s + m;
    return clamp(sine_fractal_noise(0.37f * sm + fu * u, 0.71f * sm + fv * v), 0.0f, 1.0f);
  }
  // L(c, k, m): the bokeh field of c cells with discs k × rb, its seed offset by m.
  float bokeh(float u, float v, float c, float k, std::uint32_t m) const {
    return sample_bokeh_field(u, v, n + m, c, k * rb);
  }
  Rgb mix(float f) const {
    const float t = clamp(f, 0.0f, 1.0f);
    return {p[0] * (1.0f - t) + a[0] * t, p[1] * (1.0f - t) + a[1] * t,
            p[2] * (1.0f - t) + a[2] * t};
  }
};

// One row y of the painting into `row` (W × 4 bytes, every byte written).
using PaintRowForm = void (*)(const Painting& P, std::uint32_t y, std::uint32_t W, std::uint32_t H,
                              std::uint8_t* row);
void paint_backdrop_row_plain(const Painting& P, std::uint32_t y, std::uint32_t W, std::uint32_t H,
                              std::uint8_t* row);
// The form the vector path takes for this painting (the plain one where its seed is too large
// for the vector sines' range).
PaintRowForm paint_row_form(const Painting& P);

}  // namespace zavren::backdrops::detail
