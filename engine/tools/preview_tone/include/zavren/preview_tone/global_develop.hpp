// The per-pixel arithmetic of the global develop: exposure, white balance, dehaze, tonal zones,
// highlight shoulder, contrast, clarity and texture, colour wheels, vibrance and saturation,
// HSL mixer, black and white, tone curves, colour match, vignette and grain, in that order.
//
// Each step is a small plain function of floats so that the GPU compute shader can mirror it
// line by line; `develop_pixel` chains them. Light and colour steps work on linear ACEScg (AP1)
// values; from the HSL mixer on, the steps work on sRGB-encoded values in 0..1.
//
//   GlobalDevelopParams p = make_global_develop_params(adjustments.sanitized(), stats);
//   CurveTable curves = build_curve_table(adjustments.tone_curves);
//   Rgb out = develop_pixel({r, g, b}, fine, broad, x, y, width, height, p, curves);
//
// Every float operation is written in the order the GPU port must use; the build disables fused
// multiply-add so results are reproducible.
//
// Thread safety: pure functions of their arguments; safe on any thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "zavren/color_mgmt/lab.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/develop_params/global_develop_params.hpp"

namespace zavren::preview_tone {

// The parameters are prepared once per develop, for this develop and the GPU's alike.
using develop_params::build_curve_table;
using develop_params::CurveTable;
using develop_params::GlobalDevelopParams;
using develop_params::make_global_develop_params;
using develop_params::Rgb;
using develop_params::wheel_tint;

// floor() of a float without the library call or a float-to-integer conversion (which the
// compiler will not evaluate speculatively, so a loop with one under a condition stays scalar):
// adding and taking away 2^23 rounds a value below 2^23 in magnitude to a whole number, one
// less where that rounded up. From 2^23 on every float is whole and is its own floor, as are
// infinities and NaN. Branch-free, so loops over it vectorize. Gives +0 for −0.
inline float floor_float(float v) {
  const float magic = v < 0.0f ? -8388608.0f : 8388608.0f;
  const float r = (v + magic) - magic;
  const float f = r > v ? r - 1.0f : r;
  return std::abs(v) < 8388608.0f ? f : v;
}

// ---- powers ---------------------------------------------------------------------------------
// exp2, log2, pow and cos written out as branch-free float arithmetic (bit operations, selects
// and polynomials), so that the CPU develop's loops over them compile to vector code. The steps
// below call these, never the library, so the per-pixel reference and the row passes give the
// same bytes. Accuracy: exp2 within 1.1e-7 relative (a degree-6 polynomial on −0.5..0.5, with
// float rounding); pow_positive, as exp2 of y = k·log2 x, within
// 5e-7 relative while |y| < 4 (x^k above 1/16, the light the develop's powers mostly see) and
// growing with the float step of y to 2.5e-6 at |y| = 40; cos_pi within 3e-7 absolute. All of
// it well below one 16-bit level (1.5e-5).
//
// They are always inlined: a loop over a call cannot be vectorized.

// 2^x; 0 below −126 (where 2^x is a subnormal), +inf from 127.5 on (2^x is still a finite
// float up to 128, but no develop step comes anywhere near such an exponent), NaN for NaN.
[[gnu::always_inline]] inline float exp2_approx(float x) {
  const float xc = x < -126.0f ? -126.0f : (x < 128.0f ? x : 128.0f);
  // n = round(xc) (ties up), r = xc − n in −0.5..0.5 (exact). v is within ±2^22, where adding
  // and taking away 1.5 · 2^23 gives the nearest whole number; one less where that rounded up.
  const float v = xc + 0.5f;
  const float nearest = (v + 12582912.0f) - 12582912.0f;
  const float n = nearest > v ? nearest - 1.0f : nearest;
  const float r = xc - n;
  // 2^r interpolated at the Chebyshev points of degree 6 (within 1e-7 relative in float).
  float p = 1.54614449e-4f;
  p = p * r + 1.34004280e-3f;
  p = p * r + 9.61805694e-3f;
  p = p * r + 5.55032715e-2f;
  p = p * r + 2.40226507e-1f;
  p = p * r + 6.93147182e-1f;
  p = p * r + 1.0f;
  // 2^n from its exponent bits; n is −126..128 (128 only from 127.5 on, and then replaced by
  // the select below). 2^23 + 127 + n is a float whose low mantissa bits are n + 127.
  const std::uint32_t biased = std::bit_cast<std::uint32_t>(n + 8388735.0f) - 0x4B000000u;
  const float scale = std::bit_cast<float>(biased << 23);
  const float result = x < -126.0f ? 0.0f : (xc < 127.5f ? p * scale : HUGE_VALF);
  return x == x ? result : x;
}

// log2 x for finite x > 0 (subnormals included); callers handle 0, infinities and NaN.
[[gnu::always_inline]] inline float log2_positive(float x) {
  // Subnormals are scaled into the normal range first.
  const bool tiny = x < 1.17549435e-38f;
  const float xs = tiny ? x * 16777216.0f : x;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(xs);
  const float e0 =
      static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 127) - (tiny ? 24.0f : 0.0f);
  // x = 2^e · m with m in [√½, √2).
  const float m0 = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
  const bool high = m0 > 1.41421356f;
  const float m = high ? m0 * 0.5f : m0;
  const float e = high ? e0 + 1.0f : e0;
  // ln m = 2 atanh(s), s = (m − 1) / (m + 1), |s| ≤ 0.172: the odd series to s^11 (truncation
  // under 1e-9).
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  float q = 1.0f / 11.0f;
  q = q * s2 + 1.0f / 9.0f;
  q = q * s2 + 1.0f / 7.0f;
  q = q * s2 + 1.0f / 5.0f;
  q = q * s2 + 1.0f / 3.0f;
  q = q * s2 + 1.0f;
  const float ln_m = 2.0f * s * q;
  return e + ln_m * 1.44269504f;
}

