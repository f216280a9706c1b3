// CIE L*a*b* conversion of sRGB bytes for the kernels' row loops: the same formulas as
// lab_from_bytes and bytes_from_lab of pixel_math.hpp, inline so they compile into the loop,
// with the cube root of fast_pow.hpp (correctly rounded but for about one value in 10^5, where it
// is one unit in the last place off, while the library's cube root is one unit off far more
// often) and the exact byte encoder (bytes_from_lab_fast gives the bytes of bytes_from_lab for
// the same L*a*b*).
//
// Thread safety: pure functions of the shared read-only tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "zavren/tool_common/fast_pow.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::tool_common {

// Both forms are computed and one chosen, which compiles to vector code (the cube root of a
// value that is not used is harmless: zero and small values give small positive numbers).
inline float lab_f_fast(float u) {
  const float root = cbrt_positive(u);
  const float line = u / 0.12841856f + 0.13793103f;
  return u > 0.008856452f ? root : line;
}

// From linear R, G, B.
inline Lab lab_from_linear_fast(float r, float g, float b) {
  const float x = 0.4124564f * r + 0.3575761f * g + 0.1804375f * b;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = 0.0193339f * r + 0.119192f * g + 0.9503041f * b;
  const float fy = lab_f_fast(y);
  return Lab{116.0f * fy - 16.0f, 500.0f * (lab_f_fast(x / 0.95047f) - fy),
             200.0f * (fy - lab_f_fast(z / 1.08883f))};
}

// From bytes; `lin` is srgb_byte_to_linear_table().
inline Lab lab_from_bytes_fast(const std::array<float, 256>& lin, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b) {
  return lab_from_linear_fast(lin[r], lin[g], lin[b]);
}

inline float lab_f_inverse_fast(float u) {
  const float cube = u * u * u;
  const float line = (u - 0.13793103f) * 0.12841856f;
  return u > 0.20689656f ? cube : line;
}

// The linear R, G, B of an L*a*b* colour, each clamped to 0..1 (L clamped to 0..100 and a, b to
// -110..110 first), as bytes_from_lab forms them before encoding.
inline void linear_from_lab_fast(Lab lab, float* rgb) {
  const float l = std::clamp(lab.l, 0.0f, 100.0f);
  const float a = std::clamp(lab.a, -110.0f, 110.0f);
  const float bb = std::clamp(lab.b, -110.0f, 110.0f);
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - bb / 200.0f;
  const float x = 0.95047f * lab_f_inverse_fast(fx);
  const float y = lab_f_inverse_fast(fy);
  const float z = 1.08883f * lab_f_inverse_fast(fz);
  rgb[0] = std::clamp(3.2404542f * x - 1.5371385f * y - 0.4985314f * z, 0.0f, 1.0f);
  rgb[1] = std::clamp(-0.969266f * x + 1.8760108f * y + 0.041556f * z, 0.0f, 1.0f);
  rgb[2] = std::clamp(0.0556434f * x - 0.2040259f * y + 1.0572252f * z, 0.0f, 1.0f);
}

// `enc` is srgb_byte_encoder(); the bytes are those of bytes_from_lab.
inline void bytes_from_lab_fast(const SrgbByteEncoder& enc, Lab lab, std::uint8_t* out) {
  float rgb[3];
  linear_from_lab_fast(lab, rgb);
  for (int c = 0; c < 3; ++c) out[c] = enc(rgb[c]);
}

}  // namespace zavren::tool_common
