// Synthetic photos for the develop tests.
#pragma once

#include <cstdint>
#include <vector>

#include "zavren/contracts/image.hpp"

namespace zavren::preview_tone::testing {

// A photo-like image: smooth gradients, a few hard edges, deep shadows and clipped highlights,
// and an alpha ramp. The same size always gives the same bytes.
inline contracts::ImageRgba8 synthetic_photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t state = 12345u;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const std::uint32_t noise = (state >> 24) & 15u;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      const bool edge = ((x / 7) + (y / 5)) % 4 == 0;
      p[0] = static_cast<std::uint8_t>((x * 255 / (w > 1 ? w - 1 : 1) + noise) & 255);
      p[1] = static_cast<std::uint8_t>(edge ? 250 : (y * 255 / (h > 1 ? h - 1 : 1)));
      p[2] = static_cast<std::uint8_t>(((x + y) * 3 + noise) & 255);
      p[3] = static_cast<std::uint8_t>((x * 13 + y * 7) & 255);
    }
  }
  return contracts::ImageRgba8::from_raw(w, h, std::move(px)).value();
}

inline contracts::ImageRgba8 uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r,
                                     std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) px.insert(px.end(), {r, g, b, a});
  return contracts::ImageRgba8::from_raw(w, h, std::move(px)).value();
}

}  // namespace zavren::preview_tone::testing
