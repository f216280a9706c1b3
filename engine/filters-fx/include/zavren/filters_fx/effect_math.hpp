// The numeric building blocks the effect kinds share: a seeded hash for reproducible random
// numbers, fractal value noise, a bilinear sampler, a separable box blur over float RGB images,
// the 8-bit to float conversion, the warmth tint of the effect colours, a hue wheel, the screen
// blend and the byte rounding every kernel writes with.
//
// All arithmetic is single-precision float and wrapping 32-bit unsigned integers, in the order
// written here; the build keeps floating-point contraction off, so every caller gets the same
// bits on every machine and thread count. The per-pixel helpers are inline; the blur and the
// conversion, which walk whole images, live in effect_math.cpp.
//
// Thread safety: every function is pure; the blur runs its passes on the data-parallel pool and
// returns when they are done, and may itself be called from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "zavren/contracts/image.hpp"

namespace zavren::filters_fx {

// Three floats: red, green, blue, nominally 0..1.
struct Rgb {
  float r = 0.0f, g = 0.0f, b = 0.0f;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// An effect colour as stored: red, green, blue bytes.
using Rgb8Colour = std::array<std::uint8_t, 3>;

// b / 255.0f for every byte b, the same floats as the division.
inline constexpr std::array<float, 256> kUnitByte = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
  return t;
}();

// The avalanche step of `unit_hash`, wrapping.
constexpr std::uint32_t mix_hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x;
}

// A number in [0, 1] fixed by (seed, index): 0 for (0, 0), at most exactly 1. Streams of one seed
// differ by index formulas or by a salted seed (seed + 33, wrapping).
inline float unit_hash(std::uint32_t seed, std::uint32_t index) {
  const std::uint32_t x = mix_hash(seed * 747796405u - index * 1403630843u);
  return static_cast<float>((x & 0xFFFFFFu) ^ (x >> 16)) / 16777215.0f;
}

// floor(v) as a signed 32-bit number, saturating; NaN gives 0.
// Every float of magnitude 2^23 or more is a whole number, so truncating and stepping down once
// for a negative fraction gives the floor without a library call.
inline std::int32_t floor_to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  const std::int32_t t = static_cast<std::int32_t>(v);
  return static_cast<float>(t) > v ? t - 1 : t;
}

// A rounded float as an unsigned size (radii, cell sizes, counts): negative and NaN give 0, values
// too large the maximum. The caller rounds first where it means to.
inline std::uint32_t to_size(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Fractal value noise in [0, 1]: `octaves` (at least 1 is meant; 0 gives 0) layers of a smoothly
// interpolated lattice of hashed values, each twice as fine (×2.03) and half as strong.
inline float value_noise_fbm(float x, float y, std::uint32_t seed, std::uint32_t octaves) {
  std::uint32_t s = seed * 1442695041u;
  float a = 0.5f, sum = 0.0f, total = 0.0f;
  auto h = [](std::uint32_t c) {
    c = mix_hash(c);
    return static_cast<float>((c & 0xFFFFu) ^ (c >> 16)) / 65535.0f;
  };
  // A position that is not finite counts as 0; one past the 32-bit lattice keeps its edge cell.
  if (!std::isfinite(x)) x = 0.0f;
  if (!std::isfinite(y)) y = 0.0f;
  for (std::uint32_t o = 0; o < octaves; ++o) {
    const std::int32_t xi = floor_to_i32(x), yi = floor_to_i32(y);
    const float fx = std::min(std::max(x - static_cast<float>(xi), 0.0f), 1.0f);
    const float fy = std::min(std::max(y - static_cast<float>(yi), 0.0f), 1.0f);
    const float sx = (3.0f - 2.0f * fx) * (fx * fx);
    const float sy = (3.0f - 2.0f * fy) * (fy * fy);
    const std::uint32_t base =
        static_cast<std::uint32_t>(xi) * 374761393u + static_cast<std::uint32_t>(yi) * 668265263u;
    const float h00 = h(s + base);
    const float h10 = h(s + base + 374761393u);
    const float h01 = h(s + base + 668265263u);
    const float h11 = h(s + base + 1043026656u);
    const float bottom = h00 + (h10 - h00) * sx;
    const float top = h01 + (h11 - h01) * sx;
    const float n = bottom + (top - bottom) * sy;
    sum += n * a;
    total += a;
    x *= 2.03f;
    y *= 2.03f;
    a *= 0.5f;
    s -= 1792501791u;
  }
  return sum / std::max(total, 0.00001f);
}

// The colour at (x, y) in pixel units, any value: clamped to the image, bilinear between the four
// neighbours, each channel / 255; alpha is ignored. NaN reads column or row 0; an empty image
// gives black.
inline Rgb sample_bilinear_rgb(const contracts::ImageRgba8& image, float x, float y) {
  const std::uint32_t w = image.width(), h = image.height();
  if (w == 0 || h == 0) return {};
  const float xmax = w >= 2 ? static_cast<float>(w - 1) : 0.0f;
  const float ymax = h >= 2 ? static_cast<float>(h - 1) : 0.0f;
  const float xc = std::isnan(x) ? 0.0f : std::min(std::max(x, 0.0f), xmax);
  const float yc = std::isnan(y) ? 0.0f : std::min(std::max(y, 0.0f), ymax);
  // Both are clamped into the picture, so never negative: truncation is the floor.
  const auto x0 = static_cast<std::int32_t>(xc), y0 = static_cast<std::int32_t>(yc);
  const float fx = xc - static_cast<float>(x0), fy = yc - static_cast<float>(y0);
  const std::uint32_t ux0 = static_cast<std::uint32_t>(x0), uy0 = static_cast<std::uint32_t>(y0);
  const std::uint32_t ux1 = std::min(ux0 + 1, w - 1), uy1 = std::min(uy0 + 1, h - 1);
  const std::uint8_t* d = image.data().data();
  const std::uint8_t* p00 = d + (std::size_t{uy0} * w + ux0) * 4;
  const std::uint8_t* p10 = d + (std::size_t{uy0} * w + ux1) * 4;
  const std::uint8_t* p01 = d + (std::size_t{uy1} * w + ux0) * 4;
  const std::uint8_t* p11 = d + (std::size_t{uy1} * w + ux1) * 4;
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const float a = kUnitByte[p00[c]], b = kUnitByte[p10[c]];
    const float e = kUnitByte[p01[c]], f = kUnitByte[p11[c]];
    const float upper = a + (b - a) * fx;
    const float lower = e + (f - e) * fx;
    out[c] = upper + (lower - upper) * fy;
  }
  return {out[0], out[1], out[2]};
}