// x^k for x > 0 and k > 0: +inf for +inf, NaN for NaN.
[[gnu::always_inline]] inline float pow_positive(float x, float k) {
  const float r = exp2_approx(k * log2_positive(x));
  return x <= 3.40282347e38f ? r : x;
}

// cos(π·u) for u in 0..1: −sin(π·(u − ½)) as an odd polynomial to degree 11 (truncation under
// 6e-8).
[[gnu::always_inline]] inline float cos_pi(float u) {
  const float a = 3.14159265f * (u - 0.5f);
  const float a2 = a * a;
  float q = -2.5052108e-8f;
  q = q * a2 + 2.7557319e-6f;
  q = q * a2 - 1.9841270e-4f;
  q = q * a2 + 8.3333333e-3f;
  q = q * a2 - 1.6666667e-1f;
  q = q * a2 + 1.0f;
  return -(a * q);
}

// ---- conversions ----------------------------------------------------------------------------

inline float srgb_decode(float c) {
  return color_mgmt::srgb_decode(c);
}
// The sRGB transfer curve on clamped values, with pow_positive for the power.
[[gnu::always_inline]] inline float srgb_encode(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? 12.92f * c : 1.055f * pow_positive(c, 1.0f / 2.4f) - 0.055f;
}

inline Rgb linear_srgb_to_acescg(Rgb c) {
  return {0.6130974f * c[0] + 0.3395231f * c[1] + 0.0473795f * c[2],
          0.0701937f * c[0] + 0.9163539f * c[1] + 0.0134524f * c[2],
          0.0206156f * c[0] + 0.1095698f * c[1] + 0.8698146f * c[2]};
}

inline Rgb srgb_to_acescg(Rgb c) {
  return linear_srgb_to_acescg({srgb_decode(c[0]), srgb_decode(c[1]), srgb_decode(c[2])});
}

// Linear sRGB (before the encode) from ACEScg.
inline Rgb acescg_to_linear_srgb(Rgb c) {
  return {1.7050509f * c[0] - 0.6217921f * c[1] - 0.0832588f * c[2],
          -0.1302564f * c[0] + 1.1408048f * c[1] - 0.0105484f * c[2],
          -0.0240034f * c[0] - 0.1289690f * c[1] + 1.1529724f * c[2]};
}

