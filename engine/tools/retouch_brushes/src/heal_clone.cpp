#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "zavren/retouch_brushes/retouch_brushes.hpp"
#include "zavren/tool_common/packed_view.hpp"

namespace zavren::retouch_brushes {

using contracts::HealCloneState;
using contracts::HealMode;
using contracts::HealSpot;
using contracts::ImageRgba8;

namespace {

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

// Reads pixels at computed positions: rounded half away from zero, clamped into the image.
struct Sampler {
  contracts::ConstRgba8View img;

  const std::uint8_t* at(float x, float y) const {
    const std::int64_t cx =
        std::clamp<std::int64_t>(tool_common::round_int(x), 0, std::int64_t{img.width()} - 1);
    const std::int64_t cy =
        std::clamp<std::int64_t>(tool_common::round_int(y), 0, std::int64_t{img.height()} - 1);
    return img.at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy)).data();
  }
  std::array<float, 3> rgb(float x, float y) const {
    const std::uint8_t* p = at(x, y);
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
  }
};

float sq_dist(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float d0 = a[0] - b[0];
  const float d1 = a[1] - b[1];
  const float d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

std::array<float, 2> search_source(const Sampler& img, float tx, float ty, float r) {
  std::array<std::array<float, 3>, 12> ring{};
  std::array<float, 3> mean{};
  const float ring_r = std::max(1.18f * r, 3.0f);
  for (int i = 0; i < 12; ++i) {
    const float ang = static_cast<float>(i) * kTau / 12.0f;
    ring[i] = img.rgb(tx + ring_r * std::cos(ang), ty + ring_r * std::sin(ang));
    for (int c = 0; c < 3; ++c) mean[c] += ring[i][c];
  }
  for (float& m : mean) m /= 12.0f;

  const float w = static_cast<float>(img.img.width());
  const float h = static_cast<float>(img.img.height());
  bool found = false;
  float best = 0.0f;
  std::array<float, 2> source{tx + 2.2f * r, ty};
  for (const float factor : {1.95f, 2.65f, 3.4f}) {
    const float radius = std::max(factor * r, 6.0f);
    for (int v = 0; v < 16; ++v) {
      const float ang = static_cast<float>(v) * kTau / 16.0f;
      const float cx = tx + radius * std::cos(ang);
      const float cy = ty + radius * std::sin(ang);
      if (!(cx >= r + 2.0f && cx <= w - r - 3.0f && cy >= r + 2.0f && cy <= h - r - 3.0f)) {
        continue;
      }
      float score = 8.0f * sq_dist(img.rgb(cx, cy), mean);
      for (int j = 0; j < 12; ++j) {
        const float ang_j = static_cast<float>(j) * kTau / 12.0f;
        score += sq_dist(
            img.rgb(cx + 0.65f * r * std::cos(ang_j), cy + 0.65f * r * std::sin(ang_j)), ring[j]);
      }
      if (!found || score < best) {
        found = true;
        best = score;
        source = {cx, cy};
      }
    }
  }
  // Keep the source one radius inside the image. When the image is too small for that range
  // the lower bound gives way to the upper one (never an inverted clamp).
  const float hx = std::max((w - 1.0f) - r, 0.0f);
  const float hy = std::max((h - 1.0f) - r, 0.0f);
  source[0] = std::clamp(source[0], std::min(r, hx), hx);
  source[1] = std::clamp(source[1], std::min(r, hy), hy);
  return source;
}

}  // namespace

