/*
 * Moves parts of a picture by pins, each pulling the content at its anchor to its target. A result
 * pixel averages the shifts of the pins, weighted by closeness to their targets, and reads the
 * source at its own place plus that average. Pins that stay put take part as well, which is how
 * they hold their surroundings. The bilinear sampler defined here also serves the upright
 * correction, so both tools share one fill colour and give opaque results.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zavren/geometry_warp/geometry_warp.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::geometry_warp {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

// In shares of the photo's sides, as pin positions are; a shorter move counts as none.
constexpr float kMovedDistance = 0.0001f;
constexpr float kCoreShare = 0.15f;
constexpr float kGaussShare = 0.75f;
constexpr float kSmallestWeightSum = 0.000001f;

bool any_pin_moved(const PuppetWarp& warp) {
  return std::any_of(warp.pins.begin(), warp.pins.end(), [](const PuppetPin& p) {
    return std::hypot(p.target[0] - p.anchor[0], p.target[1] - p.anchor[1]) > kMovedDistance;
  });
}

// A pin with its reach clamped and the power of its core taken once.
struct PreparedPin {
  float tx, ty;  // target
  // Points from target back to anchor because the warp looks up where a result pixel came from.
  float mx, my;  // anchor − target
  float two_r2;  // 2 r²
  float core;    // (0.15 r)^s
};

// Expects the clamped stiffness that the pixel loop uses too, as the core and the distance power
// are added together there.
std::vector<PreparedPin> prepare_pins(const PuppetWarp& warp, float s) {
  std::vector<PreparedPin> out;
  out.reserve(warp.pins.size());
  for (const PuppetPin& p : warp.pins) {
    // A NaN radius also ends up as 0.05, since std::max keeps its first argument when the
    // comparison fails.
    const float r = std::min(0.6f, std::max(0.05f, p.radius));
    out.push_back({p.target[0], p.target[1], p.anchor[0] - p.target[0], p.anchor[1] - p.target[1],
                   2.0f * r * r, std::pow(kCoreShare * r, s)});
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 4> sample_bilinear_rgb(const std::uint8_t* pixels, std::uint32_t width,
                                                std::uint32_t height, float x, float y) {
  const float last_x = static_cast<float>(width) - 1.0f;
  const float last_y = static_cast<float>(height) - 1.0f;
  // Written with negations so that NaN is turned away too, before the casts below. An empty
  // picture stops here as well, as its last column is −1, so width - 1 cannot wrap.
  if (!(x >= 0.0f) || !(y >= 0.0f) || x > last_x || y > last_y) return {8, 8, 8, 255};
  const std::uint32_t x0 = std::min(static_cast<std::uint32_t>(x), width - 1);
  const std::uint32_t y0 = std::min(static_cast<std::uint32_t>(y), height - 1);
  // On the last column both neighbours are the same pixel, so nothing is read past the row.
  const std::uint32_t x1 = std::min(x0 + 1, width - 1);
  const std::uint32_t y1 = std::min(y0 + 1, height - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::uint8_t* p00 = pixels + y0 * stride + x0 * 4;
  const std::uint8_t* p10 = pixels + y0 * stride + x1 * 4;
  const std::uint8_t* p01 = pixels + y1 * stride + x0 * 4;
  const std::uint8_t* p11 = pixels + y1 * stride + x1 * 4;
  std::array<std::uint8_t, 4> out{0, 0, 0, 255};
  for (int c = 0; c < 3; ++c) {
    const float top = static_cast<float>(p00[c]) * (1.0f - fx) + static_cast<float>(p10[c]) * fx;
    const float bottom = static_cast<float>(p01[c]) * (1.0f - fx) + static_cast<float>(p11[c]) * fx;
    const float v = std::clamp(top * (1.0f - fy) + bottom * fy, 0.0f, 255.0f);
    // Rounds to nearest: 10 and 20 blended at a quarter give 12.5, stored as 13.
    out[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::round(v));
  }
  return out;
}

Result<ImageRgba8, EngineError> apply_puppet_warp(const ImageRgba8& image, const PuppetWarp& warp) {
  // The work grows with pins times pixels, so the cap is checked first; too many pins are refused
  // even if none moved.
  if (warp.pins.size() > kMaxPuppetPins) {
    return Err(EngineError::InvalidParameter("Puppet warp takes at most " +
                                             std::to_string(kMaxPuppetPins) + " pins (" +
                                             std::to_string(warp.pins.size()) + " given)"));
  }
  // Returning the input keeps its alpha, which the sampler would replace by 255.
  if (!any_pin_moved(warp)) return image;
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const float fw = static_cast<float>(std::max<std::uint32_t>(w, 2) - 1);
  const float fh = static_cast<float>(std::max<std::uint32_t>(h, 2) - 1);
  const float s = std::min(4.0f, std::max(1.2f, warp.stiffness));
  const std::vector<PreparedPin> pins = prepare_pins(warp, s);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  const std::uint8_t* src = image.data().data();
  support::parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * w * 4;
          const float v = static_cast<float>(y) / fh;
          for (std::uint32_t x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / fw;
            float sum = 0.0f, dx = 0.0f, dy = 0.0f;
            for (const PreparedPin& p : pins) {
              const float ex = u - p.tx;
              const float ey = v - p.ty;
              const float d2 = ex * ex + ey * ey;
              const float d = std::sqrt(d2);
              // A quarter of the weight ignores the radius, so distant pins still have a say. For
              // radius 0.2 and stiffness 2 the core is 0.0009: the weight is about 1111 on the
              // target and about 1.1 half a picture away.
              const float weight = (1.0f - kGaussShare + kGaussShare * std::exp(-d2 / p.two_r2)) /
                                   (std::pow(d, s) + p.core);
              sum += weight;
              dx += weight * p.mx;
              dy += weight * p.my;
            }
            // Keeps the division finite when targets lie so far off that the weights nearly
            // vanish.
            sum = std::max(sum, kSmallestWeightSum);
            // Dividing by the sum makes a true average: a single pin shifts the whole picture by
            // its full move, wherever the pixel lies.
            const auto px =
                sample_bilinear_rgb(src, w, h, (u + dx / sum) * fw, (v + dy / sum) * fh);
            std::copy(px.begin(), px.end(), row + static_cast<std::size_t>(x) * 4);
          }
        }
      },
      1);
  return ImageRgba8::from_raw(w, h, std::move(out));
}

}  // namespace zavren::geometry_warp
