#include "zavren/scene_rescue_ai/super_res.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::scene_rescue_ai {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

constexpr std::uint32_t kMaxSide = 24000;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position: the first source index and the normalised weights of its taps.
struct Taps {
  std::vector<std::int64_t> first;
  std::vector<float> weights;  // kTaps per output position
  static constexpr int kTaps = 6;
};

Taps build_taps(std::uint32_t from, std::uint32_t to) {
  Taps t;
  t.first.resize(to);
  t.weights.resize(std::size_t{to} * Taps::kTaps);
  const double scale = static_cast<double>(to) / static_cast<double>(from);
  for (std::uint32_t o = 0; o < to; ++o) {
    const double centre = (static_cast<double>(o) + 0.5) / scale - 0.5;
    const auto first = static_cast<std::int64_t>(std::floor(centre)) - 2;
    t.first[o] = first;
    double sum = 0.0;
    double w[Taps::kTaps];
    for (int k = 0; k < Taps::kTaps; ++k) {
      w[k] = lanczos3(centre - static_cast<double>(first + k));
      sum += w[k];
    }
    for (int k = 0; k < Taps::kTaps; ++k) {
      t.weights[std::size_t{o} * Taps::kTaps + k] = static_cast<float>(w[k] / sum);
    }
  }
  return t;
}

}  // namespace

UpscaleSize super_res_target_size(std::uint32_t width, std::uint32_t height, std::uint8_t factor) {
  const std::uint64_t f = factor >= 4 ? 4 : 2;
  const std::uint64_t w = std::uint64_t{width} * f;
  const std::uint64_t h = std::uint64_t{height} * f;
  const std::uint64_t longer = std::max(w, h);
  if (longer <= kMaxSide) return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  // Capping each side on its own would stretch the photo: the longer side takes the cap and the
  // other follows in proportion (at least one pixel). An image already at the cap keeps its size.
  if (std::max(width, height) >= kMaxSide) return {width, height};
  const auto fit = [&](std::uint64_t side) {
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>((side * kMaxSide + longer / 2) / longer, 1));
  };
  return {fit(w), fit(h)};
}

std::vector<std::uint8_t> lanczos3_resize(const ImageRgba8& image, UpscaleSize to) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  if (w == 0 || h == 0 || to.width == 0 || to.height == 0) return {};
  const Taps tx = build_taps(w, to.width);
  const Taps ty = build_taps(h, to.height);
  const std::uint8_t* in = image.data().data();
  // Horizontal pass into floats (to.width × h), then the vertical pass into bytes.
  std::vector<float> mid(std::size_t{to.width} * h * 4);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = in + std::size_t{y} * w * 4;
      float* dst = mid.data() + std::size_t{y} * to.width * 4;
      for (std::uint32_t x = 0; x < to.width; ++x) {
        float acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < Taps::kTaps; ++k) {
          const std::int64_t sx = std::clamp<std::int64_t>(tx.first[x] + k, 0, w - 1);
          const float wt = tx.weights[std::size_t{x} * Taps::kTaps + k];
          for (int c = 0; c < 4; ++c) acc[c] += wt * row[sx * 4 + c];
        }
        std::copy(acc, acc + 4, dst + std::size_t{x} * 4);
      }
    }
  });
  std::vector<std::uint8_t> out(std::size_t{to.width} * to.height * 4);
  support::parallel_rows(to.height, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> acc(std::size_t{to.width} * 4);
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int k = 0; k < Taps::kTaps; ++k) {
        const std::int64_t sy = std::clamp<std::int64_t>(ty.first[y] + k, 0, h - 1);
        const float wt = ty.weights[std::size_t{y} * Taps::kTaps + k];
        const float* src = mid.data() + static_cast<std::size_t>(sy) * to.width * 4;
        for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wt * src[i];
      }
      std::uint8_t* dst = out.data() + std::size_t{y} * to.width * 4;
      for (std::size_t i = 0; i < acc.size(); ++i) dst[i] = tool_common::round_byte(acc[i]);
    }
  });
  return out;
}

tool_common::ImageResult super_res_upscale(ImageRgba8 image, std::uint8_t factor) {
  if (factor <= 1) return image;
  // An image value always holds exactly width × height × 4 bytes; one without pixels has none
  // to enlarge.
  if (image.empty() || image.width() == 0 || image.height() == 0) {
    return Err(EngineError::Export("Invalid RGBA buffer for super-res upscale"));
  }
  const UpscaleSize size = super_res_target_size(image.width(), image.height(), factor);
  if (size.width == image.width() && size.height == image.height()) return image;
  ImageRgba8 big =
      ZAVREN_TRY(ImageRgba8::from_raw(size.width, size.height, lanczos3_resize(image, size)));
  return rescue_night_and_deblur(big, 0.0f, factor >= 4 ? 42.0f : 28.0f);
}

}  // namespace zavren::scene_rescue_ai