inline Rgb acescg_to_srgb(Rgb c) {
  const Rgb l = acescg_to_linear_srgb(c);
  return {srgb_encode(l[0]), srgb_encode(l[1]), srgb_encode(l[2])};
}

inline float ap1_luminance(Rgb c) {
  return 0.2722287f * c[0] + 0.6740818f * c[1] + 0.0536895f * c[2];
}
inline float rec709_luma(Rgb c) {
  return contracts::luma_rec709(c[0], c[1], c[2]);
}

// std::clamp(v, 0, 1) and std::max(a, b), written on values (same results, NaN included) so
// that loops over them compile to vector selects.
inline float clamp01(float v) {
  return v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v);
}
inline float max_value(float a, float b) {
  return a < b ? b : a;
}

// Hue in degrees 0..360, saturation and value in 0..1.
inline Rgb rgb_to_hsv(Rgb c) {
  const float r = clamp01(c[0]);
  const float g = clamp01(c[1]);
  const float b = clamp01(c[2]);
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float d = mx - mn;
  // The hue by whichever channel is the largest: all three are computed and one chosen.
  const float x = (g - b) / d;
  const float from_r = 60.0f * (x - 6.0f * floor_float(x / 6.0f));
  const float from_g = 60.0f * ((b - r) / d + 2.0f);
  const float from_b = 60.0f * ((r - g) / d + 4.0f);
  const float h = d >= 1e-6f ? (std::abs(mx - r) < 1e-6f   ? from_r
                                : std::abs(mx - g) < 1e-6f ? from_g
                                                           : from_b)
                             : 0.0f;
  const float s = mx > 1e-6f ? d / mx : 0.0f;
  return {h, s, mx};
}

inline Rgb hsv_to_rgb(Rgb hsv) {
  const float h = hsv[0] - 360.0f * floor_float(hsv[0] / 360.0f);
  const float s = clamp01(hsv[1]);
  const float v = clamp01(hsv[2]);
  const float c = v * s;
  const float hh = h / 60.0f;
  const float x = c * (1.0f - std::abs((hh - 2.0f * floor_float(hh / 2.0f)) - 1.0f));
  const float m = v - c;
  // By sextant: (c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c), else (c, 0, x).
  const float r = h < 60.0f    ? c
                  : h < 120.0f ? x
                  : h < 180.0f ? 0.0f
                  : h < 240.0f ? 0.0f
                  : h < 300.0f ? x
                               : c;
  const float g = h < 60.0f ? x : h < 120.0f ? c : h < 180.0f ? c : h < 240.0f ? x : 0.0f;
  const float b = h < 60.0f    ? 0.0f
                  : h < 120.0f ? 0.0f
                  : h < 180.0f ? x
                  : h < 240.0f ? c
                  : h < 300.0f ? c
                               : x;
  return {r + m, g + m, b + m};
}

inline float hue_distance(float a, float b) {
  const float diff = std::abs(a - b);
  // The remainder by 360 (the value itself below 360), branch-free.
  const float d = diff < 360.0f ? diff : diff - 360.0f * floor_float(diff / 360.0f);
  return d > 180.0f ? 360.0f - d : d;
}

// Column k (0 master, 1 red, 2 green, 3 blue) of the curve table at v, linearly interpolated.
inline float curve_lookup(const CurveTable& table, int k, float v) {
  const float xf = clamp01(v) * 255.0f;
  const int whole = static_cast<int>(xf);  // xf is 0..255: truncation is the floor
  const int i0 = std::min(whole, 255);
  const int i1 = std::min(whole, 254) + 1;
  const float f = xf - static_cast<float>(i0);
  return f * table[i1][k] + (1.0f - f) * table[i0][k];
}

// Reproducible noise in −1..1 from the pixel's position in the whole image.
inline float grain_hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t n = x * 374761393u + y * 668265263u;
  n = (n ^ (n >> 13)) * 1274126177u;
  n = n ^ (n >> 16);
  return static_cast<float>(n & 0xFFFFu) / 32767.5f - 1.0f;
}

