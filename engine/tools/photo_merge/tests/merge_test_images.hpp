// Pictures the merge tests share: a seeded texture of blocks, a crop, a whole-pixel move, the
// fixture photos and a sharpness measure.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::photo_merge::testing {

using contracts::ImageRgba8;
using tool_common::testing::make_image;

// Blocks of `block` pixels in seeded colours, so that any whole-pixel move shows.
inline ImageRgba8 block_texture(std::uint32_t w, std::uint32_t h, std::uint32_t block = 7,
                                std::uint32_t seed = 3) {
  return make_image(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    std::uint32_t s = (x / block) * 73856093u ^ (y / block) * 19349663u ^ seed * 83492791u;
    s = s * 1664525u + 1013904223u;
    for (int c = 0; c < 3; ++c) {
      p[c] = static_cast<std::uint8_t>(20 + (s >> (8 + 5 * c)) % 216);
    }
  });
}

inline ImageRgba8 crop(const ImageRgba8& src, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                       std::uint32_t h) {
  return make_image(w, h, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    const std::uint8_t* s = src.data().data() + (std::size_t{y + y0} * src.width() + x + x0) * 4;
    for (int c = 0; c < 4; ++c) p[c] = s[c];
  });
}

// The picture's content moved by (dx, dy); uncovered pixels repeat the nearest edge.
inline ImageRgba8 moved(const ImageRgba8& src, int dx, int dy) {
  const int w = static_cast<int>(src.width());
  const int h = static_cast<int>(src.height());
  return make_image(
      src.width(), src.height(), [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const int sx = std::clamp(static_cast<int>(x) - dx, 0, w - 1);
        const int sy = std::clamp(static_cast<int>(y) - dy, 0, h - 1);
        const std::uint8_t* s = src.data().data() + (std::size_t(sy) * src.width() + sx) * 4;
        for (int c = 0; c < 4; ++c) p[c] = s[c];
      });
}

// A photo of the shared fixtures, scaled to `width` (aspect kept).
inline ImageRgba8 fixture_photo(const std::string& name, std::uint32_t width) {
  const std::filesystem::path path = std::filesystem::path(ZAVREN_FIXTURES_DIR) / "photos" / name;
  auto decoded = raw_io::decode_image_file(path);
  EXPECT_TRUE(decoded.has_value()) << path;
  if (!decoded) return {};
  const ImageRgba8& img = decoded->image;
  const auto height =
      static_cast<std::uint32_t>(std::lround(double(img.height()) * width / double(img.width())));
  return raw_io::resize_lanczos3(img, width, height);
}

// The mean Laplacian magnitude of the grey values inside rows [y0, y1) (columns 1..w−2).
inline double band_sharpness(const ImageRgba8& img, std::uint32_t y0, std::uint32_t y1) {
  const std::uint32_t w = img.width();
  auto grey = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.data().data() + (std::size_t{y} * w + x) * 4;
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  };
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t y = std::max(y0, 1u); y + 1 < std::min(y1, img.height()); ++y) {
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      sum += std::abs(4 * grey(x, y) - grey(x - 1, y) - grey(x + 1, y) - grey(x, y - 1) -
                      grey(x, y + 1));
      ++n;
    }
  }
  return n ? sum / double(n) : 0.0;
}

inline const std::uint8_t* px(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  return img.data().data() + (std::size_t{y} * img.width() + x) * 4;
}

}  // namespace zavren::photo_merge::testing