tool_common::ImageResult apply_heal_clone(const ImageRgba8& image, const HealCloneState& settings) {
  const HealCloneState c = settings.sanitized();
  if (!c.enabled || c.spots.empty() || image.empty()) return tool_common::copy_image(image);
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const float S = std::min(W, H);

  std::vector<std::uint8_t> work = image.data();
  // Each spot reads the image as the spots before it left it. Its new pixels go to `patch` (its
  // own box only) and are written back after the spot, so no spot copies the whole image.
  std::vector<std::uint8_t> patch;
  const contracts::Rgba8View all =
      tool_common::packed_view(std::span<std::uint8_t>(work), width, height, 4);
  const Sampler snap{all};
  for (const HealSpot& spot : c.spots) {
    const float tx = spot.target_x * (W - 1.0f);
    const float ty = spot.target_y * (H - 1.0f);
    const float r = std::max(spot.radius * S, 3.0f);
    const float o = spot.opacity / 100.0f;
    std::array<float, 2> src{};
    if (spot.has_source()) {
      src = {*spot.source_x * (W - 1.0f), *spot.source_y * (H - 1.0f)};
    } else {
      src = search_source(snap, tx, ty, r);
    }
    const float sx = src[0];
    const float sy = src[1];

    std::array<float, 3> offset{};
    if (spot.mode == HealMode::Heal) {
      std::array<float, 3> tsum{};
      std::array<float, 3> ssum{};
      for (int i = 0; i < 24; ++i) {
        const float ang = static_cast<float>(i) * kTau / 24.0f;
        const float ox = 1.08f * r * std::cos(ang);
        const float oy = 1.08f * r * std::sin(ang);
        const auto t = snap.rgb(tx + ox, ty + oy);
        const auto s = snap.rgb(sx + ox, sy + oy);
        for (int ch = 0; ch < 3; ++ch) {
          tsum[ch] += t[ch];
          ssum[ch] += s[ch];
        }
      }
      for (int ch = 0; ch < 3; ++ch) offset[ch] = tsum[ch] / 24.0f - ssum[ch] / 24.0f;
    }

    const auto reach = static_cast<std::int64_t>(std::ceil(r));
    const float r_in = (1.0f - std::min(std::max(spot.feather, 0.0f), 0.95f)) * r;
    const float fade = std::max(r - r_in, 0.00001f);
    const std::int64_t x0 =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(tx)) - reach, 0);
    const std::int64_t x1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(tx)) + reach, width - 1);
    const std::int64_t y0 =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(ty)) - reach, 0);
    const std::int64_t y1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(ty)) + reach, height - 1);
    if (x0 > x1 || y0 > y1) continue;
    const contracts::Roi box{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                             static_cast<std::uint32_t>(x1 - x0 + 1),
                             static_cast<std::uint32_t>(y1 - y0 + 1)};
    const contracts::Rgba8View target = all.region(box);
    patch.resize(std::size_t{box.width} * box.height * 4);
    const contracts::Rgba8View staged =
        tool_common::packed_view(std::span<std::uint8_t>(patch), box.width, box.height, 4);
    tool_common::copy_pixels<std::uint8_t>(target, staged);
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t x = x0; x <= x1; ++x) {
        const float fx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        const float d = std::sqrt((fx - tx) * (fx - tx) + (fy - ty) * (fy - ty));
        if (d >= r) continue;
        const float weight =
            d <= r_in ? o : (1.0f - tool_common::smooth_unit((d - r_in) / fade)) * o;
        const std::uint8_t* sp = snap.at(fx - tx + sx, fy - ty + sy);
        const auto bx = static_cast<std::uint32_t>(x - x0);
        const auto by = static_cast<std::uint32_t>(y - y0);
        const std::uint8_t* dst = target.at(bx, by).data();
        std::uint8_t* out = staged.at(bx, by).data();
        for (int ch = 0; ch < 3; ++ch) {
          const float nv = std::clamp(sp[ch] / 255.0f + offset[ch], 0.0f, 1.0f);
          const float dv = dst[ch] / 255.0f;
          out[ch] = tool_common::round_byte((dv + (nv - dv) * weight) * 255.0f);
        }
      }
    }
    tool_common::copy_pixels<std::uint8_t>(staged, target);
  }
  return tool_common::finish_image(width, height, std::move(work));
}

}  // namespace zavren::retouch_brushes
