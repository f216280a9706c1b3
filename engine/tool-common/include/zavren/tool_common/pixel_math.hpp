// Small per-pixel helpers shared by the retouch kernels: smoothstep, the sRGB transfer curve,
// byte rounding, CIE L*a*b* conversion of sRGB bytes, and building a kernel's output image.
//
// All arithmetic is 32-bit float. "round_byte" rounds half away from zero and clamps to 0..255;
// "trunc_byte" clamps to 0..255 and cuts toward zero. Both turn NaN into 0.
//
// Thread safety: pure functions.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::tool_common {

// Where a normalised position u (clamped to 0..1) falls along a grid of n cells (n at least 1):
// the two cells around it and the weight t of the second, as a bilinear sample takes them.
struct GridTap {
  std::uint32_t i0, i1;
  float t;
};

inline GridTap grid_tap(float u, std::uint32_t n) {
  const float p = std::clamp(u, 0.0f, 1.0f) * static_cast<float>(n - 1);
  const auto i0 = static_cast<std::uint32_t>(std::floor(p));
  return GridTap{i0, std::min(i0 + 1, n - 1), p - static_cast<float>(i0)};
}

using contracts::EngineError;
using contracts::ImageRgba8;
using ImageResult = Result<ImageRgba8, EngineError>;

// t = clamp((x - e0) / (e1 - e0), 0, 1); t² (3 - 2t).
inline float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// smoothstep of an already normalised t.
inline float smooth_unit(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

inline float srgb_to_linear(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

inline float linear_to_srgb(float u) {
  return u <= 0.0031308f ? 12.92f * u : 1.055f * std::pow(u, 1.0f / 2.4f) - 0.055f;
}

// Decoded linear value of every byte (byte / 255 through the transfer curve).
const std::array<float, 256>& srgb_byte_to_linear_table();

inline std::uint8_t round_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::round(v));
}

// round_byte(linear_to_srgb(u) * 255) for every float u, without the power: the values of u at
// which the byte steps up, found once from that very expression, and per slice of the float
// range below 1 (an exponent and the top 7 bits of the fraction, narrower than the gap between
// two steps) the byte at the slice's start. Negative values, NaN and values below 2^-14 give 0;
// 1 and above give 255.
class SrgbByteEncoder {
 public:
  SrgbByteEncoder();
  // Written without branches (the table reads use an in-range stand-in for values outside the
  // slices) so that loops over it compile to vector code.
  std::uint8_t operator()(float u) const {
    const bool low = !(u >= 0x1p-14f);  // also NaN
    const bool high = u >= 1.0f;
    const float inside = low ? 0x1p-14f : (high ? 0.5f : u);
    const std::uint32_t slice =
        (std::bit_cast<std::uint32_t>(inside) >> 16) - (kFirstExponent << 7);
    const std::int32_t b = start_[slice];
    const std::int32_t v = b + (inside >= step_[static_cast<std::uint32_t>(b) + 1u] ? 1 : 0);
    return static_cast<std::uint8_t>(low ? 0 : (high ? 255 : v));
  }
  // The smallest float whose byte is b (1..255).
  float step(int b) const { return step_[static_cast<std::size_t>(b)]; }

 private:
  static constexpr std::uint32_t kFirstExponent = 127 - 14;
  std::array<float, 257> step_{};               // step_[256] is never reached
  std::array<std::int32_t, 14 * 128> start_{};  // bytes, held as int for vector reads
};

// The one encoder, built on first use.
const SrgbByteEncoder& srgb_byte_encoder();

inline std::uint8_t trunc_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// Rounds half away from zero to an integer (saturating at the int range; NaN gives 0).
inline int round_int(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483520.0f) return -2147483647;
  return static_cast<int>(std::round(v));
}

struct Lab {
  float l = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};

// sRGB bytes to CIE 1976 L*a*b* (D65 white 0.95047, 1, 1.08883).
Lab lab_from_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same from encoded values in 0..1 (not rounded to bytes).
Lab lab_from_encoded(float r, float g, float b);
// L*a*b* back to bytes: L clamped to 0..100 and a, b to -110..110 first, linear values clamped
// to 0..1, bytes rounded.
std::array<std::uint8_t, 3> bytes_from_lab(Lab lab);

// The kernel's output image from its pixel list (the only error a kernel reports).
inline ImageResult finish_image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>&& px) {
  return ImageRgba8::from_raw(w, h, std::move(px));
}

// A byte-for-byte copy of an image.
inline ImageResult copy_image(const ImageRgba8& image) {
  std::vector<std::uint8_t> px = image.data();
  return ImageRgba8::from_raw(image.width(), image.height(), std::move(px));
}

}  // namespace zavren::tool_common
