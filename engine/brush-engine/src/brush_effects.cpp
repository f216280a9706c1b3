/*
 * Computes the colours a brush stroke puts into an image. effect_params fixes the values for a
 * whole stroke, and for the effects that uses_reference_colour names, reference_colour adds the
 * mean of the unpainted surroundings. apply_brush_effect_row then handles one image row at a time,
 * while the erase effect goes through apply_diffusion. Both read the snapshot and write elsewhere,
 * so a pixel's result does not depend on which rows are already painted.
 */
#include "brush_effects.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "zavren/contracts/numeric.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::brush_engine::detail {

using contracts::Rgba8View;
using contracts::Roi;
using E = SmartBrushEffect;
using Rgb = std::array<float, 3>;

namespace {

// Pixels the reference colour looks beyond the stroke rectangle.
constexpr std::int64_t kReferenceMargin = 6;
// Coverage below which a pixel is left alone by the row pass.
constexpr float kMinCoverage = 0.0001f;
// A round moves colour by one pixel, so surroundings reach at most 18 pixels into an erased area;
// deeper parts are only smoothed among themselves.
constexpr int kDiffusionRounds = 18;

// The weights add up to 1, so a grey pixel's luma equals its channel value. They are applied to
// the stored values without undoing the gamma curve.
float luma(const Rgb& v) {
  return 0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2];
}

