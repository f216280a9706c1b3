#include "zavren/manual_masks/manual_masks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::manual_masks {

using contracts::ImageRgba8;
using contracts::ManualMask;
using contracts::ManualMasksState;
using contracts::MaskBrushStroke;
using contracts::MaskKind;
using contracts::MaskLocalAdjustments;
using support::parallel_rows;
using tool_common::smooth_unit;

namespace {

struct Geometry {
  std::uint32_t width;
  std::uint32_t height;
  float W;
  float H;
};

template <class F>
void for_pixels(std::uint32_t w, std::uint32_t h, F&& fn) {
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) fn(x, y, std::size_t{y} * w + x);
    }
  });
}

const std::uint8_t* nearest(const ImageRgba8& img, float x, float y) {
  const auto cx = std::clamp<std::int64_t>(tool_common::round_int(x), 0, img.width() - 1);
  const auto cy = std::clamp<std::int64_t>(tool_common::round_int(y), 0, img.height() - 1);
  return img.data().data() + (static_cast<std::size_t>(cy) * img.width() + cx) * 4;
}

void paint_stroke(const ImageRgba8& snap, const Geometry& g, const MaskBrushStroke& s,
                  std::vector<float>& foot, std::vector<float>& cov) {
  const float rho = std::max(s.radius * std::min(g.W, g.H), 2.0f);
  const auto reach = static_cast<std::int64_t>(std::ceil(rho));
  const float rho_in = (1.0f - std::min(s.feather, 0.98f)) * rho;
  const float fade = std::max(rho - rho_in, 0.00001f);
  const float spacing = std::max(0.35f * rho, 1.5f);
  auto to_px = [&](const std::array<float, 2>& p) {
    return std::array<float, 2>{p[0] * (g.W - 1.0f), p[1] * (g.H - 1.0f)};
  };
  const auto first = to_px(s.points.front());
  const std::uint8_t* ref_px = nearest(snap, first[0], first[1]);
  const float ref[3] = {ref_px[0] / 255.0f, ref_px[1] / 255.0f, ref_px[2] / 255.0f};
  const bool edge = s.edge_aware && !s.erase;
  const std::uint8_t* px = snap.data().data();
  std::int64_t bx0 = g.width, by0 = g.height, bx1 = -1, by1 = -1;

  // The footprint is a maximum and a stamp's weights depend only on where it lies, so a stamp
  // where the one before it lay changes nothing: a path that repeats one point (a pen held
  // still) costs one stamp instead of two per point.
  float last_x = std::numeric_limits<float>::quiet_NaN();
  float last_y = last_x;
  auto stamp = [&](float sx, float sy) {
    if (sx == last_x && sy == last_y) return;
    last_x = sx;
    last_y = sy;
    const std::int64_t x0 =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(sx)) - reach, 0);
    const std::int64_t x1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(sx)) + reach, g.width - 1);
    const std::int64_t y0 =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(sy)) - reach, 0);
    const std::int64_t y1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(sy)) + reach, g.height - 1);
    if (x0 > x1 || y0 > y1) return;
    bx0 = std::min(bx0, x0);
    by0 = std::min(by0, y0);
    bx1 = std::max(bx1, x1);
    by1 = std::max(by1, y1);
    float target[3] = {0, 0, 0};
    if (edge) {
      const std::uint8_t* under = nearest(snap, sx, sy);
      for (int c = 0; c < 3; ++c) target[c] = (ref[c] + under[c] / 255.0f) * 0.5f;
    }
    for (std::int64_t y = y0; y <= y1; ++y) {
      const float dy = static_cast<float>(y) - sy;
      for (std::int64_t x = x0; x <= x1; ++x) {
        const float dx = static_cast<float>(x) - sx;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (!(d < rho)) continue;
        float wgt = d <= rho_in ? 1.0f : 1.0f - smooth_unit((d - rho_in) / fade);
        const std::size_t i = static_cast<std::size_t>(y) * g.width + static_cast<std::size_t>(x);
        if (edge) {
          const std::uint8_t* p = px + i * 4;
          float q2 = 0.0f;
          for (int c = 0; c < 3; ++c) {
            const float diff = p[c] / 255.0f - target[c];
            q2 += diff * diff;
          }
          wgt *= 0.12f + 0.88f * std::exp(-q2 / 0.032f);
        }
        if (wgt > foot[i]) foot[i] = wgt;
      }
    }
  };

  if (s.points.size() == 1) {
    stamp(first[0], first[1]);
  } else {
    for (std::size_t k = 0; k + 1 < s.points.size(); ++k) {
      const auto p0 = to_px(s.points[k]);
      const auto p1 = to_px(s.points[k + 1]);
      const float dx = p1[0] - p0[0];
      const float dy = p1[1] - p0[1];
      const int n =
          std::max(static_cast<int>(std::ceil(std::sqrt(dx * dx + dy * dy) / spacing)), 1);
      for (int j = 0; j <= n; ++j) {
        const float t = static_cast<float>(j) / static_cast<float>(n);
        stamp(p0[0] + dx * t, p0[1] + dy * t);
      }
    }
  }
  // Only the stamped box can hold footprint; merge it and clear it for the next stroke.
  for (std::int64_t y = by0; y <= by1; ++y) {
    for (std::int64_t x = bx0; x <= bx1; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * g.width + static_cast<std::size_t>(x);
      const float f = foot[i] * s.opacity;
      foot[i] = 0.0f;
      if (!(f > 0.0001f)) continue;
      float& v = cov[i];
      v = s.erase ? std::max(v - f, 0.0f) : std::min(v + f * (1.0f - v), 1.0f);
    }
  }
}

