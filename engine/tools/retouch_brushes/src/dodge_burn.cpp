#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "zavren/retouch_brushes/retouch_brushes.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::retouch_brushes {

using contracts::DodgeBurnMode;
using contracts::DodgeBurnState;
using contracts::DodgeBurnStroke;
using contracts::ImageRgba8;
using tool_common::smooth_unit;

namespace {

struct Bounds {
  std::int64_t x0, y0, x1, y1;  // inclusive
};

// Paints one stroke's footprint (maximum over its samples) into `foot` within `box`.
void paint_footprint(const DodgeBurnStroke& s, float W, float H, float S, std::uint32_t width,
                     std::uint32_t height, std::vector<float>& foot, Bounds& box) {
  const float r = std::max(s.radius * S, 2.0f);
  const auto reach = static_cast<std::int64_t>(std::ceil(r));
  const float r_in = (1.0f - std::min(std::max(s.feather, 0.0f), 0.98f)) * r;
  const float fade = std::max(r - r_in, 0.00001f);
  const float spacing = std::max(0.35f * r, 1.5f);
  box = Bounds{std::int64_t{width}, std::int64_t{height}, -1, -1};

  // The footprint is a maximum, so a stamp where the one before it lay changes nothing: a path
  // that repeats one point (a pen held still) costs one stamp instead of two per point.
  float last_x = std::numeric_limits<float>::quiet_NaN();
  float last_y = last_x;
  auto stamp = [&](float sx, float sy) {
    if (sx == last_x && sy == last_y) return;
    last_x = sx;
    last_y = sy;
    const std::int64_t cx0 =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(sx)) - reach, 0);
    const std::int64_t cx1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(sx)) + reach, width - 1);
    const std::int64_t cy0 =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(sy)) - reach, 0);
    const std::int64_t cy1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(sy)) + reach, height - 1);
    if (cx0 > cx1 || cy0 > cy1) return;
    box.x0 = std::min(box.x0, cx0);
    box.y0 = std::min(box.y0, cy0);
    box.x1 = std::max(box.x1, cx1);
    box.y1 = std::max(box.y1, cy1);
    for (std::int64_t y = cy0; y <= cy1; ++y) {
      const float dy = static_cast<float>(y) - sy;
      float* row = foot.data() + static_cast<std::size_t>(y) * width;
      for (std::int64_t x = cx0; x <= cx1; ++x) {
        const float dx = static_cast<float>(x) - sx;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d >= r) continue;
        const float wgt = d <= r_in ? 1.0f : 1.0f - smooth_unit((d - r_in) / fade);
        if (wgt > row[x]) row[x] = wgt;
      }
    }
  };

  const auto& pts = s.points;
  auto px = [&](const std::array<float, 2>& p) {
    return std::array<float, 2>{p[0] * (W - 1.0f), p[1] * (H - 1.0f)};
  };
  if (pts.size() == 1) {
    const auto p = px(pts[0]);
    stamp(p[0], p[1]);
    return;
  }
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const auto p0 = px(pts[i]);
    const auto p1 = px(pts[i + 1]);
    const float dx = p1[0] - p0[0];
    const float dy = p1[1] - p0[1];
    const float len = std::sqrt(dx * dx + dy * dy);
    const int n = std::max(static_cast<int>(std::ceil(len / spacing)), 1);
    for (int j = 0; j <= n; ++j) {
      const float t = static_cast<float>(j) / static_cast<float>(n);
      stamp(p0[0] + dx * t, p0[1] + dy * t);
    }
  }
}

}  // namespace

tool_common::ImageResult apply_dodge_burn(const ImageRgba8& image, const DodgeBurnState& settings) {
  const DodgeBurnState c = settings.sanitized();
  if (!c.enabled || !(c.global_opacity > 0.5f) || c.strokes.empty() || image.empty()) {
    return tool_common::copy_image(image);
  }
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  const std::size_t n = std::size_t{width} * height;
  const float W = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float H = static_cast<float>(std::max<std::uint32_t>(height, 1));
  const float S = std::min(W, H);
  const float g = c.global_opacity / 100.0f;

  std::vector<float> maps[3];  // shadows, midtones, highlights
  for (auto& m : maps) m.assign(n, 0.0f);
  std::vector<float> foot = tool_common::large_buffer<float>(n, 0.0f);
  for (const DodgeBurnStroke& s : c.strokes) {
    if (s.points.empty()) continue;
    Bounds box{};
    paint_footprint(s, W, H, S, width, height, foot, box);
    if (box.x1 < box.x0) continue;
    float amount = (s.flow / 100.0f) * 1.15f * g;
    if (s.mode == DodgeBurnMode::Burn) amount = -amount;
    std::vector<float>& map = maps[static_cast<int>(s.range)];
    for (std::int64_t y = box.y0; y <= box.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      for (std::int64_t x = box.x0; x <= box.x1; ++x) {
        float& f = foot[row + static_cast<std::size_t>(x)];
        if (f > 0.0001f) {
          float& m = map[row + static_cast<std::size_t>(x)];
          m = std::clamp(m + f * amount, -2.4f, 2.4f);
        }
        f = 0.0f;
      }
    }
  }

  std::vector<std::uint8_t> out = image.data();
  const auto& lin = tool_common::srgb_byte_to_linear_table();
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      const float ss = maps[0][i];
      const float sm = maps[1][i];
      const float sh = maps[2][i];
      if (std::fabs(ss) < 0.0001f && std::fabs(sm) < 0.0001f && std::fabs(sh) < 0.0001f) continue;
      std::uint8_t* p = out.data() + i * 4;
      const float y =
          0.2126f * (p[0] / 255.0f) + 0.7152f * (p[1] / 255.0f) + 0.0722f * (p[2] / 255.0f);
      const float ws = 1.0f - smooth_unit((y - 0.1f) / 0.48f);
      const float mid = 2.0f * std::fabs(y - 0.5f);
      const float wm = std::clamp(1.0f - 0.72f * mid * mid, 0.15f, 1.0f);
      const float wh = smooth_unit((y - 0.42f) / 0.48f);
      const float e = ws * ss + wm * sm + wh * sh;
      if (!(std::fabs(e) > 0.0001f)) continue;
      const float k = std::exp2(e);
      for (int ch = 0; ch < 3; ++ch) {
        const float v = std::clamp(lin[p[ch]] * k, 0.0f, 1.0f);
        p[ch] = tool_common::round_byte(tool_common::linear_to_srgb(v) * 255.0f);
      }
    }
  });
  return tool_common::finish_image(width, height, std::move(out));
}

}  // namespace zavren::retouch_brushes
