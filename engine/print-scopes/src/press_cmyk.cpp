/*
 * Converts one RGB colour to press inks by formula, driven by a table row for the chosen press.
 * Lightness sets black first, the other three inks fill what black leaves, and the sum is then
 * held to the press limit. The gamut flag compares the RGB values with fixed and per-press
 * thresholds and ignores the inks.
 */
#include "zavren/print_scopes/press_cmyk.hpp"

#include <algorithm>
#include <cmath>

namespace zavren::print_scopes {

namespace {

// Row order must follow the enum's numeric values, and column order the struct's fields.
constexpr PressProfileConstants kProfiles[] = {
    {0.84f, 0.78f, 3.0f, 0.035f, 0.95f, 0.965f, 0.97f},
    {0.78f, 0.75f, 2.8f, 0.055f, 0.925f, 0.945f, 0.95f},
    {0.68f, 0.68f, 2.6f, 0.085f, 0.88f, 0.92f, 0.94f},
};

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

std::uint8_t ink_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
}

}  // namespace

const PressProfileConstants& press_profile_constants(CmykPressProfile profile) {
  return kProfiles[static_cast<std::size_t>(profile)];
}

PressCmykPixel convert_rgb_to_press_cmyk(std::array<float, 3> rgb, CmykPressProfile profile) {
  const PressProfileConstants& p = press_profile_constants(profile);
  // A NaN channel counts as 0 (std::clamp would keep it).
  const float r = rgb[0] > 0.0f ? clamp01(rgb[0]) : 0.0f;
  const float g = rgb[1] > 0.0f ? clamp01(rgb[1]) : 0.0f;
  const float b = rgb[2] > 0.0f ? clamp01(rgb[2]) : 0.0f;

  const float v = std::max({r, g, b});
  const float s = v > 0.0001f ? (v - std::min({r, g, b})) / v : 0.0f;
  const bool out = v > 0.72f && s > p.gamut_saturation_threshold &&
                   (g > 0.75f || b > 0.78f || (r > 0.88f && b > 0.68f));

  const float k = clamp01((1.0f - v) * p.black_generation);
  const float d = std::max(1.0f - k, 0.0001f);
  float c = clamp01((1.0f - r - k) / d);
  float m = clamp01((1.0f - g - k) / d);
  float y = clamp01((1.0f - b - k) / d);
  float total = c + m + y + k;
  if (total > p.total_ink_limit) {
    // Black is kept and only the coloured inks shrink: RGB black at K 0.78 starts at 3.78 in
    // total, so f = (3.0 - 0.78) / 3 = 0.74.
    const float f = std::max(p.total_ink_limit - k, 0.0f) / std::max(c + m + y, 0.0001f);
    c = clamp01(c * f);
    m = clamp01(m * f);
    y = clamp01(y * f);
    total = c + m + y + k;
  }
  return PressCmykPixel{out, ink_byte(c), ink_byte(m), ink_byte(y), ink_byte(k), total * 100.0f};
}

}  // namespace zavren::print_scopes
