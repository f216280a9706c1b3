// Sanitizing of brush paths shared by the mask, dodge-and-burn and liquify strokes.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts::detail {

// The point with both coordinates in 0..1: infinities go to the bound, and a NaN coordinate
// takes the matching coordinate of `fallback`.
inline std::array<float, 2> clamp_unit_point(std::array<float, 2> p,
                                             std::array<float, 2> fallback) {
  return {clamp_or_default(p[0], 0.0f, 1.0f, fallback[0]),
          clamp_or_default(p[1], 0.0f, 1.0f, fallback[1])};
}

// The path with every coordinate clamped to 0..1, order kept. A point with a NaN coordinate has
// no position on the image and is left out; every other point is kept.
inline std::vector<std::array<float, 2>> sanitized_path(
    const std::vector<std::array<float, 2>>& points) {
  std::vector<std::array<float, 2>> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    if (std::isnan(p[0]) || std::isnan(p[1])) continue;
    out.push_back(clamp_unit_point(p, {0.0f, 0.0f}));
  }
  return out;
}

}  // namespace zavren::contracts::detail