// ---- steps, in develop order ----------------------------------------------------------------

// 1. Exposure on linear ACEScg.
inline Rgb step_exposure(Rgb v, const GlobalDevelopParams& p) {
  return {v[0] * p.exposure_gain, v[1] * p.exposure_gain, v[2] * p.exposure_gain};
}

// 2. White balance.
inline Rgb step_white_balance(Rgb v, const GlobalDevelopParams& p) {
  return {v[0] * p.white_balance[0], v[1] * p.white_balance[1], v[2] * p.white_balance[2]};
}

// 3. Dehaze.
inline Rgb step_dehaze(Rgb v, const GlobalDevelopParams& p) {
  if (!(std::abs(p.dehaze) > 1e-3f)) return v;
  const float d = p.dehaze / 100.0f;
  const float gain = 1.0f + 0.32f * d;
  const float lift = 0.055f * d;
  return {std::max((v[0] - lift) * gain, 0.0f), std::max((v[1] - lift) * gain, 0.0f),
          std::max((v[2] - lift) * gain, 0.0f)};
}

// 4. Highlights, shadows, whites and blacks as one exposure change weighted by tonal zone.
// The zone exposure in EV of a value.
inline float zone_ev(Rgb v, const GlobalDevelopParams& p) {
  const float luma = max_value(ap1_luminance(v), 1e-6f);
  const float hw = clamp01((luma - 0.35f) / 0.65f);
  const float sw = 1.0f - clamp01(luma / 0.38f);
  const float lc = clamp01(luma);
  return (p.highlights / 100.0f) * 0.95f * (hw * hw) + (p.shadows / 100.0f) * 1.15f * (sw * sw) +
         (p.whites / 100.0f) * 0.75f * lc + (p.blacks / 100.0f) * 0.45f * (1.0f - lc);
}
inline Rgb step_zones(Rgb v, const GlobalDevelopParams& p) {
  // With all four sliders at 0 the zone exposure is exactly 0 for every pixel.
  if (!p.zones) return v;
  const float ev = zone_ev(v, p);
  if (!(std::abs(ev) > 1e-5f)) return v;
  const float gain = exp2_approx(ev);
  return {v[0] * gain, v[1] * gain, v[2] * gain};
}

// 5. Highlight shoulder, always: values above 0.85 roll off below 1.25.
inline float shoulder(float v) {
  const float c = max_value(v, 0.0f);
  // Both branches are evaluated and one chosen (vector-friendly; the same value either way).
  const float over = c - 0.85f;
  const float rolled = 0.85f + over / (1.0f + 2.5f * over);
  return c > 0.85f ? rolled : c;
}
inline Rgb step_shoulder(Rgb v) {
  return {shoulder(v[0]), shoulder(v[1]), shoulder(v[2])};
}

// 6. Contrast around middle grey 0.18, always.
inline float contrast_channel(float c, float k) {
  if (!(c > 0.0f)) return 0.0f;
  // x^1 is x exactly, so the power is only evaluated when it changes something.
  return k == 1.0f ? 0.18f * (c / 0.18f) : 0.18f * pow_positive(c / 0.18f, k);
}
inline Rgb step_contrast(Rgb v, const GlobalDevelopParams& p) {
  const float k = p.contrast_power;
  return {contrast_channel(v[0], k), contrast_channel(v[1], k), contrast_channel(v[2], k)};
}

// 7. Clarity and texture: local contrast from the encoded luma of the source pixel (sl) against
// its fine (4-neighbour) and broad (5 × 5 grid, step 3) neighbourhood means.
inline Rgb step_clarity_texture(Rgb v, float sl, float fine, float broad,
                                const GlobalDevelopParams& p) {
  if (!p.neighbourhood) return v;
  const float mid = clamp01(4.0f * sl * (1.0f - sl));
  const float gain = std::clamp(1.0f + (sl - broad) * (p.clarity / 100.0f) * 0.95f * mid +
                                    (sl - fine) * (p.texture / 100.0f) * 0.85f,
                                0.35f, 2.2f);
  return {v[0] * gain, v[1] * gain, v[2] * gain};
}

