// What the sky's row loops share: the presets' constants and the settings of one call. The plain
// row loop (sky.cpp) is the reference; sky_vector.cpp holds its Highway forms.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/sky_settings.hpp"

namespace zavren::sky::detail {

using Rgb = std::array<float, 3>;

inline float clampf(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

inline float fract(float v) {
  const float f = std::fmod(v, 1.0f);
  return f < 0.0f ? f + 1.0f : f;
}

// The preset's constants: gradient ends, cloud colour and share, tint.
struct SkyLook {
  Rgb zenith;
  Rgb horizon;
  Rgb cloud;
  float cloud_share;
  Rgb tint;
};

SkyLook look_of(contracts::SkyPreset preset);

// Everything a row needs, derived once per call.
struct SkyPass {
  const contracts::ImageRgba8& photo;
  const contracts::SkyReplaceSettings& settings;
  const std::uint8_t* matte = nullptr;  // null: no subject
  std::uint32_t matte_w = 0;
  std::uint32_t matte_h = 0;
  const contracts::ImageRgba8* custom = nullptr;
  Rgb tint{};
  float h = 0, r = 0, w = 0, f = 0;
  float shift = 0;
};

// One row j of the result into `out` (W × 4 bytes).
using SkyRowForm = void (*)(const SkyPass& pass, std::uint32_t j, std::uint8_t* out);
void blend_sky_row_plain(const SkyPass& pass, std::uint32_t j, std::uint8_t* out);
// The form the vector path takes.
SkyRowForm sky_row_form();

}  // namespace zavren::sky::detail
