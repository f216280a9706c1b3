// Sun rays, the prism rainbow streak and the water mirror.
#include "fx_kinds.hpp"
#include "vector_forms.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;

// Adds one row of rays to the RGBA bytes in row, at the height r.v. F divides nearly every
// distance here and has to be above zero, which draw_sun_rays ensures by clamping it to 0.3 or
// more.
void sun_rays_row_plain(const SunRaysRow& r, std::uint8_t* row) {
  const float F = r.F, rays = r.rays, phase = r.phase, v = r.v;
  const float pos_x = r.pos_x, pos_y = r.pos_y;
  const std::uint8_t variant = r.variant;
  for (std::uint32_t x = 0; x < r.w; ++x) {
    const float u = unit_coord(x, r.w);
    const float dx = (u - pos_x) * r.aspect, dy = v - pos_y;
    const float phi = std::atan2(dy, dx) + r.theta;
    // The waves are moved from -1..1 to 0..1, and the weights of each sum below add up to 1. So
    // base stays within 0..1, and the pow with a fractional exponent never gets a negative base,
    // which would give NaN.
    const float wa = 0.5f * std::sin(phi * rays + phase) + 0.5f;
    const float wb = 0.5f * std::sin(phase * (-0.7f) + rays * 1.71f * phi) + 0.5f;
    const float wc = 0.5f * std::cos(phase * 1.3f + rays * 0.43f * phi) + 0.5f;
    const float flicker = 0.38f * std::sin(phase * 0.5f + phi * 2.3f) + 0.62f;
    float base, p;
    if (variant == 1) {
      base = wc * 0.45f + wa * 0.55f, p = 1.25f;
    } else if (variant == 2) {
      base = wa * wb, p = 2.1f;
    } else {
      base = wc * 0.24f + (wb * 0.28f + wa * 0.48f), p = 1.65f;
    }
    const float pattern = std::pow(base, p);
    const float d = std::sqrt(dy * dy + dx * dx);
    const float t1 = std::max(d / (F * 1.42f), 0.0f);
    // Beyond t1 = 1 the base 1 - t1 would be negative and pow would return NaN, so the beams end
    // there. With F = 1 that is a distance of 1.42.
    const float fall = t1 <= 1.0f ? std::pow(1.0f - t1, 1.65f) : 0.0f;
    // Keeps the beams out of the core. With F = 1 they start at distance 0.025 and are full at
    // 0.16; halfway, at 0.0925, K and rise are both 0.5.
    const float t2 = std::max((d - F * 0.025f) / std::max(F * 0.16f - F * 0.025f, 0.000001f), 0.0f);
    const float K = std::min(t2, 1.0f);
    const float rise = (3.0f - 2.0f * K) * (K * K);
    const float beam = rise * (flicker * pattern) * fall;
    const float halo = std::exp(d / (F * (-0.72f)));
    const float core = std::exp(-(d * d) / ((F * 0.028f) * F));
    const float glow = std::exp(-(d * d) / ((F * 0.14f) * F));
    const float M = (((glow * 0.42f + core * 0.92f) + beam * 0.82f) + halo * 0.32f) * r.k;
    if (M <= 0.002f) continue;
    Rgb col;
    if (variant == 3) {
      // With theta 0 the angle runs from -pi to pi, which gives a hue from 0 to 1, one turn of the
      // colour wheel around the sun.
      col = scaled(r.a, 0.45f) + scaled(hue_to_rgb(phi / 6.2831855f + 0.5f), 0.55f);
    } else {
      col = mix(r.a, r.b, clamp01(d / (F * 1.1f)));
    }
    screen_pixel(row + x * 4, scaled(col, M));
  }
}

void draw_sun_rays(const FxFrame& f, ImageRgba8& out) {
  // The values follow the member order of SunRaysRow. The 0.0f holds the place of v, which is set
  // for each row below. The seed only shifts the phase: 725 % 360 = 5 gives 0.85.
  const SunRaysRow rays{std::clamp(f.layer.scale, 0.3f, 2.5f),
                        static_cast<float>(std::max<std::uint32_t>(f.render.count, 4)),
                        static_cast<float>(f.layer.seed % 360) * 0.17f,
                        f.layer.pos_x,
                        f.layer.pos_y,
                        f.aspect,
                        f.theta,
                        f.k,
                        0.0f,
                        f.w,
                        f.render.variant,
                        f.a,
                        f.b};
  const SunRaysForm row_form = sun_rays_form();
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    // Each row fills in v on its own copy, so the shared rays stay unchanged.
    SunRaysRow at = rays;
    at.v = unit_coord(y, f.h);
    row_form(at, row);
  });
}

