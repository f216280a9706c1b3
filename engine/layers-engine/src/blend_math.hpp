// The per-pixel formulas of the blend modes, one inline template per mode so the fast
// compositing rows pick the mode once per layer; blend_pixel switches over the same templates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "zavren/layers_engine/compositing.hpp"

namespace zavren::layers_engine::detail {

// The per-pixel formulas are always inlined: inside the vector row loops a call would stop the
// loop from becoming vector code.
#define ZAVREN_PIXEL_INLINE [[gnu::always_inline]] inline

// The weights add up to 1, so a grey keeps its own value, and adding d to all three channels
// raises the result by d; set_lum depends on both.
ZAVREN_PIXEL_INLINE float lum(float r, float g, float b) {
  return 0.299f * r + 0.587f * g + 0.114f * b;
}
ZAVREN_PIXEL_INLINE float lum(const Rgb& c) {
  return lum(c[0], c[1], c[2]);
}
// A NaN passes through unchanged because both comparisons with it are false; to_byte later turns
// it into 0.
ZAVREN_PIXEL_INLINE float clamp01(float v) {
  return std::min(std::max(v, 0.0f), 1.0f);
}

// Hashes the pixel position with wrapping 32-bit arithmetic and scales the top 16 bits to 0..1.
// The threshold depends on x and y alone, so the pattern is the same however the rows are split
// among bands.
ZAVREN_PIXEL_INLINE float dissolve_r(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t h = ((x * 374761393u) ^ (y * 668265263u)) * 1274126177u;
  return static_cast<float>(h >> 16) / 65535.0f;
}

// Shifts all channels equally to reach luminance l, then squeezes them towards it if one left
// 0..1. Red (1, 0, 0) with l = 0.5 shifts by 0.201 to (1.201, 0.201, 0.201) and is squeezed to
// about (1, 0.287, 0.287), whose luminance is still 0.5.
ZAVREN_PIXEL_INLINE Rgb set_lum(const Rgb& c, float l) {
  const float d = l - lum(c);
  Rgb o = {c[0] + d, c[1] + d, c[2] + d};
  const float L = lum(o);
  const float n = std::min({o[0], o[1], o[2]});
  const float x = std::max({o[0], o[1], o[2]});
  // Scaling about L brings the lowest channel to 0 without moving the luminance. For input
  // channels in 0..1 the spread is at most 1, so this case and the next cannot both apply, and x
  // need not be measured again.
  if (n < 0.0f && std::abs(L - n) > 0.000001f) {
    for (float& v : o) v = L + (v - L) * L / (L - n);
  }
  if (x > 1.0f && std::abs(x - L) > 0.000001f) {
    for (float& v : o) v = L + (v - L) * (1.0f - L) / (x - L);
  }
  return o;
}

ZAVREN_PIXEL_INLINE float sat(const Rgb& c) {
  return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// Sorts the channel indices with three compare-and-swaps, then stretches the range to 0..s with
// the middle channel in proportion: (0.2, 0.6, 0.4) with s = 0.8 becomes (0, 0.8, 0.4). Luminance
// changes on the way, so blend follows it with set_lum.
ZAVREN_PIXEL_INLINE Rgb set_sat(const Rgb& c, float s) {
  int lo = 0, mid = 1, hi = 2;
  if (c[lo] > c[mid]) std::swap(lo, mid);
  if (c[mid] > c[hi]) std::swap(mid, hi);
  if (c[lo] > c[mid]) std::swap(lo, mid);
  Rgb o{};
  // A grey has no range to stretch and would divide by zero; it becomes black, and set_lum then
  // restores a grey.
  if (c[hi] > c[lo]) {
    o[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
    o[hi] = s;
  } else {
    o[mid] = 0.0f;
    o[hi] = 0.0f;
  }
  o[lo] = 0.0f;
  return o;
}

// b is the backdrop and s the layer. Results may leave 0..1, as LinearBurn of 0.2 and 0.3 gives
// -0.5; blend clamps them afterwards.
template <BlendMode M>
ZAVREN_PIXEL_INLINE float blend_channel(float b, float s) {
  if constexpr (M == BlendMode::Darken) return std::min(b, s);
  if constexpr (M == BlendMode::Multiply) return b * s;
  if constexpr (M == BlendMode::ColorBurn) {
    return s <= 0.00001f ? 0.0f : 1.0f - std::min(1.0f, (1.0f - b) / s);
  }
  if constexpr (M == BlendMode::LinearBurn) return b + s - 1.0f;
  if constexpr (M == BlendMode::Lighten) return std::max(b, s);
  if constexpr (M == BlendMode::Screen) return 1.0f - (1.0f - b) * (1.0f - s);
  if constexpr (M == BlendMode::ColorDodge) {
    return s >= 0.99999f ? 1.0f : std::min(1.0f, b / (1.0f - s));
  }
  if constexpr (M == BlendMode::LinearDodge) return b + s;
  if constexpr (M == BlendMode::Overlay) {
    return b < 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
  }
  if constexpr (M == BlendMode::SoftLight) {
    if (s <= 0.5f) return b - (1.0f - 2.0f * s) * b * (1.0f - b);
    // The polynomial and the square root both give 0.5 at b = 0.25, so the curve has no jump
    // there.
    const float d = b <= 0.25f ? ((16.0f * b - 12.0f) * b + 4.0f) * b : std::sqrt(b);
    return b + (2.0f * s - 1.0f) * (d - b);
  }
  if constexpr (M == BlendMode::HardLight) {
    return s < 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
  }
  if constexpr (M == BlendMode::VividLight) {
    // The lower half is ColorBurn with 2s, the upper half ColorDodge with 2s - 1: b = 0.3 and s =
    // 0.75 give 0.3 / 0.5 = 0.6.
    if (s <= 0.5f) {
      return 2.0f * s > 0.00001f ? 1.0f - std::min(1.0f, (1.0f - b) / (2.0f * s)) : 0.0f;
    }
    const float e = 2.0f * (s - 0.5f);
    return e >= 0.99999f ? 1.0f : std::min(1.0f, b / (1.0f - e));
  }
  if constexpr (M == BlendMode::LinearLight) return b + 2.0f * s - 1.0f;
  if constexpr (M == BlendMode::PinLight) {
    return s <= 0.5f ? std::min(b, 2.0f * s) : std::max(b, 2.0f * s - 1.0f);
  }
  if constexpr (M == BlendMode::HardMix) return b + s >= 1.0f ? 1.0f : 0.0f;
  if constexpr (M == BlendMode::Difference) return std::abs(b - s);
  if constexpr (M == BlendMode::Exclusion) return b + s - 2.0f * b * s;
  if constexpr (M == BlendMode::Subtract) return b - s;
  if constexpr (M == BlendMode::Divide) return s <= 0.00001f ? 1.0f : std::min(1.0f, b / s);
  return s;
}

// Returns the blended colour before any mixing by coverage, which the row loops do themselves.
// Only Dissolve reads x, y and alpha.
template <BlendMode M>
ZAVREN_PIXEL_INLINE Rgb blend(const Rgb& b, const Rgb& s, std::uint32_t x, std::uint32_t y,
                              float alpha) {
  if constexpr (M == BlendMode::Normal) {
    return s;
  } else if constexpr (M == BlendMode::Dissolve) {
    return alpha > dissolve_r(x, y) ? s : b;
  } else if constexpr (M == BlendMode::DarkerColor) {
    return lum(b) > lum(s) ? s : b;
  } else if constexpr (M == BlendMode::LighterColor) {
    return lum(b) < lum(s) ? s : b;
  } else {
    Rgb o;
    if constexpr (M == BlendMode::Hue) {
      // set_sat must run first because it disturbs the luminance that set_lum then fixes to the
      // backdrop's.
      o = set_lum(set_sat(s, sat(b)), lum(b));
    } else if constexpr (M == BlendMode::Saturation) {
      o = set_lum(set_sat(b, sat(s)), lum(b));
    } else if constexpr (M == BlendMode::Color) {
      o = set_lum(s, lum(b));
    } else if constexpr (M == BlendMode::Luminosity) {
      o = set_lum(b, lum(s));
    } else {
      o = {blend_channel<M>(b[0], s[0]), blend_channel<M>(b[1], s[1]),
           blend_channel<M>(b[2], s[2])};
    }
    return {clamp01(o[0]), clamp01(o[1]), clamp01(o[2])};
  }
}

// The adjustment steps on one colour.
inline Rgb adjust_colour(const AdjustmentLayerParams& a, Rgb c) {
  // Exposure counts in doublings, so the factor stays between 1/16 and 16. adjust_constants and
  // adjust_loop repeat these steps in the same order; a change here must be made there too, or the
  // bytes differ.
  const float k = std::pow(2.0f, std::min(std::max(a.exposure, -4.0f), 4.0f));
  for (float& v : c) v = std::min(std::max(v * k, 0.0f), 1.0f);
  if (std::abs(a.warmth) > 0.1f) {
    const float t = a.warmth / 100.0f * 0.22f;
    c[0] = std::min(std::max(c[0] * (1.0f + t), 0.0f), 1.0f);
    c[2] = std::min(std::max(c[2] * (1.0f - t), 0.0f), 1.0f);
  }
  {
    const float l = lum(c);
    // Highlights weigh in from luminance 0.5 upwards and shadows from 0.5 downwards: highlights
    // 100 at l = 0.75 give 1 + 0.45 × 0.5 = 1.225.
    const float k2 =
        1.0f + a.highlights / 100.0f * 0.45f * std::min(std::max(2.0f * (l - 0.5f), 0.0f), 1.0f) +
        a.shadows / 100.0f * 0.55f * std::min(std::max(2.0f * (0.5f - l), 0.0f), 1.0f);
    for (float& v : c) v = std::min(std::max(v * k2, 0.0f), 1.0f);
  }
  for (float& v : c) {
    // Contrast pivots on 0.5: at 50, a value of 0.7 becomes 0.8.
    v = std::min(std::max((v - 0.5f) * (1.0f + a.contrast / 100.0f) + 0.5f, 0.0f), 1.0f);
  }
  // The exponent stays within 0.25..5, and the earlier clamps keep a negative base away from pow.
  const float g = std::max(a.gamma, 0.2f);
  const float e = g > 4.0f ? 0.25f : 1.0f / g;
  for (float& v : c) v = std::pow(v, e);
  const float l = lum(c);
  if (a.black_and_white) {
    c = {l, l, l};
  } else if (std::abs(a.saturation) > 0.1f) {
    const float f = 1.0f + a.saturation / 100.0f;
    for (float& v : c) v = std::min(std::max((v - l) * f + l, 0.0f), 1.0f);
  }
  if (a.invert) {
    for (float& v : c) v = 1.0f - v;
  }
  return c;
}

// The blend-if range with every bound that is not a finite number replaced by its default, as
// the project file stores it: an infinite ramp would otherwise give NaN and erase everything
// beneath the layer.
inline BlendIfRange blend_if_bounds(const BlendIfRange& range) {
  BlendIfRange r = range;
  // The pairs hold pointers into the copy r, so writing through v changes r and leaves the
  // caller's range alone.
  for (auto [v, fallback] :
       {std::pair{&r.shadow_min, 0.0f}, std::pair{&r.shadow_soft, 0.0f},
        std::pair{&r.highlight_soft, 1.0f}, std::pair{&r.highlight_max, 1.0f}}) {
    if (!std::isfinite(*v)) *v = fallback;
  }
  return r;
}

// The blend-if factor of luminance l for a range already passed through blend_if_bounds.
ZAVREN_PIXEL_INLINE float blend_if_ramp(const BlendIfRange& r, float l) {
  float low;
  // Bounds closer than 0.0001 become a hard step, which avoids dividing by almost nothing. With
  // shadow_min 0.2 and shadow_soft 0.4, l = 0.3 gives 0.5.
  if (r.shadow_soft > r.shadow_min + 0.0001f) {
    low = std::min(std::max((l - r.shadow_min) / (r.shadow_soft - r.shadow_min), 0.0f), 1.0f);
  } else {
    low = l < r.shadow_min ? 0.0f : 1.0f;
  }
  float high;
  if (r.highlight_max > r.highlight_soft + 0.0001f) {
    high = 1.0f -
           std::min(std::max((l - r.highlight_soft) / (r.highlight_max - r.highlight_soft), 0.0f),
                    1.0f);
  } else {
    high = l > r.highlight_max ? 0.0f : 1.0f;
  }
  return low * high;
}

// Calls fn.template operator()<M>() for the runtime mode.
template <class F>
decltype(auto) with_mode(BlendMode mode, F&& fn) {
  // Every mode's instantiation of fn must return the same type, as decltype(auto) deduces only
  // one.
  switch (mode) {
#define ZAVREN_MODE(m) \
  case BlendMode::m:   \
    return fn.template operator()<BlendMode::m>();
    ZAVREN_MODE(Normal)
    ZAVREN_MODE(Dissolve)
    ZAVREN_MODE(Darken)
    ZAVREN_MODE(Multiply)
    ZAVREN_MODE(ColorBurn)
    ZAVREN_MODE(LinearBurn)
    ZAVREN_MODE(DarkerColor)
    ZAVREN_MODE(Lighten)
    ZAVREN_MODE(Screen)
    ZAVREN_MODE(ColorDodge)
    ZAVREN_MODE(LinearDodge)
    ZAVREN_MODE(LighterColor)
    ZAVREN_MODE(Overlay)
    ZAVREN_MODE(SoftLight)
    ZAVREN_MODE(HardLight)
    ZAVREN_MODE(VividLight)
    ZAVREN_MODE(LinearLight)
    ZAVREN_MODE(PinLight)
    ZAVREN_MODE(HardMix)
    ZAVREN_MODE(Difference)
    ZAVREN_MODE(Exclusion)
    ZAVREN_MODE(Subtract)
    ZAVREN_MODE(Divide)
    ZAVREN_MODE(Hue)
    ZAVREN_MODE(Saturation)
    ZAVREN_MODE(Color)
    ZAVREN_MODE(Luminosity)
#undef ZAVREN_MODE
  }
  // Reached only by a value outside the listed modes, which is treated as Normal.
  return fn.template operator()<BlendMode::Normal>();
}

// A float composite value as a byte: round(clamp(255 v, 0, 255)), halves away from zero; NaN 0.
inline std::uint8_t to_byte(float v) {
  const float s = 255.0f * v;
  // The negated comparison also catches NaN, and the next test keeps values beyond a byte's range
  // from the cast.
  if (!(s > 0.0f)) return 0;
  if (s >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::round(s));
}

// The layer alpha from opacity and fill.
inline float layer_alpha(const Layer& l) {
  // Both values are percentages, so 50 and 50 give 0.25. Opacity has no lower clamp here;
  // composited has already dropped layers at 0.1 or less.
  return std::min(l.opacity / 100.0f, 1.0f) * std::min(std::max(l.fill / 100.0f, 0.0f), 1.0f);
}

inline bool composited(const Layer& l) {
  return l.visible && l.opacity > 0.1f && !std::holds_alternative<GroupLayer>(l.kind);
}

// The index of the first layer composited, given whether a base stands for the photo.
inline std::size_t first_layer(const LayerDocument& doc, bool has_base) {
  // Only a bottom pixel layer named exactly "Background" is replaced by the base; otherwise the
  // base lies beneath every layer.
  if (has_base && !doc.layers.empty() && std::holds_alternative<PixelLayer>(doc.layers[0].kind) &&
      doc.layers[0].name == "Background") {
    return 1;
  }
  return 0;
}

#undef ZAVREN_PIXEL_INLINE

}  // namespace zavren::layers_engine::detail
