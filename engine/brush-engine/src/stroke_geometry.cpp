#include "stroke_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zavren/contracts/numeric.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::brush_engine::detail {

using contracts::ConstRgba8View;
using contracts::saturating_cast;

namespace {

// clamp(v, lo, hi) with NaN counted as `nan_as`.
float clamp_num(float v, float lo, float hi, float nan_as) {
  if (v != v) return nan_as;
  return std::clamp(v, lo, hi);
}

// Edge-aware weight: colours closer than about 0.3 in each channel keep most of the dab.
constexpr float kEdgeSpread = 0.0968f;

// The range of dab indices k (out of n) along P → Q whose position may reach the image widened
// by `margin` pixels: a superset computed in double precision, at most `cap` indices long.
struct IndexRange {
  std::uint64_t first = 1, last = 0;
};
IndexRange reaching_indices(float px, float py, float qx, float qy, std::uint64_t n,
                            std::uint32_t width, std::uint32_t height, double margin,
                            std::uint64_t cap) {
  double lo = 0.0, hi = 1.0;
  const auto slab = [&](double p, double d, double limit) {
    const double from = -margin, to = limit - 1.0 + margin;
    if (d == 0.0) {
      if (p < from || p > to) hi = -1.0;
      return;
    }
    double t1 = (from - p) / d, t2 = (to - p) / d;
    if (t1 > t2) std::swap(t1, t2);
    lo = std::max(lo, t1);
    hi = std::min(hi, t2);
  };
  slab(px, static_cast<double>(qx) - px, width);
  slab(py, static_cast<double>(qy) - py, height);
  if (!(lo <= hi)) return {};
  const double nd = static_cast<double>(n);
  const double first = std::max(std::floor(lo * nd) - 2.0, 0.0);
  const double last = std::min(std::ceil(hi * nd) + 2.0, nd);
  IndexRange range{saturating_cast<std::uint64_t>(first), saturating_cast<std::uint64_t>(last)};
  range.last = std::min(range.last, n);
  if (range.first <= range.last && range.last - range.first > cap) range.last = range.first + cap;
  return range;
}

}  // namespace

StrokeSettings stroke_settings(const UniversalBrushStroke& stroke, std::uint32_t width,
                               std::uint32_t height) {
  StrokeSettings s;
  const auto m = static_cast<float>(std::min(width, height));
  s.radius_px = std::max(clamp_num(stroke.radius, 0.004f, 0.35f, 0.004f) * m, 2.0f);
  s.hardness = clamp_num(stroke.hardness, 0.0f, 0.98f, 0.0f);
  s.opacity = clamp_num(stroke.opacity / 100.0f, 0.0f, 1.0f, 0.0f);
  s.flow = clamp_num(stroke.flow / 100.0f, 0.05f, 1.0f, 0.05f);
  s.s = clamp_num(stroke.strength / 100.0f, -1.0f, 1.0f, 0.0f);
  s.a = std::fabs(s.s);
  return s;
}

std::vector<Dab> stroke_dabs(const UniversalBrushStroke& stroke, const StrokeSettings& settings,
                             ConstRgba8View image) {
  const std::uint32_t w = image.width(), h = image.height();
  const float sx = static_cast<float>(w - 1), sy = static_cast<float>(h - 1);
  // Every dab's radius is at most the brush radius (pressure at most 1).
  const float reach = std::ceil(std::max(settings.radius_px, 1.8f)) + 2.0f;
  std::vector<Dab> dabs;

  const auto add = [&](float cx, float cy, float pressure) {
    // Far from the image (or not a number): the dab's box is empty.
    if (!(cx >= -reach && cx <= static_cast<float>(w) + reach && cy >= -reach &&
          cy <= static_cast<float>(h) + reach)) {
      return;
    }
    Dab d;
    d.cx = cx;
    d.cy = cy;
    d.pressure = pressure;
    d.r = std::max((0.55f * pressure + 0.45f) * settings.radius_px, 1.8f);
    const auto k = static_cast<std::int64_t>(std::ceil(d.r));
    const auto fx = static_cast<std::int64_t>(std::floor(cx));
    const auto cxu = static_cast<std::int64_t>(std::ceil(cx));
    const auto fy = static_cast<std::int64_t>(std::floor(cy));
    const auto cyu = static_cast<std::int64_t>(std::ceil(cy));
    const std::int64_t left = std::max<std::int64_t>(fx - k, 0);
    const std::int64_t right = std::min<std::int64_t>(cxu + k, std::int64_t{w} - 1);
    const std::int64_t top = std::max<std::int64_t>(fy - k, 0);
    const std::int64_t bottom = std::min<std::int64_t>(cyu + k, std::int64_t{h} - 1);
    if (left > right || top > bottom) return;
    d.left = static_cast<std::uint32_t>(left);
    d.right = static_cast<std::uint32_t>(right);
    d.top = static_cast<std::uint32_t>(top);
    d.bottom = static_cast<std::uint32_t>(bottom);
    d.inner = settings.hardness * d.r;
    d.falloff = std::max(d.r - d.inner, 0.00001f);
    if (stroke.auto_mask_edges) {
      const auto px = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(tool_common::round_int(cx), 0, std::int64_t{w} - 1));
      const auto py = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(tool_common::round_int(cy), 0, std::int64_t{h} - 1));
      const auto c = image.at(px, py);
      d.centre = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
    }
    dabs.push_back(d);
  };

  const auto point = [&](std::size_t i) {
    const auto& p = stroke.points[i];
    return std::array<float, 3>{p[0] * sx, p[1] * sy, clamp_num(p[2], 0.15f, 1.0f, 0.15f)};
  };
  if (stroke.points.size() == 1) {
    const auto p = point(0);
    add(p[0], p[1], p[2]);
    return dabs;
  }
  const float step = std::max(0.28f * settings.radius_px, 1.5f);
  // No more dabs per segment than cross the widened image at the dab spacing, with room to spare.
  const auto cap = static_cast<std::uint64_t>(
      (2.0 * (static_cast<double>(w) + h) + 8.0 * reach) / static_cast<double>(step) + 64.0);
  for (std::size_t i = 0; i + 1 < stroke.points.size(); ++i) {
    const auto p = point(i), q = point(i + 1);
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(q[0]) &&
          std::isfinite(q[1]))) {
      continue;  // every dab of the segment lies at infinity or is not a number
    }
    const float dx = q[0] - p[0], dy = q[1] - p[1];
    const float dist = std::sqrt(dx * dx + dy * dy);
    const std::uint64_t n =
        std::max<std::uint64_t>(saturating_cast<std::uint64_t>(std::ceil(dist / step)), 1);
    const IndexRange range = reaching_indices(p[0], p[1], q[0], q[1], n, w, h, reach, cap);
    for (std::uint64_t k = range.first; k <= range.last && range.first <= range.last; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(n);
      add(p[0] + dx * t, p[1] + dy * t, p[2] + (q[2] - p[2]) * t);
      if (k == std::numeric_limits<std::uint64_t>::max()) break;
    }
  }
  return dabs;
}

