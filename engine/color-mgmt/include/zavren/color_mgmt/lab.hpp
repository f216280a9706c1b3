// CIELAB conversion of sRGB-encoded colours and the CIELAB statistics of an 8-bit image. No
// colour-management library is involved: these are the fixed formulas shared by both develop
// paths (the statistics are the source side of colour match) and by the colour-match reference
// and style commands.
//
// Colours are three floats: sRGB-encoded R, G, B nominally in 0..1, or CIELAB L, a, b relative to
// the D65 white (0.95047, 1, 1.08883).
//
// Thread safety: pure functions without state; safe on any thread.
#pragma once

#include <array>

#include "zavren/contracts/image.hpp"

namespace zavren::color_mgmt {

using Rgb = std::array<float, 3>;
using Lab = std::array<float, 3>;

// Mean and deviation of L, a and b over an image. The deviations always lie in 0.5..100.
struct LabStats {
  Lab mean = {50.0f, 0.0f, 0.0f};
  Lab std = {20.0f, 10.0f, 10.0f};

  friend bool operator==(const LabStats&, const LabStats&) = default;
};

// sRGB transfer curve, one channel: encoded → linear.
float srgb_decode(float c);
// Linear → encoded; the value is clamped to 0..1 first.
float srgb_encode(float c);

// sRGB-encoded colour → CIELAB (negative XYZ components count as 0).
Lab srgb_to_lab(Rgb rgb);
// CIELAB → sRGB-encoded colour, each channel clamped to 0..1 before encoding.
Rgb lab_to_srgb(Lab lab);

// Statistics of up to 131,071 evenly spaced pixels (every pixel of images below 65,536 pixels);
// an image without pixels gives the defaults (50, 0, 0) / (20, 10, 10). Alpha is ignored.
LabStats compute_lab_stats(const contracts::ImageRgba8& image);

}  // namespace zavren::color_mgmt
