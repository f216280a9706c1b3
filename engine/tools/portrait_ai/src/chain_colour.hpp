// The colour conversions of the portrait corrections for the run-wise chain, inline and
// branch-free so that the corrections compile to vector code over a run of pixels.
//
// They are the formulas of srgb_to_lab and lab_to_srgb with the sRGB curve's power taken by
// pow_positive (double precision, rounded once) in place of the library's powf: the two agree
// but for rare inputs where one of them is one unit in the last place off (relative error below
// 1.2e-7, far below one level of a byte). The L*a*b* cube root is the same cbrt_positive.
//
// Thread safety: pure functions.
#pragma once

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

// The decoded (linear) value of an encoded value; both forms are computed and one chosen.
[[gnu::always_inline]] inline float chain_decode(float v) {
  const float line = v / 12.92f;
  const float curve = tool_common::pow_positive((v + 0.055f) / 1.055f, static_cast<double>(2.4f));
  return v <= 0.04045f ? line : curve;
}

// The encoded value of a linear value already clamped to 0..1.
[[gnu::always_inline]] inline float chain_encode(float u) {
  const float line = 12.92f * u;
  const float curve =
      1.055f * tool_common::pow_positive(u, static_cast<double>(1.0f / 2.4f)) - 0.055f;
  return u <= 0.0031308f ? line : curve;
}

[[gnu::always_inline]] inline float chain_lab_f(float t) {
  const float root = tool_common::cbrt_positive(t);
  const float line = 7.787f * t + 0.13793103f;
  return t > 0.008856f ? root : line;
}

[[gnu::always_inline]] inline float chain_lab_f_inverse(float t) {
  const float t3 = t * t * t;
  const float line = (t - 0.13793103f) / 7.787f;
  return t3 > 0.008856f ? t3 : line;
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
[[gnu::always_inline]] inline RgbColor chain_rgb(float l, float a, float b) {
  const float fy = (l + 16.0f) / 116.0f;
  const float x = chain_lab_f_inverse(fy + a / 500.0f) * 0.95047f;
  const float y = chain_lab_f_inverse(fy);
  const float z = chain_lab_f_inverse(fy - b / 200.0f) * 1.08883f;
  auto enc = [](float v) { return chain_encode(chain_clamp(v, 0.0f, 1.0f)); };
  return RgbColor{enc(3.2404542f * x - 1.5371385f * y - 0.4985314f * z),
                  enc(-0.969266f * x + 1.8760108f * y + 0.041556f * z),
                  enc(0.0556434f * x - 0.2040259f * y + 1.0572252f * z)};
}

}  // namespace zavren::portrait_ai::detail
