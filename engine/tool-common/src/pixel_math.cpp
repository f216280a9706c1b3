#include "zavren/tool_common/pixel_math.hpp"

#include "zavren/tool_common/fast_lab.hpp"

namespace zavren::tool_common {

const std::array<float, 256>& srgb_byte_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
    return t;
  }();
  return table;
}

namespace {
std::uint8_t encode_byte_directly(float u) {
  return round_byte(linear_to_srgb(u) * 255.0f);
}
}  // namespace

SrgbByteEncoder::SrgbByteEncoder() {
  // Positive floats order like their bit patterns; the byte never falls as u grows, so each
  // step is found by halving the range of bit patterns between 0 and 1.
  const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
  for (int b = 1; b <= 255; ++b) {
    std::uint32_t lo = 0;
    std::uint32_t hi = one;  // byte(1) = 255 >= b
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (encode_byte_directly(std::bit_cast<float>(mid)) >= b) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    step_[static_cast<std::size_t>(b)] = std::bit_cast<float>(lo);
  }
  step_[256] = std::bit_cast<float>(0x7f800000u);  // infinity
  for (std::uint32_t slice = 0; slice < start_.size(); ++slice) {
    start_[slice] =
        encode_byte_directly(std::bit_cast<float>((slice + (kFirstExponent << 7)) << 16));
  }
}

const SrgbByteEncoder& srgb_byte_encoder() {
  static const SrgbByteEncoder encoder;
  return encoder;
}

namespace {
float lab_f(float u) {
  return u > 0.008856452f ? std::cbrt(u) : u / 0.12841856f + 0.13793103f;
}
}  // namespace

namespace {
Lab lab_from_linear(float r, float g, float b) {
  const float x = 0.4124564f * r + 0.3575761f * g + 0.1804375f * b;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = 0.0193339f * r + 0.119192f * g + 0.9503041f * b;
  const float fy = lab_f(y);
  return Lab{116.0f * fy - 16.0f, 500.0f * (lab_f(x / 0.95047f) - fy),
             200.0f * (fy - lab_f(z / 1.08883f))};
}
}  // namespace

Lab lab_from_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto& lin = srgb_byte_to_linear_table();
  return lab_from_linear(lin[r], lin[g], lin[b]);
}

Lab lab_from_encoded(float r, float g, float b) {
  return lab_from_linear(srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b));
}

std::array<std::uint8_t, 3> bytes_from_lab(Lab lab) {
  float lin[3];
  linear_from_lab_fast(lab, lin);
  std::array<std::uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = round_byte(linear_to_srgb(lin[c]) * 255.0f);
  return out;
}

}  // namespace zavren::tool_common