Rgb to_unit(const std::uint8_t* p) {
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

// The mean colour of the (2r + 1)² pixels around (x, y), border pixels repeated. Byte sums are
// exact, so the order of summing does not matter.
Rgb box_mean(const Snapshot& snap, std::int64_t x, std::int64_t y, std::int64_t r) {
  // 32 bits are ample: the largest radius used here is 4, and 81 · 255 = 20655.
  std::uint32_t sr = 0, sg = 0, sb = 0;
  const contracts::Roi& in = snap.where;
  if (x - r >= in.x && x + r < std::int64_t{in.x} + in.width && y - r >= in.y &&
      y + r < std::int64_t{in.y} + in.height) {
    // The window lies inside the copied rectangle (and so inside the image): read its rows.
    const auto u = static_cast<std::uint32_t>(x - r - in.x);
    // Bytes in one window row: r = 3 gives 7 pixels, 28 bytes.
    const auto n = static_cast<std::size_t>(2 * r + 1) * 4;
    for (std::int64_t j = -r; j <= r; ++j) {
      const std::uint8_t* p =
          snap.copy.row(static_cast<std::uint32_t>(y + j - in.y)).data() + std::size_t{u} * 4;
      for (std::size_t k = 0; k < n; k += 4) {
        sr += p[k];
        sg += p[k + 1];
        sb += p[k + 2];
      }
    }
    // Must stay the same divisor as in the clamped path below. Equal sums then give equal floats,
    // whichever path a pixel takes.
    const float count = 255.0f * static_cast<float>((2 * r + 1) * (2 * r + 1));
    return {static_cast<float>(sr) / count, static_cast<float>(sg) / count,
            static_cast<float>(sb) / count};
  }
  for (std::int64_t j = -r; j <= r; ++j) {
    // At the image border the window repeats pixels: x = 0 with r = 1 reads columns 0, 0 and 1.
    // The divisor therefore remains the full window size.
    const std::int64_t yy = std::clamp<std::int64_t>(y + j, 0, snap.height - 1);
    for (std::int64_t i = -r; i <= r; ++i) {
      const std::uint8_t* p = snap.at(std::clamp<std::int64_t>(x + i, 0, snap.width - 1), yy);
      sr += p[0];
      sg += p[1];
      sb += p[2];
    }
  }
  const float n = 255.0f * static_cast<float>((2 * r + 1) * (2 * r + 1));
  return {static_cast<float>(sr) / n, static_cast<float>(sg) / n, static_cast<float>(sb) / n};
}

// The source pixel of clone and heal: the destination moved by the offset in whole-image units.
std::array<std::int64_t, 2> source_of(const EffectParams& p, const Snapshot& snap, std::int64_t x,
                                      std::int64_t y) {
  // With a width of 100 and an offset of -0.08, x = 50 reads column 42, while x = 3 lands on -5
  // and is held at column 0.
  const float fx = std::round(static_cast<float>(x) + p.offset[0] * static_cast<float>(snap.width));
  const float fy =
      std::round(static_cast<float>(y) + p.offset[1] * static_cast<float>(snap.height));
  // The saturating cast comes before the clamp because converting a NaN or an oversized float
  // straight to an integer is undefined.
  return {
      std::clamp<std::int64_t>(contracts::saturating_cast<std::int64_t>(fx), 0, snap.width - 1),
      std::clamp<std::int64_t>(contracts::saturating_cast<std::int64_t>(fy), 0, snap.height - 1)};
}

// The effect's colour for the snapshot pixel v at (x, y), before clamping.
Rgb effect_colour(const EffectParams& p, const Snapshot& snap, std::int64_t x, std::int64_t y,
                  const Rgb& v) {
  const float s = p.s, a = p.a;
  const float R = v[0], G = v[1], B = v[2];
  const auto each = [&](auto f) { return Rgb{f(v[0], 0), f(v[1], 1), f(v[2], 2)}; };
  // Caps at white only; results below 0 or from the uncapped effects are clamped later in blend.
  const auto scale_capped = [&](float k) {
    return each([&](float c, int) { return std::min(c * k, 1.0f); });
  };
  switch (p.effect) {
    case E::DeShineGlare: {
      const Rgb ref = p.reference ? *p.reference : box_mean(snap, x, y, 3);
      const Rgb m1 = box_mean(snap, x, y, 1);
      // Brighter pixels are treated harder: the weight is 0.35a up to luma 0.55 and the full a
      // from 0.92. The pixel moves towards a slightly darkened reference, with 65% of its fine
      // detail (its difference from the 3 × 3 mean) added back so that skin does not turn flat.
      const float w = a * (0.35f + 0.65f * tool_common::smoothstep(0.55f, 0.92f, luma(v)));
      return each([&](float c, int i) {
        return (1.0f - w) * c + w * (0.94f * ref[i] + 0.65f * (c - m1[i]));
      });
    }
    // Deep shadows gain most: with a = 1, luma up to 0.12 is multiplied by 2^0.95 ≈ 1.93, and from
    // 0.6 upwards nothing changes.
    case E::ShadowLift:
      return scale_capped(
          std::exp2(0.95f * a * (1.0f - tool_common::smoothstep(0.12f, 0.6f, luma(v)))));
    case E::BlemishAcne: {
      const Rgb ref = p.reference ? *p.reference : box_mean(snap, x, y, 4);
      const Rgb m1 = box_mean(snap, x, y, 1);
      return each(
          [&](float c, int i) { return (1.0f - a) * c + a * (ref[i] + 0.45f * (c - m1[i])); });
    }
    case E::RednessNeutralize: {
      // The excess d enters twice, so faint redness is barely touched. With d = 0.4 and a = 1, w
      // is 0.288 and red drops by about 0.19; with d = 0.1, w is only 0.018.
      const float d = std::max(R - G, 0.0f);
      const float w = std::min(2.5f * d, 1.0f) * a * 0.72f * d;
      return {R - 0.65f * w, G + 0.25f * w, B + 0.12f * w};
    }
    case E::JaundiceCalm: {
      const float e = std::max(std::min(R, G) - B, 0.0f);
      const float w = std::min(2.2f * e, 1.0f) * a * 0.65f * e;
      return {R - 0.12f * w, G - 0.22f * w, B + 0.48f * w};
    }
    case E::DefringeColor: {
      // Measures a green or a magenta excess; at most one of them is positive. Excesses up to 0.04
      // are left alone, and from about 0.26 the weight reaches a, where a = 1 turns the pixel
      // grey.
      const float e = std::max({G - std::max(R, B), std::min(R, B) - G, 0.0f});
      const float w = a * std::clamp((e - 0.04f) * 4.5f, 0.0f, 1.0f);
      const float y_ = luma(v);
      return each([&](float c, int) { return c + (y_ - c) * w; });
    }
    case E::SkinSmoothPores: {
      const Rgb m3 = box_mean(snap, x, y, 3), m1 = box_mean(snap, x, y, 1);
      const float w = 0.78f * a;
      return each(
          [&](float c, int i) { return (1.0f - w) * c + w * (m3[i] + 0.85f * (c - m1[i])); });
    }
    case E::EyeBrightenIris: {
      const Rgb m1 = box_mean(snap, x, y, 1);
      const float k = 1.0f + 0.35f * a, d = 0.55f * a;
      return {k * R + d * (R - m1[0]), k * G + d * (G - m1[1]), 1.04f * k * B + d * (B - m1[2])};
    }
    case E::TeethWhiten: {
      const float e = std::max((R + G) / 2.0f - B, 0.0f);
      const float k = 1.0f + 0.14f * a;
      return {k * R - 0.25f * e * a, k * G - 0.22f * e * a, k * B + 0.55f * e * a};
    }
    case E::LipEnhance: {
      const float b = 0.45f * a;
      return {R + 0.1f * b * (1.0f - R) + 0.08f * b, G * (1.0f - 0.12f * b),
              B * (1.0f - 0.08f * b)};
    }
    case E::ClothesDewrinkle:
    case E::DenoisePaint: {
      const Rgb m3 = box_mean(snap, x, y, 3);
      return each([&](float c, int i) { return c + (m3[i] - c) * 0.82f * a; });
    }
    case E::FlyawayHairReduce: {
      const Rgb ref = p.reference ? *p.reference : box_mean(snap, x, y, 3);
      const float d =
          (std::fabs(R - ref[0]) + std::fabs(G - ref[1]) + std::fabs(B - ref[2])) / 3.0f;
      // Pixels near the reference (mean difference up to 0.06) count as background and stay; from
      // 0.25 on they are replaced with the full weight a. Stray hairs vanish without the
      // background being blurred.
      const float w = a * tool_common::smoothstep(0.06f, 0.25f, d);
      return each([&](float c, int i) { return c + (ref[i] - c) * w; });
    }
    case E::DodgeSculpt:
      return scale_capped(std::exp2(0.55f * a));
    case E::BurnSculpt: {
      const float k = std::exp2(-0.55f * a);
      return each([&](float c, int) { return c * k; });
    }
    case E::ExposurePaint:
      return scale_capped(std::exp2(1.25f * s));
    case E::ContrastPaint: {
      // Pivots on middle grey: s = 1 moves 0.7 to 0.5 + 0.2 · 1.85 = 0.87, and a negative s pulls
      // values towards 0.5.
      const float k = 1.0f + 0.85f * s;
      return each([&](float c, int) { return (c - 0.5f) * k + 0.5f; });
    }
    case E::HighlightsPaint:
      // With s = -0.6 a pixel of luma 0.95 or more is multiplied by 2^-0.57 ≈ 0.67; below 0.45 it
      // is unchanged.
      return scale_capped(std::exp2(0.95f * s * tool_common::smoothstep(0.45f, 0.95f, luma(v))));
    case E::ShadowsPaint:
      return scale_capped(
          std::exp2(0.95f * s * (1.0f - tool_common::smoothstep(0.08f, 0.55f, luma(v)))));
    case E::ClarityPaint: {
      const Rgb m3 = box_mean(snap, x, y, 3);
      return each([&](float c, int i) { return c + (c - m3[i]) * 0.85f * s; });
    }
    case E::BokehBlurPaint: {
      const Rgb m4 = box_mean(snap, x, y, 4);
      return each([&](float c, int i) { return c + (m4[i] - c) * a; });
    }
    case E::SharpenPaint: {
      const Rgb m1 = box_mean(snap, x, y, 1);
      return each([&](float c, int i) { return c + (c - m1[i]) * 1.35f * a; });
    }
    case E::WarmthPaint:
      return {R * (1.0f + 0.24f * s), G * (1.0f + 0.05f * s), B * (1.0f - 0.24f * s)};
    case E::SaturationPaint: {
      const float y_ = luma(v);
      return each([&](float c, int) { return y_ + (c - y_) * (1.0f + 0.9f * s); });
    }
    case E::DesaturateColorPop: {
      const float y_ = luma(v);
      return each([&](float c, int) { return c + (y_ - c) * a; });
    }
    case E::HueShiftPaint: {
      // Turns the colour about the grey axis, with s = 1 meaning 180 degrees. 0.57735026 is 1/√3.
      // The coefficients in each row add up to q + 3A = 1, so greys stay as they are.
      const float theta = std::numbers::pi_v<float> * s;
      const float q = std::cos(theta);
      const float A = (1.0f - q) / 3.0f;
      const float S = std::sin(theta) * 0.57735026f;
      return {(q + A) * R + (A - S) * G + (A + S) * B, (A + S) * R + (q + A) * G + (A - S) * B,
              (A - S) * R + (A + S) * G + (q + A) * B};
    }
    case E::SunGlowPaint: {
      // A screen blend: it brightens and cannot pass 1. With a = 1 black becomes about (0.49,
      // 0.37, 0.18), a warm tone because red has the largest factor.
      const float b = 0.52f * a;
      return {1.0f - (1.0f - R) * (1.0f - 0.95f * b), 1.0f - (1.0f - G) * (1.0f - 0.72f * b),
              1.0f - (1.0f - B) * (1.0f - 0.35f * b)};
    }
    case E::PaintColor:
      return p.paint;
    case E::CloneStamp: {
      // The source is read from the snapshot, so pixels already painted by this stroke are not
      // copied again where source and destination overlap.
      const auto [sx, sy] = source_of(p, snap, x, y);
      return to_unit(snap.at(sx, sy));
    }
    case E::HealingPoisson: {
      const auto [sx, sy] = source_of(p, snap, x, y);
      const Rgb src = to_unit(snap.at(sx, sy));
      const Rgb ms = box_mean(snap, sx, sy, 2);
      const Rgb m3 = box_mean(snap, x, y, 3);
      // No equation is solved here: the source's fine detail is laid over the destination's local
      // mean. A source of 0.6 with mean 0.5, placed where the mean is 0.3, gives 0.4.
      return each([&](float, int i) { return src[i] - ms[i] + m3[i]; });
    }
    case E::MagicEraseInpaint:
      break;  // the diffusion pass
  }
  return v;
}

// ((v' - v)·cv + v)·255, clamped and rounded half away from zero.
std::uint8_t blend(float result, float v, float cv) {
  // The clamp comes before the mix, so an overshoot of 1.3 counts as 1. For v = 0.2, a result of
  // 0.6 and half coverage, the byte is 0.4 · 255 = 102.
  return tool_common::round_byte(((std::clamp(result, 0.0f, 1.0f) - v) * cv + v) * 255.0f);
}

}  // namespace

