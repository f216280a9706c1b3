// The colour conversions of the portrait corrections for the run-wise chain, inline and
// branch-free so that the corrections compile to vector code over a run of pixels.
//
// They are the formulas of srgb_to_lab and lab_to_srgb worked in float arithmetic throughout,
// eight lanes to a vector: the sRGB curve's power as e^(p ln x) (log_float and exp_approx, relative
// error below 1e-6) and the L*a*b* cube root by Newton steps in float, in place of the library's
// powf and cbrtf. The values stay within a few parts in a million of the library's, far below one
// level of a byte, so a byte differs from the one-pixel chain's by one level at most, and only
// where the value lies right at a rounding step.
//
// Thread safety: pure functions.
#pragma once

#include <bit>
#include <cstdint>

#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/tool_common/fast_pow.hpp"

namespace zavren::portrait_ai::detail {

// std::min, std::max and std::clamp on values (the same results, ties and signed zeros
// included): the standard forms return references, which can keep a loop from vector code.
[[gnu::always_inline]] inline float chain_min(float a, float b) {
  return b < a ? b : a;
}
[[gnu::always_inline]] inline float chain_max(float a, float b) {
  return a < b ? b : a;
}
[[gnu::always_inline]] inline float chain_clamp(float v, float lo, float hi) {
  const float up = hi < v ? hi : v;
  return v < lo ? lo : up;
}
// smoothstep of pixel_math.hpp.
[[gnu::always_inline]] inline float chain_smoothstep(float e0, float e1, float x) {
  const float t = chain_clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// e^x for the powers of the sRGB curve (x between about -10 and 1): x = n ln 2 + r with n the
// nearest integer (found by adding and taking away 1.5 * 2^23) and |r| <= ln 2 / 2; e^r from its
// Taylor series to r^7, scaled by 2^n through the exponent bits. Without the range clamps of
// exp_approx, which the callers' arguments never need, so the loops stay free of branches.
[[gnu::always_inline]] inline float chain_exp(float x) {
  constexpr float kShift = 12582912.0f;
  const float fn = (x * 1.44269504088896341f + kShift) - kShift;
  return tool_common::exp_from_nearest(x, fn);
}

// The decoded (linear) value of an encoded value; both forms are computed and one chosen.
[[gnu::always_inline]] inline float chain_decode(float v) {
  const float line = v / 12.92f;
  const float x = (v + 0.055f) / 1.055f;
  const float curve =
      chain_exp(2.4f * tool_common::log_float(tool_common::select_bits(x > 0.0f, x, 1.0f)));
  return tool_common::select_bits(v <= 0.04045f, line, curve);
}

// The encoded value of a linear value already clamped to 0..1.
[[gnu::always_inline]] inline float chain_encode(float u) {
  const float line = 12.92f * u;
  const float curve =
      1.055f * chain_exp((1.0f / 2.4f) * tool_common::log_float(chain_max(u, 1e-10f))) - 0.055f;
  return tool_common::select_bits(u <= 0.0031308f, line, curve);
}

// The cube root of a positive float: a first guess from its bits (within 4 %), then three Newton
// steps in float (relative error 1e-3, 2e-6, then float rounding). Only taken above 0.008856.
[[gnu::always_inline]] inline float chain_cbrt(float x) {
  float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) / 3u + 0x2a514067u);
  y = (2.0f * y + x / (y * y)) * (1.0f / 3.0f);
  y = (2.0f * y + x / (y * y)) * (1.0f / 3.0f);
  y = (2.0f * y + x / (y * y)) * (1.0f / 3.0f);
  return y;
}

[[gnu::always_inline]] inline float chain_lab_f(float t) {
  const bool curve = t > 0.008856f;
  const float root = chain_cbrt(tool_common::select_bits(curve, t, 1.0f));
  const float line = 7.787f * t + 0.13793103f;
  return tool_common::select_bits(curve, root, line);
}

[[gnu::always_inline]] inline float chain_lab_f_inverse(float t) {
  const float t3 = t * t * t;
  const float line = (t - 0.13793103f) / 7.787f;
  return tool_common::select_bits(t3 > 0.008856f, t3, line);
}

// L*a*b* of linear R, G, B (the linear values of colours in about 0..1).
[[gnu::always_inline]] inline LabColor chain_lab_of_linear(float lr, float lg, float lb) {
  const float x = (0.4124564f * lr + 0.3575761f * lg + 0.1804375f * lb) / 0.95047f;
  const float y = 0.2126729f * lr + 0.7151522f * lg + 0.072175f * lb;
  const float z = (0.0193339f * lr + 0.119192f * lg + 0.9503041f * lb) / 1.08883f;
  const float fy = chain_lab_f(y);
  return LabColor{116.0f * fy - 16.0f, 500.0f * (chain_lab_f(x) - fy),
                  200.0f * (fy - chain_lab_f(z))};
}

// L*a*b* of an encoded colour in about 0..1.
[[gnu::always_inline]] inline LabColor chain_lab(float r, float g, float b) {
  return chain_lab_of_linear(chain_decode(r), chain_decode(g), chain_decode(b));
}

// The encoded colour of an L*a*b* colour, each channel clamped to 0..1 before encoding.
// The linear R, G, B of an L*a*b* colour, not yet clamped.
[[gnu::always_inline]] inline RgbColor chain_linear_of_lab(float l, float a, float b) {
  const float fy = (l + 16.0f) / 116.0f;
  const float x = chain_lab_f_inverse(fy + a / 500.0f) * 0.95047f;
  const float y = chain_lab_f_inverse(fy);
  const float z = chain_lab_f_inverse(fy - b / 200.0f) * 1.08883f;
  return RgbColor{3.2404542f * x - 1.5371385f * y - 0.4985314f * z,
                  -0.969266f * x + 1.8760108f * y + 0.041556f * z,
                  0.0556434f * x - 0.2040259f * y + 1.0572252f * z};
}

// The encoded colour of linear values, each clamped to 0..1 first.
[[gnu::always_inline]] inline RgbColor chain_encode_rgb(const RgbColor& v) {
  auto enc = [](float c) { return chain_encode(chain_clamp(c, 0.0f, 1.0f)); };
  return RgbColor{enc(v.r), enc(v.g), enc(v.b)};
}

// The encoded colour of an L*a*b* colour, each channel clamped to 0..1 before encoding.
[[gnu::always_inline]] inline RgbColor chain_rgb(float l, float a, float b) {
  return chain_encode_rgb(chain_linear_of_lab(l, a, b));
}

}  // namespace zavren::portrait_ai::detail