// 8. Colour wheels: a tint and a brightness offset per tonal range.
inline Rgb step_color_wheels(Rgb v, const GlobalDevelopParams& p) {
  if (!p.wheels) return v;
  const float wl = clamp01(ap1_luminance(v));
  const float s0 = 1.0f - clamp01(2.2f * wl);
  const float shadow_w = s0 * s0;
  const float h0 = clamp01((wl - 0.35f) / 0.65f);
  const float highlight_w = h0 * h0;
  const float mid_w = std::max(1.0f - shadow_w - highlight_w, 0.0f);
  const float offset = (p.wheel_luminance[0] / 100.0f) * 0.06f * shadow_w +
                       (p.wheel_luminance[1] / 100.0f) * 0.08f * mid_w +
                       (p.wheel_luminance[2] / 100.0f) * 0.08f * highlight_w;
  Rgb out;
  for (int c = 0; c < 3; ++c) {
    const float tint = shadow_w * p.wheel_tint[0][c] + mid_w * p.wheel_tint[1][c] +
                       highlight_w * p.wheel_tint[2][c];
    out[c] = std::max(v[c] * (1.0f + tint) + offset, 0.0f);
  }
  return out;
}

// 9. Vibrance and saturation around the AP1 luminance; warm, skin-like colours (R > G > B) get
// less vibrance.
inline Rgb step_vibrance_saturation(Rgb v, const GlobalDevelopParams& p) {
  const float luma = ap1_luminance(v);
  float factor = 1.0f + (p.saturation / 100.0f) * 0.85f;
  if (std::abs(p.vibrance) > 1e-3f) {
    const float mx = std::max(std::max(v[0], std::max(v[1], v[2])), 1e-5f);
    const float mn = std::max(std::min(v[0], std::min(v[1], v[2])), 0.0f);
    const float current = clamp01((mx - mn) / mx);
    const float protect = v[0] > v[1] && v[1] > v[2] ? 0.45f : 1.0f;
    factor += (p.vibrance / 100.0f) * 0.65f * (1.0f - current) * protect;
  }
  const float f = std::max(factor, 0.0f);
  return {std::max(luma + (v[0] - luma) * f, 0.0f), std::max(luma + (v[1] - luma) * f, 0.0f),
          std::max(luma + (v[2] - luma) * f, 0.0f)};
}

// 10. HSL mixer on encoded values: eight hue bands with raised-cosine weights.
inline constexpr std::array<float, 8> kHslCentres = {0, 28, 58, 118, 178, 225, 278, 325};
inline constexpr std::array<float, 8> kHslHalfWidths = {32, 30, 34, 54, 48, 48, 48, 40};

// The hue, saturation and luminance shifts of the active bands at an HSV value.
inline Rgb hsl_shift(Rgb hsv, const GlobalDevelopParams& p) {
  float dh = 0, ds = 0, dl = 0;
  for (int band = 0; band < 8; ++band) {
    // A band whose three sliders are 0 adds exactly 0 to each sum: skipped.
    if (p.hsl[band][0] == 0.0f && p.hsl[band][1] == 0.0f && p.hsl[band][2] == 0.0f) continue;
    const float dist = hue_distance(hsv[0], kHslCentres[band]);
    if (dist < kHslHalfWidths[band]) {
      const float u = dist / kHslHalfWidths[band];
      const float weight = 0.5f * (1.0f + cos_pi(u));
      dh += (p.hsl[band][0] / 100.0f) * 28.0f * weight;
      ds += (p.hsl[band][1] / 100.0f) * weight;
      dl += (p.hsl[band][2] / 100.0f) * 0.35f * weight;
    }
  }
  return {dh, ds, dl};
}

// The shifts applied to an HSV value, gated by its saturation; back to RGB.
inline Rgb hsl_apply(Rgb hsv, Rgb shift) {
  const float dh = shift[0];
  const float ds = shift[1];
  const float dl = shift[2];
  const float gate = clamp01(6.0f * hsv[1]);
  hsv[0] += dh * gate;
  hsv[1] = clamp01(hsv[1] * (1.0f + ds * gate));
  hsv[2] = clamp01(hsv[2] * (1.0f + dl * gate));
  return hsv_to_rgb(hsv);
}