float luma(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

}  // namespace

std::vector<float> build_mask_coverage(const ImageRgba8& snap, const ManualMask& m) {
  const Geometry g{snap.width(), snap.height(),
                   static_cast<float>(std::max<std::uint32_t>(snap.width(), 1)),
                   static_cast<float>(std::max<std::uint32_t>(snap.height(), 1))};
  const std::size_t n = std::size_t{g.width} * g.height;
  std::vector<float> cov = tool_common::large_buffer<float>(n, 0.0f);
  if (n == 0) return cov;
  const float nx = std::max(g.W - 1.0f, 1.0f);
  const float ny = std::max(g.H - 1.0f, 1.0f);
  const std::uint8_t* px = snap.data().data();

  switch (m.kind) {
    case MaskKind::Brush: {
      std::vector<float> foot = tool_common::large_buffer<float>(n, 0.0f);
      for (const MaskBrushStroke& s : m.strokes) {
        if (!s.points.empty()) paint_stroke(snap, g, s, foot, cov);
      }
      break;
    }
    case MaskKind::LinearGradient: {
      const float dx = m.end[0] - m.start[0];
      const float dy = m.end[1] - m.start[1];
      const float l2 = std::max(dx * dx + dy * dy, 0.00001f);
      for_pixels(g.width, g.height, [&](std::uint32_t x, std::uint32_t y, std::size_t i) {
        const float t = ((x / nx - m.start[0]) * dx + (y / ny - m.start[1]) * dy) / l2;
        cov[i] = 1.0f - smooth_unit(t);
      });
      break;
    }
    case MaskKind::RadialGradient: {
      const float a = std::max(m.radius_x, 0.02f);
      const float b = std::max(m.radius_y, 0.02f);
      const float phi = std::max(m.feather / 100.0f, 0.02f);
      const float k = 1.0f - std::min(phi, 0.98f);
      const float span = std::max(1.0f - k, 0.00001f);
      for_pixels(g.width, g.height, [&](std::uint32_t x, std::uint32_t y, std::size_t i) {
        const float ex = (x / nx - m.center[0]) / a;
        const float ey = (y / ny - m.center[1]) / b;
        cov[i] = 1.0f - smooth_unit((std::sqrt(ex * ex + ey * ey) - k) / span);
      });
      break;
    }
    case MaskKind::ColorRange: {
      const tool_common::Lab t =
          tool_common::lab_from_encoded(m.target_rgb[0], m.target_rgb[1], m.target_rgb[2]);
      const float tol = std::clamp(m.color_tolerance, 2.0f, 100.0f) * 0.72f;
      const float soft = std::max((m.feather / 100.0f * 0.85f + 0.2f) * tol, 2.0f);
      const float d_in = std::max(tol - 0.45f * soft, 0.5f);
      const float d_out = tol + 0.55f * soft;
      const float span = std::max(d_out - d_in, 0.00001f);
      for_pixels(g.width, g.height, [&](std::uint32_t, std::uint32_t, std::size_t i) {
        const std::uint8_t* p = px + i * 4;
        const tool_common::Lab lab = tool_common::lab_from_bytes(p[0], p[1], p[2]);
        const float dl = 0.55f * (lab.l - t.l);
        const float da = lab.a - t.a;
        const float db = lab.b - t.b;
        cov[i] = 1.0f - smooth_unit((std::sqrt(dl * dl + da * da + db * db) - d_in) / span);
      });
      break;
    }
    case MaskKind::LuminanceRange: {
      const float sigma = std::max(m.feather / 100.0f * 0.28f + 0.015f, 0.01f);
      const float lo = std::max(m.luma_min - sigma, 0.0f);
      const float lo_span = std::max(m.luma_min + 0.25f * sigma - lo, 0.00001f);
      const float hi = std::max(m.luma_max - 0.25f * sigma, 0.0f);
      const float hi_span = std::max(std::min(m.luma_max + sigma, 1.0f) - hi, 0.00001f);
      for_pixels(g.width, g.height, [&](std::uint32_t, std::uint32_t, std::size_t i) {
        const std::uint8_t* p = px + i * 4;
        const float y = luma(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
        float c = 1.0f;
        if (m.luma_min > 0.001f) c *= smooth_unit((y - lo) / lo_span);
        if (m.luma_max < 0.999f) c *= 1.0f - smooth_unit((y - hi) / hi_span);
        cov[i] = std::clamp(c, 0.0f, 1.0f);
      });
      break;
    }
  }

  const float o = m.opacity / 100.0f;
  if (m.inverted || std::fabs(o - 1.0f) > 0.0001f) {
    for_pixels(g.width, g.height, [&](std::uint32_t, std::uint32_t, std::size_t i) {
      const float v = m.inverted ? 1.0f - cov[i] : cov[i];
      cov[i] = std::clamp(v * o, 0.0f, 1.0f);
    });
  }
  return cov;
}

namespace {

void apply_adjustments(const ImageRgba8& snap, const std::vector<float>& cov,
                       const MaskLocalAdjustments& adj, std::vector<std::uint8_t>& work) {
  const std::uint32_t w = snap.width();
  const std::uint32_t h = snap.height();
  const float ev = adj.exposure;
  const float ct = adj.contrast / 100.0f;
  const float hl = adj.highlights / 100.0f;
  const float sh = adj.shadows / 100.0f;
  const float wm = adj.warmth / 100.0f;
  const float tn = adj.tint / 100.0f;
  const float sa = adj.saturation / 100.0f;
  const float cl = adj.clarity / 100.0f;
  const float ss = adj.skin_smooth / 100.0f;
  const bool neighbours = std::fabs(cl) > 0.01f || ss > 0.01f;
  const float gain = std::exp2(ev);
  const float wb[3] = {gain * (1.0f + 0.22f * wm + 0.06f * tn), gain * (1.0f - 0.14f * tn),
                       gain * (1.0f - 0.22f * wm + 0.06f * tn)};
  const float contrast_k = 1.0f + 0.65f * ct;
  const float sat_m = 1.0f + sa;
  const std::uint8_t* px = snap.data().data();
  const auto& srgb_table = tool_common::srgb_byte_to_linear_table();

  for_pixels(w, h, [&](std::uint32_t x, std::uint32_t y, std::size_t i) {
    const float k = cov[i];
    if (k < 0.0001f) return;
    const std::uint8_t* sp = px + i * 4;
    const float start[3] = {sp[0] / 255.0f, sp[1] / 255.0f, sp[2] / 255.0f};
    float v[3] = {start[0], start[1], start[2]};
    if (neighbours) {
      float sum[3] = {0, 0, 0};
      float wsum = 0.0f;
      const std::int64_t xs[3] = {std::max<std::int64_t>(std::int64_t{x} - 2, 0), x,
                                  std::min<std::int64_t>(std::int64_t{x} + 2, w - 1)};
      const std::int64_t ys[3] = {std::max<std::int64_t>(std::int64_t{y} - 2, 0), y,
                                  std::min<std::int64_t>(std::int64_t{y} + 2, h - 1)};
      for (std::int64_t yy : ys) {
        for (std::int64_t xx : xs) {
          const std::uint8_t* q = px + (static_cast<std::size_t>(yy) * w + xx) * 4;
          const float s[3] = {q[0] / 255.0f, q[1] / 255.0f, q[2] / 255.0f};
          float q2 = 0.0f;
          for (int c = 0; c < 3; ++c) q2 += (s[c] - start[c]) * (s[c] - start[c]);
          const float wt = std::exp(-q2 / 0.018f);
          wsum += wt;
          for (int c = 0; c < 3; ++c) sum[c] += wt * s[c];
        }
      }
      const float norm = std::max(wsum, 0.0001f);
      for (int c = 0; c < 3; ++c) {
        const float mean = sum[c] / norm;
        if (ss > 0.01f) v[c] = v[c] + (mean - v[c]) * ss * 0.72f;
        if (std::fabs(cl) > 0.01f) v[c] = std::clamp(v[c] + (v[c] - mean) * cl * 0.85f, 0.0f, 1.0f);
      }
    }
    for (int c = 0; c < 3; ++c) {
      // Without the neighbourhood step v is still the byte / 255, whose decoded value the
      // table holds (computed by the same formula).
      const float lin = neighbours ? tool_common::srgb_to_linear(v[c]) : srgb_table[sp[c]];
      const float u = std::clamp(lin * wb[c], 0.0f, 1.0f);
      v[c] = tool_common::linear_to_srgb(u);
    }
    const float y1 = luma(v[0], v[1], v[2]);
    if (std::fabs(hl) > 0.005f) {
      const float d = hl * 0.28f * smooth_unit((y1 - 0.45f) * 2.0f);
      for (float& c : v) c = std::clamp(c + d, 0.0f, 1.0f);
    }
    if (std::fabs(sh) > 0.005f) {
      const float d = sh * 0.3f * (1.0f - smooth_unit((y1 - 0.05f) * 2.0f));
      for (float& c : v) c = std::clamp(c + d, 0.0f, 1.0f);
    }
    for (float& c : v) c = std::clamp((c - 0.5f) * contrast_k + 0.5f, 0.0f, 1.0f);
    const float y2 = luma(v[0], v[1], v[2]);
    for (float& c : v) c = std::clamp((c - y2) * sat_m + y2, 0.0f, 1.0f);
    std::uint8_t* out = work.data() + i * 4;
    for (int c = 0; c < 3; ++c) {
      out[c] = tool_common::round_byte(((v[c] - start[c]) * k + start[c]) * 255.0f);
    }
  });
}

void tint_overlay(std::uint32_t w, std::uint32_t h, const std::vector<float>& cov,
                  std::vector<std::uint8_t>& work) {
  static constexpr float kTint[3] = {216.0f, 64.0f, 78.0f};
  for_pixels(w, h, [&](std::uint32_t, std::uint32_t, std::size_t i) {
    const float a = cov[i] * 0.44f;
    if (!(a > 0.001f)) return;
    std::uint8_t* p = work.data() + i * 4;
    for (int c = 0; c < 3; ++c) p[c] = tool_common::round_byte(a * kTint[c] + (1.0f - a) * p[c]);
  });
}

}  // namespace

tool_common::ImageResult apply_manual_masks(const ImageRgba8& image,
                                            const ManualMasksState& settings) {
  const ManualMasksState c = settings.sanitized();
  if (!c.is_active() || image.empty()) return tool_common::copy_image(image);
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  std::vector<std::uint8_t> work = tool_common::large_copy(image.data());
  for (const ManualMask& m : c.masks) {
    if (!m.enabled || !(m.opacity > 0.5f)) continue;
    const bool overlay = c.show_overlay && c.active_mask_id && *c.active_mask_id == m.id;
    const bool neutral = !m.adjustments.has_edits();
    if (neutral && !overlay) continue;
    std::vector<std::uint8_t> copy = work;
    ImageRgba8 snapshot = ZAVREN_TRY(ImageRgba8::from_raw(w, h, std::move(copy)));
    const std::vector<float> cov = build_mask_coverage(snapshot, m);
    if (!neutral) apply_adjustments(snapshot, cov, m.adjustments, work);
    if (overlay) tint_overlay(w, h, cov, work);
  }
  return tool_common::finish_image(w, h, std::move(work));
}

}  // namespace zavren::manual_masks