// The photo as float RGB, each channel / 255; alpha dropped.
contracts::ImageRgbF32 image_to_rgb_f32(const contracts::ImageRgba8& image);

// Two rounds of a (2r + 1)-wide box along rows and then columns, edge samples repeated, with
// r = min(radius, min(W, H) / 2); an image narrower or lower than 2 comes back as a copy.
contracts::ImageRgbF32 box_blur_rgb(const contracts::ImageRgbF32& source, std::uint32_t radius);
// The two passes of `box_blur_rgb` at radius `r` exactly, into `out` of the input's size, each
// output row on the data-parallel pool.
void box_blur_rows(const contracts::ImageRgbF32& in, contracts::ImageRgbF32& out, std::uint32_t r);
void box_blur_columns(const contracts::ImageRgbF32& in, contracts::ImageRgbF32& out,
                      std::uint32_t r);

// An effect colour warmed (w > 0: more red, a little more green, less blue) or cooled (w < 0),
// w in [-1, 1]; each channel in [0, 1.4].
inline Rgb warm_tint(Rgb8Colour colour, float w) {
  return {std::clamp(colour[0] / 255.0f * (1.0f + 0.28f * w), 0.0f, 1.4f),
          std::clamp(colour[1] / 255.0f * (1.0f + 0.05f * w), 0.0f, 1.4f),
          std::clamp(colour[2] / 255.0f * (1.0f - 0.3f * w), 0.0f, 1.4f)};
}

// The fully saturated colour of hue h (turns: 0 red, 1/3 green, 2/3 blue; any value wraps).
inline Rgb hue_to_rgb(float h) {
  float h1 = std::fmod(h, 1.0f);
  if (h1 < 0.0f) h1 += 1.0f;
  const float h6 = 6.0f * h1;
  const float f = 1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f);
  if (h6 < 1.0f) return {1.0f, f, 0.0f};
  if (h6 < 2.0f) return {f, 1.0f, 0.0f};
  if (h6 < 3.0f) return {0.0f, 1.0f, f};
  if (h6 < 4.0f) return {0.0f, f, 1.0f};
  if (h6 < 5.0f) return {f, 0.0f, 1.0f};
  return {1.0f, 0.0f, f};
}

// round(v × 255), half away from zero, clamped to 0..255.
// v in [0, 1] to a byte, rounding half away from zero; NaN and below 0 give 0, above 1 gives 255.
// Between the ends the fraction x - trunc(x) is exact, so this is std::round without the call.
inline std::uint8_t channel_byte(float v) {
  const float x = v * 255.0f;
  if (!(x >= 0.5f)) return 0;
  if (x >= 254.5f) return 255;
  const auto t = static_cast<std::uint32_t>(x);
  return static_cast<std::uint8_t>(t + (x - static_cast<float>(t) >= 0.5f ? 1u : 0u));
}

// The screen blend of light c (an effect colour channel times its amount) over the byte p: a dark
// c (or NaN) leaves p as it is, nothing darkens it, c = 1 gives 255.
inline std::uint8_t screen_over(float c, std::uint8_t p) {
  const float a = c > 0.0f ? std::min(c, 1.0f) : 0.0f;
  const float b = kUnitByte[p];
  return channel_byte(1.0f - (1.0f - a) * (1.0f - b));
}

// t² (3 − 2t) for t already in [0, 1].
constexpr float smoothstep01(float t) {
  return t * t * (3.0f - 2.0f * t);
}

// The normalised coordinate of pixel i of n: i / max(n − 1, 1).
inline float unit_coord(std::uint32_t i, std::uint32_t n) {
  return static_cast<float>(i) / static_cast<float>(std::max<std::uint32_t>(n, 2) - 1);
}

}  // namespace zavren::filters_fx