std::optional<StrokeRect> stroke_rect(const std::vector<Dab>& dabs) {
  if (dabs.empty()) return std::nullopt;
  StrokeRect r{dabs[0].left, dabs[0].top, dabs[0].right, dabs[0].bottom};
  for (const Dab& d : dabs) {
    r.x0 = std::min(r.x0, d.left);
    r.y0 = std::min(r.y0, d.top);
    r.x1 = std::max(r.x1, d.right);
    r.y1 = std::max(r.y1, d.bottom);
  }
  return r;
}

void cover_row(const std::vector<Dab>& dabs, const StrokeSettings& settings, bool edge_aware,
               ConstRgba8View image, std::uint32_t y, std::uint32_t from, std::uint32_t to,
               float* coverage) {
  for (const Dab& d : dabs) cover_dab_row(d, settings, edge_aware, image, y, from, to, coverage);
}

void cover_dab_row(const Dab& d, const StrokeSettings& settings, bool edge_aware,
                   ConstRgba8View image, std::uint32_t y, std::uint32_t from, std::uint32_t to,
                   float* coverage) {
  if (y < d.top || y > d.bottom) return;
  const std::span<const std::uint8_t> row = image.row(y);
  const float fy = static_cast<float>(y) - d.cy;
  if (!(std::fabs(fy) < d.r)) return;
  // Only the chord of the dab's circle on this row can be inside; one pixel of slack each side
  // keeps every pixel the exact test below would take.
  const float half = std::sqrt(d.r * d.r - fy * fy) + 1.0f;
  const std::uint32_t x_from =
      std::max({d.left, from, saturating_cast<std::uint32_t>(std::floor(d.cx - half))});
  const std::uint32_t x_to =
      std::min({d.right, to, saturating_cast<std::uint32_t>(std::ceil(d.cx + half))});
  for (std::uint32_t x = x_from; x <= x_to && x_from <= x_to; ++x) {
    const float fx = static_cast<float>(x) - d.cx;
    const float dist = std::sqrt(fx * fx + fy * fy);
    if (!(dist < d.r)) continue;
    float falloff = 1.0f;
    if (dist > d.inner) {
      const float u = std::clamp((dist - d.inner) / d.falloff, 0.0f, 1.0f);
      falloff = 1.0f - u * u * (3.0f - 2.0f * u);
    }
    float& c = coverage[x - from];
    // The edge weight is at most 1 and rounding is monotonic, so the weight without it bounds
    // the weight with it: a dab that cannot beat the pixel's coverage needs no edge weight.
    if (!(falloff * settings.opacity * settings.flow * d.pressure > c)) continue;
    float edge = 1.0f;
    if (edge_aware) {
      const std::uint8_t* p = row.data() + std::size_t{x} * 4;
      const float dr = p[0] / 255.0f - d.centre[0];
      const float dg = p[1] / 255.0f - d.centre[1];
      const float db = p[2] / 255.0f - d.centre[2];
      edge = std::exp(-(dr * dr + dg * dg + db * db) / kEdgeSpread);
    }
    // weight = F·E·o·f·p, left to right.
    const float weight = falloff * edge * settings.opacity * settings.flow * d.pressure;
    c = std::max(c, weight);
  }
}

}  // namespace zavren::brush_engine::detail
