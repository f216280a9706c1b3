// Powers and roots as plain arithmetic that compiles to vector code inside the kernels' row
// loops, in place of the library's scalar powf and cbrtf.
//
// The work is done in double precision and rounded to float once at the end: the double result
// lies within about 1e-12 (relative) of the exact value, so the float returned is the correctly
// rounded one except where the exact value falls within that distance of a midpoint between two
// floats, and then it is one unit in the last place away. For the inputs the kernels give (the
// sRGB curve, the L*a*b* cube root) that is a relative error below 1.2e-7.
//
// Thread safety: pure functions.
#pragma once

#include <bit>
#include <cstdint>

#include "zavren/tool_common/fast_exp.hpp"

namespace zavren::tool_common {

// log2(x) for a positive normal float, in double: x = m 2^e with m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, from its series to s^13.
inline double log2_of_float(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  int e = static_cast<int>(bits >> 23) - 127;
  double m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
  const bool high = m > 1.4142135623730951;
  m = high ? m * 0.5 : m;
  e = high ? e + 1 : e;
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double p = 1.0 / 13.0;
  p = p * s2 + 1.0 / 11.0;
  p = p * s2 + 1.0 / 9.0;
  p = p * s2 + 1.0 / 7.0;
  p = p * s2 + 1.0 / 5.0;
  p = p * s2 + 1.0 / 3.0;
  p = p * s2 + 1.0;
  return static_cast<double>(e) + 2.0 * s * p * 1.4426950408889634;
}

// 2^t in double for -126 <= t <= 127: t = n + f with n the nearest integer (found by adding
// and taking away 1.5 * 2^52, which leaves n in the low bits) and |f| <= 1/2; 2^f = e^(f ln 2)
// from its Taylor series to the 12th power (error below 1e-15), scaled through the exponent
// bits. Only operations that vector units have.
inline double exp2_double(double t) {
  constexpr double kShift = 6755399441055744.0;
  const double shifted = t + kShift;
  const double n = shifted - kShift;
  const double r = (t - n) * 0.6931471805599453;
  double p = 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // The low bits of `shifted` hold n in two's complement; moved into the exponent field they
  // add n to it (modulo 2^64, which a negative n needs).
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(p) +
                               (std::bit_cast<std::uint64_t>(shifted) << 52));
}

// x^p for a positive normal float x whose result stays within the normal float range
// (the callers' bases lie in [0.05, 1.1] with exponents of magnitude at most 3).
inline float pow_positive(float x, double p) {
  return static_cast<float>(exp2_double(p * log2_of_float(x)));
}

// The cube root of a positive normal float: a first guess from the float's bits (within 4 %),
// then three Newton steps in double (relative error 1e-3, 2e-6, 1e-11).
inline float cbrt_positive(float x) {
  const double xd = x;
  double y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) / 3u + 0x2a514067u);
  y = (2.0 * y + xd / (y * y)) * (1.0 / 3.0);
  y = (2.0 * y + xd / (y * y)) * (1.0 / 3.0);
  y = (2.0 * y + xd / (y * y)) * (1.0 / 3.0);
  return static_cast<float>(y);
}

// `a` where `pick_a`, else `b`, through the bits: both values are always used, so the compiler
// cannot move the work of one of them into a branch (which would stop the vector code).
inline float select_bits(bool pick_a, float a, float b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(pick_a);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                              (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// ln(x) for a positive normal float in float arithmetic: x = m 2^e with m in [sqrt(1/2),
// sqrt(2)), ln m = 2 atanh(s) from its series to s^9. Absolute error below 1e-7 (|e| + 1).
inline float log_float(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  int e = static_cast<int>(bits >> 23) - 127;
  float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
  const bool high = m > 1.41421356f;
  m = high ? m * 0.5f : m;
  e = high ? e + 1 : e;
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  float p = 1.0f / 9.0f;
  p = p * s2 + 1.0f / 7.0f;
  p = p * s2 + 1.0f / 5.0f;
  p = p * s2 + 1.0f / 3.0f;
  p = p * s2 + 1.0f;
  return static_cast<float>(e) * 0.693147181f + 2.0f * s * p;
}

// The sRGB curve on encoded and linear values in float, as srgb_to_linear and linear_to_srgb
// of pixel_math.hpp with the powers above (the exponents are the same float constants).
inline float srgb_to_linear_fast(float v) {
  return v <= 0.04045f ? v / 12.92f
                       : pow_positive((v + 0.055f) / 1.055f, static_cast<double>(2.4f));
}

inline float linear_to_srgb_fast(float u) {
  return u <= 0.0031308f ? 12.92f * u
                         : 1.055f * pow_positive(u, static_cast<double>(1.0f / 2.4f)) - 0.055f;
}

// The sRGB curve in float arithmetic throughout (twice the vector width of the double forms
// above): e^(p ln x) with log_float and exp_approx. Relative error below 1e-6 against the exact
// curve for every normal input, far below one level of a 16-bit value.
inline float srgb_to_linear_approx(float v) {
  const float x = (v + 0.055f) / 1.055f;
  const float curve = exp_approx(2.4f * log_float(x > 0.0f ? x : 1.0f));
  return select_bits(v <= 0.04045f, v / 12.92f, curve);
}

inline float linear_to_srgb_approx(float u) {
  const float curve = 1.055f * exp_approx((1.0f / 2.4f) * log_float(u > 0.0f ? u : 1.0f)) - 0.055f;
  return select_bits(u <= 0.0031308f, 12.92f * u, curve);
}

}  // namespace zavren::tool_common
