// Byte rounding in a form that compiles to vector code inside the kernels' row loops.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>

namespace zavren::tool_common {

// The same byte as round_byte (halves away from zero, clamped to 0..255, NaN to 0), without a
// library call: the fraction above the truncated value decides, which is exact for 0 < v < 255.
inline std::uint8_t round_byte_vec(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  const int i = static_cast<int>(v);
  const int up = (v - static_cast<float>(i)) >= 0.5f ? 1 : 0;
  return static_cast<std::uint8_t>(i + up);
}

}  // namespace zavren::tool_common