void draw_prism_rainbow(const FxFrame& f, ImageRgba8& out) {
  const float F = std::clamp(f.layer.scale, 0.3f, 2.5f);
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y, warmth = f.layer.warmth;
  const bool double_streak = f.render.variant == 2;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float du = u - pos_x, dv = v - pos_y;
      // Turns the offset from the centre into the streak's own axes, along and across it.
      const float along = f.cos_t * du - f.sin_t * dv;
      const float across = f.sin_t * du + f.cos_t * dv;
      const float an = along / (F * 0.24f), bn = across / (F * 0.58f);
      const float g = an + 0.5f, a0 = g - 0.5f;
      const float a21 = a0 * 2.1f;
      // A Gaussian in both axes, 1 at the centre. Along the streak it falls to 1/e where a0 is 1 /
      // 2.1, about 0.48, which is a distance of about 0.114 F.
      float K = std::exp(-(bn * bn)) * std::exp(-(a21 * a21));
      if (double_streak) {
        // The second streak is centred 0.28 F further along and at -0.16 across, with 72 % of the
        // strength. The shift across does not grow with F.
        const float a2 = (along - F * 0.28f) / (F * 0.18f);
        const float b2 = (across - (-0.16f)) / (F * 0.45f);
        const float L = (a2 + 0.5f - 0.5f) * 2.4f;
        K = K + std::exp(-(b2 * b2)) * std::exp(-(L * L)) * 0.72f;
      }
      const float A = K * f.k * 0.78f;
      if (A <= 0.003f) continue;
      // The hue follows the position along the streak: the centre has g = 0.5, so 0.425 with
      // warmth 0. The clamp stops it at the ends instead of letting it wrap round to the first
      // colours.
      const float hue = clamp01(across * 0.2f + (warmth * 0.002f + g * 0.85f));
      const Rgb col = hue_to_rgb(hue);
      // The same Gaussian, about three times narrower (6.5 against 2.1). It is added equally to
      // the three channels, so it whitens the middle of the streak.
      const float a65 = a0 * 6.5f;
      const float core = std::exp(-(a65 * a65)) * 0.35f * A;
      screen_pixel(row + x * 4, {col.r * A + core, col.g * A + core, col.b * A + core});
    }
  });
}

void draw_water_mirror(const FxFrame& f, ImageRgba8& out) {
  const float horizon = std::clamp(f.layer.pos_y, 0.35f, 0.85f);
  const float F = std::clamp(f.layer.scale, 0.4f, 2.2f);
  const float seed = static_cast<float>(f.layer.seed);
  // The last column index, the scale for sampling. The max comes before the subtraction because an
  // unsigned 0 - 1 would wrap to a huge number.
  const float wm1 = static_cast<float>(std::max<std::uint32_t>(f.w, 1) - 1);
  const float hm1 = static_cast<float>(std::max<std::uint32_t>(f.h, 1) - 1);
  const Rgb& A = f.a;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    if (horizon > v) return;
    const float g = clamp01((v - horizon) / std::max(1.0f - horizon, 0.05f));
    // The mirror fades in over the first 0.025 past the horizon, so its edge is no hard line. With
    // the horizon at 0.6, v = 0.6125 gives e = 0.5 and fade = 0.5.
    const float e =
        clamp01((v - horizon) / std::max(std::min(horizon + 0.025f, 1.0f) - horizon, 0.000001f));
    const float fade = (3.0f - 2.0f * e) * (e * e);
    const float amp_x = 0.014f * g + 0.004f, amp_y = 0.006f * g + 0.002f;
    const float wave = 65.0f * g;
    const float sparkle_scale = -0.5f * g + 1.0f;
    // With distance from the horizon the reflection gives way to the tint: the weights are 0.76
    // and 0.14 at g = 0, 0.52 and 0.28 at g = 1.
    const float mirror_w = -0.24f * g + 0.76f, tint_w = 0.14f * g + 0.14f;
    const float m = f.k * fade;
    const float ph = (F * 42.0f + wave) * v;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float s1 = std::sin(seed + (u * 9.0f + ph));
      const float c1 = std::cos(u * (-6.0f) + ph * 0.7f);
      const float sx = clamp01(u + F * (s1 * amp_x)) * wm1;
      // Reflects v about the horizon, slightly squeezed. With the horizon at 0.6, v = 0.7 reads
      // from 0.508 before the ripple c1 is added. The clamp keeps the point inside the image.
      const float sy = clamp01(horizon + (v - horizon) * (-0.92f) + c1 * amp_y) * hm1;
      const Rgb mc = sample_bilinear_rgb(f.source, sx, sy);
      // The high power leaves only the wave crests: a sine of 0.9 is already down to 0.28. The
      // negative half is cut first, since an even power would turn it into sparkles too.
      const float sp =
          std::pow(std::max(std::sin(u * 15.0f + ph * 1.3f), 0.0f), 12.0f) * 0.16f * sparkle_scale;
      std::uint8_t* px = row + x * 4;
      const float ach[3] = {A.r, A.g, A.b}, mch[3] = {mc.r, mc.g, mc.b};
      for (int c = 0; c < 3; ++c) {
        const float val = clamp01(ach[c] * sp + (ach[c] * tint_w + mch[c] * mirror_w));
        px[c] = channel_byte(val * m + (px[c] / 255.0f) * (1.0f - m));
      }
    }
  });
}

}  // namespace zavren::filters_fx::detail
