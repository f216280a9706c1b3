// The row loops of the looks and effect kinds that have vector forms: one table of function
// pointers per family, the plain forms (the reference) and the Highway forms for AVX2 and
// AVX-512, chosen per call by tool_common::pick_vector_form. A vector form gives the plain
// form's bytes within tool_common::kVectorByteTolerance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zavren/filters_fx/effect_math.hpp"
#include "zavren/filters_fx/looks.hpp"

namespace zavren::filters_fx::detail {

// The box blur's passes over the rows [y0, y1) of interleaved RGB floats, w pixels a row, at
// radius r (r ≤ w / 2 and r ≤ h / 2).
struct BlurForms {
  void (*rows)(const float* in, float* out, std::uint32_t w, std::uint32_t y0, std::uint32_t y1,
               std::uint32_t r);
  void (*columns)(const float* in, float* out, std::uint32_t w, std::uint32_t h, std::uint32_t y0,
                  std::uint32_t y1, std::uint32_t r);
};

// The soft glow's bright pass (one RGBA row into its RGB floats) and composite (the blurred
// glow screened over an RGBA row at `gain`); the tilt-shift's composite of one row.
struct GlowForms {
  void (*bright)(const std::uint8_t* src, float* glow, std::uint32_t w, float threshold, float span,
                 Rgb tint);
  void (*screen)(const float* blurred, std::uint8_t* row, std::uint32_t w, float gain);
};

struct TiltRow {
  float v, pos_x, pos_y, cos_t, sin_t, band, edge, k;
  std::uint32_t w;
};
using TiltForm = void (*)(const TiltRow& t, const float* blurred, std::uint8_t* row);

// The fog's row: its settings and the row's place.
struct FogRow {
  float v, rise, F, pos_x, pos_y, k;
  std::uint32_t w, seed;
  std::uint8_t variant;
  Rgb a, b;
};
using FogForm = void (*)(const FogRow& f, std::uint8_t* row);

// The lightning's row: its segments (start, direction, squared length, width) and settings.
struct BoltReach {
  float x0, y0, ax, ay, len2, width;
};
struct LightningRow {
  const BoltReach* reach;
  std::size_t count;
  float v, aspect, V, x0, y0, k;
  std::uint32_t w;
  Rgb a, b;
};
using LightningForm = void (*)(const LightningRow& l, std::uint8_t* row);

// One row of a look: its parameters, the exposure multiplier, the strength, the row's place.
struct LookRow {
  const LookParams* params;
  float m, s, fx, ny, dy2;
  std::uint32_t w, y;
};
using LookForm = void (*)(const LookRow& r, std::uint8_t* row);
// The vector form of a look's row, or null on the plain path (which keeps recently seen colours
// per band, apply_look.cpp).
LookForm look_vector_form();

// The sun rays' row.
struct SunRaysRow {
  float F, rays, phase, pos_x, pos_y, aspect, theta, k, v;
  std::uint32_t w;
  std::uint8_t variant;
  Rgb a, b;
};
using SunRaysForm = void (*)(const SunRaysRow& r, std::uint8_t* row);
SunRaysForm sun_rays_form();
void sun_rays_row_plain(const SunRaysRow& r, std::uint8_t* row);

// A row of the motion blur or the radial zoom: the mean of `count` bilinear samples of the
// source per pixel, the samples' rows (pixel units) the same for the whole row. The motion blur
// samples at x + dx × taps[j] and multiplies the sum by `scale` (1/11); the zoom samples at
// clamp01(u − (u − pos_x) × taps[j]) × (W − 1) and divides the sum by 8.
struct TapRow {
  const contracts::ImageRgba8* source;
  const float* taps;
  const float* rows;
  int count;
  bool zoom;
  float dx, pos_x, scale;
  std::uint32_t y;
};
// The vector form of a tap row (writes all four bytes of the row, alpha from the source), or null
// on the plain path.
using TapForm = void (*)(const TapRow& t, std::uint8_t* row);
TapForm tap_vector_form();

const BlurForms& blur_forms();

// box_blur_rgb over w × h RGB floats (w, h ≥ 2) into `out`, `work` holding the passes between;
// the three buffers are apart and of w × h × 3 floats.
void box_blur_into(const float* src, float* work, float* out, std::uint32_t w, std::uint32_t h,
                   std::uint32_t radius);
// image_to_rgb_f32 into `out` (w × h × 3 floats), rows on the data-parallel pool.
void rgb_units_into(const contracts::ImageRgba8& image, float* out);
const GlowForms& glow_forms();
TiltForm tilt_form();
FogForm fog_form();
LightningForm lightning_form();

// The plain forms.
void box_rows_plain(const float* in, float* out, std::uint32_t w, std::uint32_t y0,
                    std::uint32_t y1, std::uint32_t r);
void box_columns_plain(const float* in, float* out, std::uint32_t w, std::uint32_t h,
                       std::uint32_t y0, std::uint32_t y1, std::uint32_t r);
void glow_bright_plain(const std::uint8_t* src, float* glow, std::uint32_t w, float threshold,
                       float span, Rgb tint);
void glow_screen_plain(const float* blurred, std::uint8_t* row, std::uint32_t w, float gain);
void tilt_row_plain(const TiltRow& t, const float* blurred, std::uint8_t* row);
void fog_row_plain(const FogRow& f, std::uint8_t* row);
void lightning_row_plain(const LightningRow& l, std::uint8_t* row);

}  // namespace zavren::filters_fx::detail