inline Rgb step_hsl(Rgb v, const GlobalDevelopParams& p) {
  if (!p.hsl_mixer) return v;
  const Rgb hsv = rgb_to_hsv(v);
  return hsl_apply(hsv, hsl_shift(hsv, p));
}

// 11. Black and white.
inline Rgb step_black_and_white(Rgb v, const GlobalDevelopParams& p) {
  if (!p.black_and_white) return v;
  const float g = clamp01(contracts::luma_rec601(v[0], v[1], v[2]));
  return {g, g, g};
}

// 12. Tone curves: the master curve, then the channel's own.
inline Rgb step_curves(Rgb v, const GlobalDevelopParams& p, const CurveTable& table) {
  if (!p.curves) return v;
  Rgb out;
  for (int c = 0; c < 3; ++c) {
    const float master = p.curve_diagonal[0] ? v[c] : curve_lookup(table, 0, v[c]);
    out[c] = p.curve_diagonal[c + 1] ? master : curve_lookup(table, c + 1, master);
  }
  return out;
}

// 13. Colour match: move the CIELAB statistics of the photo toward the target's.
inline Rgb step_color_match(Rgb v, const GlobalDevelopParams& p) {
  if (!p.colour_match) return v;
  const color_mgmt::Lab lab = color_mgmt::srgb_to_lab(v);
  const auto& sm = p.source.mean;
  const auto& ss = p.source.std;
  const auto& tm = p.target.mean;
  const auto& ts = p.target.std;
  const float sl = std::clamp(ts[0] / std::max(ss[0], 0.5f), 0.4f, 2.2f);
  const float sa = std::clamp(ts[1] / std::max(ss[1], 0.5f), 0.35f, 2.2f);
  const float sb = std::clamp(ts[2] / std::max(ss[2], 0.5f), 0.35f, 2.2f);
  const float l =
      p.match_luminance ? std::clamp(tm[0] + (lab[0] - sm[0]) * sl, 0.0f, 100.0f) : lab[0];
  const float a = tm[1] + (lab[1] - sm[1]) * sa;
  const float b = tm[2] + (lab[2] - sm[2]) * sb;
  const Rgb matched = color_mgmt::lab_to_srgb({l, a, b});
  const float w = p.match_weight;
  return {clamp01(w * matched[0] + (1.0f - w) * v[0]), clamp01(w * matched[1] + (1.0f - w) * v[1]),
          clamp01(w * matched[2] + (1.0f - w) * v[2])};
}

// 14. Vignette from the pixel's position in the whole image: its coordinates run from −1 at one
// edge to 1 at the other, through pixel centres.
inline bool vignette_active(const GlobalDevelopParams& p) {
  return std::abs(p.vignette) > 1e-3f;
}
inline float vignette_coordinate(std::uint32_t position, std::uint32_t extent) {
  return ((static_cast<float>(position) + 0.5f) / static_cast<float>(std::max(extent, 1u))) * 2.0f -
         1.0f;
}
// The vignette at coordinates (nx, ny) from vignette_coordinate.
inline Rgb step_vignette_at(Rgb v, float nx, float ny, const GlobalDevelopParams& p) {
  if (!vignette_active(p)) return v;
  const float r2 = (nx * nx + ny * ny) * 0.5f;
  const float factor = std::clamp(1.0f + (p.vignette / 100.0f) * 0.85f * r2, 0.12f, 1.85f);
  return {clamp01(v[0] * factor), clamp01(v[1] * factor), clamp01(v[2] * factor)};
}
inline Rgb step_vignette(Rgb v, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height, const GlobalDevelopParams& p) {
  if (!vignette_active(p)) return v;
  return step_vignette_at(v, vignette_coordinate(x, width), vignette_coordinate(y, height), p);
}

