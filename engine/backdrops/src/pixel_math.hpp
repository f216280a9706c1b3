// Small numeric helpers of the backdrop passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zavren::backdrops {

// min(max(a, lo), hi).
inline float clamp(float a, float lo, float hi) {
  return std::min(std::max(a, lo), hi);
}

// Halves away from zero.
inline float round_half_away(float a) {
  return std::round(a);
}

// round(clamp(c × 255, 0, 255)) as a byte.
inline std::uint8_t unit_to_byte(float c) {
  if (!(c > 0.0f)) return 0;  // also a NaN
  return static_cast<std::uint8_t>(std::round(clamp(c * 255.0f, 0.0f, 255.0f)));
}

}  // namespace zavren::backdrops
