// The vector form of the sky's row, written once with Highway for AVX2 and AVX-512
// (foreach_target.h compiles this file once per target); blend_sky_row_plain in sky.cpp is the
// reference. A row's sky height, band weight and reflection depth are the same for all its pixels
// and are worked out once; the procedural skies' sines are Highway's, a vector of pixels at a
// time. The stars stay with the library's sine: they switch on at a hard threshold, where a
// last-place difference would light a whole star or not.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sky_pass.hpp"
#include "zavren/filters_fx/effect_math.hpp"
#include "zavren/sky/sky.hpp"
#include "zavren/tool_common/vector_forms.hpp"
#include "zavren/tool_common/vector_targets.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this name again for the further targets, so it must stay this file's
// own name and follow the file if it is renamed.
#define HWY_TARGET_INCLUDE "sky_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// After highway.h: the math functions of the target being compiled.
#include <hwy/contrib/math/math-inl.h>

#include "zavren/tool_common/vector_pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zavren::sky::detail::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using namespace tool_common::HWY_NAMESPACE;
using contracts::SkyPreset;

namespace {

// v − ⌊v⌋ as fract(): the remainder of 1 is exact, a negative one moves up by 1.
HWY_INLINE FloatV fractv(FloatV v) {
  // Trunc rounds toward zero, so −0.3 leaves −0.3 and becomes 0.7. A tiny negative such as −1e-9
  // rounds up to exactly 1.0, so callers must accept 1 as a result.
  const FloatV f = hn::Sub(v, hn::Trunc(v));
  return hn::IfThenElse(hn::Lt(f, hn::Zero(Floats())), hn::Add(f, splat(1.0f)), f);
}
HWY_INLINE FloatV sinv(FloatV v) {
  return hn::Sin(Floats(), v);
}

// cloud_field for a vector of x and one clamped y.
FloatV clouds(FloatV x, float y) {
  // Only the x phase differs between pixels. The y phase b is a scalar, so its cosine is taken
  // once per octave for the whole vector.
  FloatV a = hn::Add(hn::Mul(splat(7.5f), x), splat(1.2f));
  float b = 4.5f * y + 0.4f;
  FloatV s = hn::Zero(Floats());
  float weight = 0.5f;
  // The weights 0.5, 0.25, 0.125 and 0.0625 add up to 0.9375. Each wave lies in −2..2, so o can
  // reach −0.5 or 1.5 and the sum has to be clamped afterwards.
  for (int n = 0; n < 4; ++n) {
    const FloatV wave = hn::Add(sinv(hn::Add(hn::Mul(splat(1.3f), a), splat(0.7f * b))),
                                hn::Mul(sinv(a), splat(std::cos(b))));
    const FloatV o = hn::Add(splat(0.5f), hn::Mul(splat(0.5f), wave));
    s = hn::Add(s, hn::Mul(splat(weight), o));
    weight *= 0.5f;
    a = hn::Mul(a, splat(2.15f));
    b *= 2.15f;
  }
  // Sums up to 0.42 are clear sky and sums from 0.87 are full cloud; 0.645 gives 0.5.
  return clamp_between(hn::Div(hn::Sub(clamp_between(s, 0.0f, 1.0f), splat(0.42f)), splat(0.45f)),
                       0.0f, 1.0f);
}

struct Colour {
  FloatV c[3];
};

// sample_sky's colour for a vector of x and one y.
Colour sky_at(SkyPreset preset, const SkyLook& look, FloatV x, float y) {
  const float yc = std::min(std::max(y, 0.0f), 1.0f);
  Colour g;
  for (int c = 0; c < 3; ++c) g.c[c] = splat(look.zenith[c] * (1.0f - yc) + look.horizon[c] * yc);
  Colour out;
  if (preset == SkyPreset::StarryMilkyWay) {
    // The band's centre runs diagonally, from x ≈ 0.17 at the zenith to x ≈ 0.83 at the horizon.
    // At x = 0, y = 1 the product is 3.5 × 0.75, reach is capped at 1 and the band adds nothing.
    const FloatV reach = hn::Min(
        splat(1.0f),
        hn::Mul(splat(3.5f), hn::Abs(hn::Sub(hn::Sub(hn::Mul(splat(0.9f), x), splat(0.6f * yc)),
                                             splat(0.15f)))));
    const FloatV band = hn::Mul(hn::Sub(splat(1.0f), reach), hn::Sub(splat(1.0f), reach));
    const float column = std::cos(719.0f * yc);
    // xs carries the x values in and the star brightness out. HWY_MAX_BYTES gives room for the
    // widest vector, and the aligned Store and Load need HWY_ALIGN.
    HWY_ALIGN float xs[HWY_MAX_BYTES / sizeof(float)];
    hn::Store(x, Floats(), xs);
    for (std::size_t i = 0; i < hn::Lanes(Floats()); ++i) {
      xs[i] = std::fabs(std::sin(839.0f * xs[i]) * column) > 0.996f ? 0.85f : 0.0f;
    }
    const FloatV star = hn::Load(Floats(), xs);
    const float band_colour[3] = {0.20f, 0.22f, 0.34f};
    for (int c = 0; c < 3; ++c) {
      out.c[c] = hn::Add(hn::Add(g.c[c], hn::Mul(band, splat(band_colour[c]))), star);
    }
  } else if (preset == SkyPreset::NordicMist) {
    const FloatV z = clouds(x, yc);
    const float mist[3] = {0.08f, 0.08f, 0.09f};
    for (int c = 0; c < 3; ++c) out.c[c] = hn::Add(g.c[c], hn::Mul(z, splat(mist[c])));
  } else {
    // The sun is added to the gradient before the clouds are mixed in, so clouds cover it. Its
    // glow is 1 at (0.65, 0.82) and ends about 0.48 away; halfway out the cube leaves 0.125.
    if (preset == SkyPreset::GoldenSunset) {
      const FloatV dx = hn::Sub(x, splat(0.65f));
      const float dy = yc - 0.82f;
      const FloatV glow = hn::Sub(
          splat(1.0f),
          clamp_between(hn::Mul(splat(2.1f), hn::Sqrt(hn::Add(hn::Mul(dx, dx), splat(dy * dy)))),
                        0.0f, 1.0f));
      const FloatV sun = hn::Mul(hn::Mul(glow, glow), glow);
      const float sun_colour[3] = {0.35f, 0.22f, 0.05f};
      for (int c = 0; c < 3; ++c) g.c[c] = hn::Add(g.c[c], hn::Mul(sun, splat(sun_colour[c])));
    }
    const FloatV k = hn::Mul(splat(look.cloud_share), clouds(x, yc));
    const FloatV rest = hn::Sub(splat(1.0f), k);
    for (int c = 0; c < 3; ++c) {
      out.c[c] = hn::Add(hn::Mul(k, splat(look.cloud[c])), hn::Mul(rest, g.c[c]));
    }
  }
  // Band, star, mist and sun are plain additions that can pass 1, so every preset is clamped here.
  for (FloatV& c : out.c) c = clamp_between(c, 0.0f, 1.0f);
  return out;
}

}  // namespace