// Leaves the reference colour unset; it depends on the snapshot and coverage and has to be filled
// in separately.
EffectParams effect_params(const UniversalBrushStroke& stroke, const StrokeSettings& settings) {
  EffectParams p;
  p.effect = stroke.effect;
  p.s = settings.s;
  p.a = settings.a;
  p.paint = {stroke.color_rgba[0] / 255.0f, stroke.color_rgba[1] / 255.0f,
             stroke.color_rgba[2] / 255.0f};
  if (stroke.source_offset) {
    p.offset = *stroke.source_offset;
  } else if (stroke.effect == E::HealingPoisson) {
    p.offset = {-0.07f, -0.04f};
  } else {
    p.offset = {-0.08f, -0.05f};
  }
  return p;
}

// Must name the same effects that read p.reference in effect_colour. One left out would still
// work, but with the local box mean, which includes the painted flaw itself.
bool uses_reference_colour(SmartBrushEffect effect) {
  return effect == E::DeShineGlare || effect == E::BlemishAcne || effect == E::FlyawayHairReduce;
}

// Averages the pixels in and around the stroke rectangle that the brush hardly touches. Coverage
// must be readable up to six pixels outside the rectangle. With no more than one usable pixel the
// result is empty, and effect_colour falls back to a box mean per pixel.
std::optional<Rgb> reference_colour(SmartBrushEffect effect, const Snapshot& snap,
                                    const Coverage& coverage, const StrokeRect& rect) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x0 - kReferenceMargin, 0);
  const std::int64_t x1 =
      std::min<std::int64_t>(std::int64_t{rect.x1} + kReferenceMargin, snap.width - 1);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y0 - kReferenceMargin, 0);
  const std::int64_t y1 =
      std::min<std::int64_t>(std::int64_t{rect.y1} + kReferenceMargin, snap.height - 1);
  std::uint64_t sr = 0, sg = 0, sb = 0, n = 0;
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) {
      // Written as a negated comparison so that a NaN coverage is skipped too.
      if (!(coverage.at(x, y) < 0.05f)) continue;
      const std::uint8_t* p = snap.at(x, y);
      // Bright pixels next to a glare are likely part of it, and would pull the reference back
      // towards the shine.
      if (effect == E::DeShineGlare && !(luma(to_unit(p)) < 0.85f)) continue;  // shiny
      sr += p[0];
      sg += p[1];
      sb += p[2];
      ++n;
    }
  }
  if (n <= 1) return std::nullopt;
  const double d = 255.0 * static_cast<double>(n);
  return Rgb{static_cast<float>(static_cast<double>(sr) / d),
             static_cast<float>(static_cast<double>(sg) / d),
             static_cast<float>(static_cast<double>(sb) / d)};
}