// 15. Grain, strongest in the midtones.
inline Rgb step_grain(Rgb v, std::uint32_t x, std::uint32_t y, const GlobalDevelopParams& p) {
  if (!(p.grain > 1e-3f)) return v;
  const float gl = rec709_luma(v);
  const float bell = clamp01(4.0f * gl * (1.0f - gl));
  const float n = grain_hash(x, y) * (p.grain / 100.0f) * 0.085f * (0.25f + 0.75f * bell);
  return {clamp01(v[0] + n), clamp01(v[1] + n), clamp01(v[2] + n)};
}

// Steps 7 to 9: the value after contrast through clarity and texture, colour wheels, vibrance and
// saturation.
inline Rgb develop_linear_local(Rgb v, float sl, float fine, float broad,
                                const GlobalDevelopParams& p) {
  v = step_clarity_texture(v, sl, fine, broad, p);
  v = step_color_wheels(v, p);
  return step_vibrance_saturation(v, p);
}

// Steps 1 to 9 on linear ACEScg, from the decoded source: the result is still linear ACEScg.
inline Rgb develop_linear(Rgb acescg, float sl, float fine, float broad,
                          const GlobalDevelopParams& p) {
  Rgb v = step_exposure(acescg, p);
  v = step_white_balance(v, p);
  v = step_dehaze(v, p);
  v = step_zones(v, p);
  v = step_shoulder(v);
  v = step_contrast(v, p);
  return develop_linear_local(v, sl, fine, broad, p);
}

// Steps 10 to 15 on encoded values, with the pixel's vignette coordinates (nx, ny) already
// computed by vignette_coordinate (a caller may keep them per row and column).
// Steps 10 to 13: HSL mixer, black and white, tone curves, colour match.
// Steps 11 to 13.
inline Rgb develop_encoded_tone(Rgb v, const GlobalDevelopParams& p, const CurveTable& curves) {
  v = step_black_and_white(v, p);
  v = step_curves(v, p, curves);
  return step_color_match(v, p);
}
inline Rgb develop_encoded_colour(Rgb v, const GlobalDevelopParams& p, const CurveTable& curves) {
  return develop_encoded_tone(step_hsl(v, p), p, curves);
}
// Steps 14 and 15: vignette and grain.
inline Rgb develop_encoded_finish(Rgb v, std::uint32_t x, std::uint32_t y, float nx, float ny,
                                  const GlobalDevelopParams& p) {
  v = step_vignette_at(v, nx, ny, p);
  return step_grain(v, x, y, p);
}
inline Rgb develop_encoded_at(Rgb v, std::uint32_t x, std::uint32_t y, float nx, float ny,
                              const GlobalDevelopParams& p, const CurveTable& curves) {
  return develop_encoded_finish(develop_encoded_colour(v, p, curves), x, y, nx, ny, p);
}

// Steps 10 to 15 on encoded values.
inline Rgb develop_encoded(Rgb v, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                           std::uint32_t height, const GlobalDevelopParams& p,
                           const CurveTable& curves) {
  const bool vignette = vignette_active(p);
  const float nx = vignette ? vignette_coordinate(x, width) : 0.0f;
  const float ny = vignette ? vignette_coordinate(y, height) : 0.0f;
  return develop_encoded_at(v, x, y, nx, ny, p, curves);
}

// One pixel through every step: `src` is its sRGB-encoded R, G, B in 0..1; `fine` and `broad`
// the neighbourhood lumas of step 7 (unused unless clarity or texture is in use); (x, y) its
// position in a width × height image. Returns encoded R, G, B in 0..1.
inline Rgb develop_pixel(Rgb src, float fine, float broad, std::uint32_t x, std::uint32_t y,
                         std::uint32_t width, std::uint32_t height, const GlobalDevelopParams& p,
                         const CurveTable& curves) {
  const Rgb linear = develop_linear(srgb_to_acescg(src), rec709_luma(src), fine, broad, p);
  return develop_encoded(acescg_to_srgb(linear), x, y, width, height, p, curves);
}

// Whether steps 10 to 15 leave encoded values unchanged (then a pixel's byte follows from its
// linear value alone).
bool encoded_steps_idle(const GlobalDevelopParams& p);

}  // namespace zavren::preview_tone
