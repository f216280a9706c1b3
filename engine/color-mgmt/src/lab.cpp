/*
 * Converts single colours between encoded sRGB and Lab and sums up an RGBA image as a mean and
 * spread per Lab channel. The forward path decodes the sRGB curve, applies a matrix to XYZ,
 * divides by white and takes the cube-root curve; the way back undoes those steps in reverse
 * order. The statistics run the forward path over evenly spaced pixels and ignore alpha.
 */
#include "zavren/color_mgmt/lab.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zavren::color_mgmt {

namespace {
constexpr float kWhiteX = 0.95047f;
constexpr float kWhiteZ = 1.08883f;
constexpr float kLabEpsilon = 0.008856f;
constexpr float kLabOffset = 0.13793103f;  // 16 / 116

float lab_f(float t) {
  return t > kLabEpsilon ? std::cbrt(t) : 7.787f * t + kLabOffset;
}

// The cube of t is compared with the epsilon of lab_f, so both directions change branch at the
// same point: lab_f(0.008856) is about 0.2069, whose cube is 0.008856 again.
float lab_f_inverse(float t) {
  const float t3 = t * t * t;
  return t3 > kLabEpsilon ? t3 : (t - kLabOffset) / 7.787f;
}
}  // namespace

float srgb_decode(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float srgb_encode(float c) {
  // Lab colours outside the sRGB gamut give linear values below 0 or above 1, which are cut off
  // here channel by channel.
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

Lab srgb_to_lab(Rgb rgb) {
  const float r = srgb_decode(rgb[0]);
  const float g = srgb_decode(rgb[1]);
  const float b = srgb_decode(rgb[2]);
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / kWhiteX;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) / kWhiteZ;
  const float fx = lab_f(std::max(x, 0.0f));
  const float fy = lab_f(std::max(y, 0.0f));
  const float fz = lab_f(std::max(z, 0.0f));
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

Rgb lab_to_srgb(Lab lab) {
  const float fy = (lab[0] + 16.0f) / 116.0f;
  const float fx = fy + lab[1] / 500.0f;
  const float fz = fy - lab[2] / 200.0f;
  const float x = lab_f_inverse(fx) * kWhiteX;
  const float y = lab_f_inverse(fy);
  const float z = lab_f_inverse(fz) * kWhiteZ;
  const float r = 3.2404542f * x - 1.5371385f * y - 0.4985314f * z;
  const float g = -0.969266f * x + 1.8760108f * y + 0.041556f * z;
  const float b = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;
  return {srgb_encode(r), srgb_encode(g), srgb_encode(b)};
}

LabStats compute_lab_stats(const contracts::ImageRgba8& image) {
  const std::uint64_t n = std::uint64_t{image.width()} * image.height();
  if (n == 0 || image.data().size() < n * 4) return LabStats{};
  // Limits the work on large images: 1,000,000 pixels give step 15 and 66,667 samples, the last at
  // pixel 999,990.
  const std::uint64_t step = std::max<std::uint64_t>(n / 65536, 1);
  const std::uint64_t samples = (n + step - 1) / step;
  const std::uint8_t* px = image.data().data();
  double sum[3] = {0, 0, 0};
  double sq[3] = {0, 0, 0};
  for (std::uint64_t k = 0; k < samples; ++k) {
    const std::uint8_t* p = px + k * step * 4;
    const Lab lab = srgb_to_lab({p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f});
    for (int c = 0; c < 3; ++c) {
      sum[c] += lab[c];
      sq[c] += double{lab[c]} * lab[c];
    }
  }
  LabStats stats;
  for (int c = 0; c < 3; ++c) {
    const double mean = sum[c] / static_cast<double>(samples);
    const double variance = sq[c] / static_cast<double>(samples) - mean * mean;
    // The floor of 0.25 makes a flat image report a deviation of 0.5 and keeps a variance rounded
    // below zero out of the square root.
    const double deviation = std::clamp(std::sqrt(std::max(variance, 0.25)), 0.5, 100.0);
    stats.mean[c] = static_cast<float>(mean);
    stats.std[c] = static_cast<float>(deviation);
  }
  return stats;
}

}  // namespace zavren::color_mgmt