void sky_row(const SkyPass& pass, std::uint32_t j, std::uint8_t* out) {
  const Floats d;
  const std::size_t lanes = hn::Lanes(d);
  const std::uint32_t W = pass.photo.width();
  const std::uint32_t H = pass.photo.height();
  const std::uint8_t* src = pass.photo.data().data() + std::size_t{j} * W * 4;
  const float v = filters_fx::unit_coord(j, H);
  // Sky height runs from 0 at the top row to 1 at pass.h and stays at 1 below it.
  const float sy = std::min(1.0f, v / pass.h);
  const SkyPreset preset = pass.settings.preset;
  const SkyLook look = look_of(preset);
  const FloatV zero = hn::Zero(d), one = splat(1.0f);
  // Sky weight of the row: 1 down to pass.h − pass.f, 0.5 at pass.h, 0 from pass.h + pass.f. With
  // 0.58 and 0.103 the fade spans 0.477 to 0.683.
  const float t = clampf((pass.h - v + pass.f) / (2.0f * pass.f), 0.0f, 1.0f);
  const auto my = static_cast<std::size_t>(std::round((pass.matte_h - 1) * v));
  const bool water = pass.w > 0.01f && v > pass.h;
  const float depth = water ? clampf((v - pass.h) / (1.0f - pass.h), 0.0f, 1.0f) : 0.0f;
  // The reflection is the sky upside down: the horizon colour (1) at the waterline, rising to sky
  // height 0.15 at the bottom row.
  const float mirror_y = clampf(1.0f - 0.85f * depth, 0.0f, 1.0f);
  // Copy the row in, so the vector code reads and writes whole vectors; every byte is then
  // written (alpha 255).
  std::copy(src, src + std::size_t{W} * 4, out);
  for_pixel_vectors(out, W, [&](std::uint8_t* px, std::size_t x) {
    const FloatV u = unit_columns(x, W);
    const Rgba photo = load_rgba_units(px);
    const FloatV L =
        hn::Add(hn::Add(hn::Mul(splat(0.299f), photo.r), hn::Mul(splat(0.587f), photo.g)),
                hn::Mul(splat(0.114f), photo.b));
    FloatV m = zero;
    if (pass.matte != nullptr) {
      HWY_ALIGN std::uint32_t mx[HWY_MAX_BYTES / sizeof(float)];
      HWY_ALIGN float values[HWY_MAX_BYTES / sizeof(float)];
      hn::Store(hn::BitCast(Units(), round_half_away(
                                         hn::Mul(splat(static_cast<float>(pass.matte_w - 1)), u))),
                Units(), mx);
      const std::uint8_t* mrow = pass.matte + std::size_t{pass.matte_w} * my;
      // Matte bytes are fetched lane by lane from the nearest column; the min keeps the index
      // inside the matte row.
      for (std::size_t i = 0; i < lanes; ++i) values[i] = mrow[std::min(mx[i], pass.matte_w - 1)];
      m = hn::Div(hn::Load(d, values), splat(255.0f));
    }
    const FloatV sx = fractv(hn::Add(splat(pass.shift), u));
    // Blueness: light blue (0.6, 0.8, 1) reaches 1, black gives 0.25 / 0.45 ≈ 0.56 and pure red 0.
    const FloatV b = clamp_between(
        hn::Div(hn::Add(hn::Sub(photo.b, hn::Mul(splat(0.72f), photo.r)), splat(0.25f)),
                splat(0.45f)),
        0.0f, 1.0f);
    const FloatV e = clamp_between(hn::Div(hn::Sub(L, splat(0.42f)), splat(0.32f)), 0.0f, 1.0f);
    // The floors 0.35 and 0.45 let dark or unblue pixels still take some sky: pure red above the
    // band gets 0.35 × 0.45 ≈ 0.16. A matte of 1 brings the weight to 0.
    const FloatV alpha = clamp_between(
        hn::Mul(hn::Mul(hn::Mul(hn::Sub(one, m), hn::Add(splat(0.35f), hn::Mul(splat(0.65f), e))),
                        splat(t)),
                hn::Add(splat(0.45f), hn::Mul(splat(0.55f), b))),
        0.0f, 1.0f);
    Colour sky{{zero, zero, zero}};
    if (pass.custom != nullptr) {
      HWY_ALIGN float cx[HWY_MAX_BYTES / sizeof(float)];
      HWY_ALIGN float rgb[3][HWY_MAX_BYTES / sizeof(float)];
      hn::Store(sx, d, cx);
      // The custom picture is addressed with the photo's W and H, so it must already have the
      // photo's size.
      const auto cy = static_cast<std::size_t>((H - 1) * sy);
      const std::uint8_t* crow = pass.custom->data().data() + cy * W * 4;
      for (std::size_t i = 0; i < lanes; ++i) {
        const std::uint8_t* c = crow + static_cast<std::size_t>((W - 1) * cx[i]) * 4;
        for (int k = 0; k < 3; ++k) rgb[k][i] = c[k] / 255.0f;
      }
      for (int k = 0; k < 3; ++k) sky.c[k] = hn::Load(d, rgb[k]);
    } else if (!hn::AllFalse(d, hn::Gt(alpha, zero))) {
      sky = sky_at(preset, look, sx, sy);
    }
    const FloatV P[3] = {photo.r, photo.g, photo.b};
    Colour lit;
    for (int c = 0; c < 3; ++c) {
      // A tint of 1.08 with pass.r = 1 scales the channel by 1.052. The matte plays no part, so
      // the subject is relit too.
      lit.c[c] = clamp_between(hn::Mul(P[c], splat(1.0f + 0.65f * pass.r * (pass.tint[c] - 1.0f))),
                               0.0f, 1.0f);
    }
    if (water) {
      const FloatV q = clamp_between(
          hn::Div(hn::Add(hn::Sub(photo.b, hn::Mul(splat(0.82f), photo.r)), splat(0.16f)),
                  splat(0.38f)),
          0.0f, 1.0f);
      const FloatV l = clamp_between(hn::Div(hn::Sub(L, splat(0.18f)), splat(0.45f)), 0.0f, 1.0f);
      const FloatV a = clamp_between(
          hn::Mul(hn::Mul(hn::Mul(q, l), splat(pass.w * (0.42f * depth + 0.28f))), hn::Sub(one, m)),
          0.0f, 0.72f);
      // Lanes are masked one by one: a matte byte of 63 still reflects, 64 does not.
      const auto reflect = hn::And(hn::Lt(m, splat(0.25f)), hn::Gt(a, zero));
      if (!hn::AllFalse(d, reflect)) {
        const FloatV ripple = sinv(hn::Add(hn::Mul(splat(12.0f), u), splat(95.0f * v)));
        // The ripple shifts x by at most 0.008, growing with depth. The mirror comes from the
        // preset's procedural sky even when a custom picture is set.
        const Colour mirror = sky_at(
            preset, look,
            fractv(hn::Add(sx, hn::Mul(hn::Mul(splat(0.008f), ripple), splat(depth)))), mirror_y);
        const FloatV keep = hn::Sub(one, a);
        for (int c = 0; c < 3; ++c) {
          const FloatV mixed =
              hn::Add(hn::Mul(lit.c[c], keep), hn::Mul(hn::Mul(a, splat(0.85f)), mirror.c[c]));
          lit.c[c] = hn::IfThenElse(reflect, mixed, lit.c[c]);
        }
      }
    }
    // The sky goes over the relit and reflected colour, so in the fade below pass.h a pixel can
    // show both.
    const FloatV rest = hn::Sub(one, alpha);
    IntV level[3];
    for (int c = 0; c < 3; ++c) {
      level[c] = unit_levels(hn::Add(hn::Mul(alpha, sky.c[c]), hn::Mul(rest, lit.c[c])));
    }
    store_rgba(level[0], level[1], level[2], hn::Set(Units(), 0xFF000000u), px);
  });
}

}  // namespace zavren::sky::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace zavren::sky::detail {

namespace {

// HWY_ONCE holds only in the last pass, when both target namespaces exist. N_AVX3 is Highway's
// AVX-512 target, and the order must match the arguments of pick_vector_form.
constexpr SkyRowForm kSkyRow[] = {blend_sky_row_plain, N_AVX2::sky_row, N_AVX3::sky_row};

}  // namespace

SkyRowForm sky_row_form() {
  return tool_common::pick_vector_form(kSkyRow[0], kSkyRow[1], kSkyRow[2]);
}

}  // namespace zavren::sky::detail

#endif  // HWY_ONCE