// The row pointer must address column 0 of the full image row y, since x is counted from the
// image's left edge. Rows outside the rectangle are left alone.
void apply_brush_effect_row(std::uint32_t y, std::uint8_t* row, const EffectParams& params,
                            const Snapshot& snap, const Coverage& coverage,
                            const StrokeRect& rect) {
  if (y < rect.y0 || y > rect.y1) return;
  for (std::uint32_t x = rect.x0; x <= rect.x1; ++x) {
    const float cv = coverage.at(x, y);
    if (cv < kMinCoverage) continue;
    const Rgb v = to_unit(snap.at(x, y));
    const Rgb out = effect_colour(params, snap, x, y, v);
    std::uint8_t* px = row + std::size_t{x} * 4;
    // Three channels only; the alpha byte keeps its value.
    for (int c = 0; c < 3; ++c) px[c] = blend(out[c], v[c], cv);
  }
}

// Fills the covered area from its surroundings by repeated averaging, then mixes the outcome into
// the working image. The buffer rectangle must contain the stroke rectangle and, except at the
// image border, one more pixel on each side, because neighbours are read without a bounds check.
void apply_diffusion(Rgba8View working, const EffectParams& params, const Snapshot& snap,
                     const Coverage& coverage, const StrokeRect& rect, Roi buffer, bool parallel) {
  const std::int64_t w = snap.width, h = snap.height;
  const std::size_t bw = buffer.width;
  // Image coordinates to a position in the float buffer, three values per pixel. For a buffer at
  // (10, 20) and 50 wide, pixel (12, 21) is at (50 + 2) · 3 = 156.
  const auto index = [&](std::int64_t x, std::int64_t y) {
    return (static_cast<std::size_t>(y - buffer.y) * bw + static_cast<std::size_t>(x - buffer.x)) *
           3;
  };
  const auto rows = [&](std::uint32_t count, auto&& fn) {
    if (parallel) {
      support::parallel_rows(count, fn);
    } else {
      fn(0u, count);
    }
  };
  std::vector<float> values(bw * buffer.height * 3);
  rows(buffer.height, [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::uint32_t r = r0; r < r1; ++r) {
      for (std::uint32_t c = 0; c < buffer.width; ++c) {
        const Rgb v = to_unit(snap.at(buffer.x + c, buffer.y + r));
        std::copy(v.begin(), v.end(),
                  values.begin() + static_cast<std::ptrdiff_t>(index(buffer.x + c, buffer.y + r)));
      }
    }
  });
  // The outermost image rows and columns are never diffused.
  const std::int64_t dx0 = std::max<std::int64_t>(rect.x0, 1);
  // For an image only two pixels wide dx1 is 0 while dx0 is 1, so the range is empty and diffusion
  // is skipped.
  const std::int64_t dx1 = std::min<std::int64_t>(rect.x1, w - 2);
  const std::int64_t dy0 = std::max<std::int64_t>(rect.y0, 1);
  const std::int64_t dy1 = std::min<std::int64_t>(rect.y1, h - 2);
  if (dx0 <= dx1 && dy0 <= dy1) {
    // Two buffers in turn: each round reads one and writes the other's diffused pixels. The
    // pixels a round leaves alone never change, so they hold the same values in both.
    std::vector<float> other = values;
    for (int round = 0; round < kDiffusionRounds; ++round) {
      // The latest state moves to the buffer that is read. After the last round the newest result
      // is therefore in values, which the final pass uses.
      std::swap(values, other);
      const std::vector<float>& before = other;
      rows(static_cast<std::uint32_t>(dy1 - dy0 + 1), [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::int64_t y = dy0 + r0; y < dy0 + r1; ++y) {
          for (std::int64_t x = dx0; x <= dx1; ++x) {
            const float cv = coverage.at(x, y);
            // Pixels under this coverage stay fixed and act as the border from which colour flows
            // in.
            if (!(cv >= 0.05f)) continue;
            // Even at full coverage a pixel keeps 15% of itself per round: a black pixel among
            // four white ones becomes 0.85 after the first.
            const float k = 0.85f * cv;
            const std::size_t i = index(x, y);
            const std::size_t l = index(x - 1, y), r = index(x + 1, y);
            const std::size_t u = index(x, y - 1), d = index(x, y + 1);
            for (int c = 0; c < 3; ++c) {
              values[i + c] =
                  before[i + c] * (1.0f - k) +
                  k * (before[l + c] + before[r + c] + before[u + c] + before[d + c]) / 4.0f;
            }
          }
        }
      });
    }
  }
  // Mixes with the snapshot's colour by coverage times a. The diffused values are weighted means
  // of colours from 0 to 1, so they need no clamp. Pixels that were not diffused still hold their
  // own colour and get the same byte back.
  rows(rect.height(), [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::int64_t y = rect.y0 + std::int64_t{r0}; y < rect.y0 + std::int64_t{r1}; ++y) {
      const std::span<std::uint8_t> row = working.row(static_cast<std::uint32_t>(y));
      for (std::int64_t x = rect.x0; x <= rect.x1; ++x) {
        const float f = std::clamp(coverage.at(x, y) * params.a, 0.0f, 1.0f);
        if (f < kMinCoverage) continue;
        const Rgb v = to_unit(snap.at(x, y));
        const std::size_t i = index(x, y);
        std::uint8_t* px = row.data() + static_cast<std::size_t>(x) * 4;
        for (int c = 0; c < 3; ++c) {
          px[c] = tool_common::round_byte(((values[i + c] - v[c]) * f + v[c]) * 255.0f);
        }
      }
    }
  });
}

}  // namespace zavren::brush_engine::detail
