// Rain streaks, snow flakes and banks of fog or smoke.
#include <vector>

#include "fx_kinds.hpp"
#include "vector_forms.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;

namespace {

// One layer of rain: cells `cells_x` wide and `cells_y` high (per unit, before the scale), a drop
// in 38 % of them, streaks `width` wide, weighted by `weight`.
float rain_layer(float along, float across, float density, float F, std::uint32_t seed,
                 float cells_x, float cells_y, float width, float weight) {
  // The cell arguments act as counts per unit: at density 1 and F = 1, a cells_x of 82 makes each
  // column 1/82 wide. Density narrows the columns but leaves the cell height alone.
  const float X = ((density * cells_x) / F) * along;
  const std::int32_t cx = floor_to_i32(X);
  // Each column is shifted by 0.37 of a cell against the one before, so the drops do not line up
  // in rows.
  const float Y = static_cast<float>(cx) * 0.37f + (cells_y / F) * across;
  const std::int32_t cy = floor_to_i32(Y);
  // Cells can be negative, so the products are taken unsigned, where overflow wraps instead of
  // being undefined.
  const std::uint32_t index =
      (static_cast<std::uint32_t>(cx) * 73856093u) ^ (static_cast<std::uint32_t>(cy) * 19349663u);
  const float h = unit_hash(seed, index);
  if (!(h > 0.62f)) return 0.0f;
  // The hash that chose the cell also places its streak, from 0.25 to about 0.76 of the width.
  // With the widths used here, 0.11 and 0.14, the streak stays inside its cell and is not cut at
  // the border.
  const float off = (h - 0.62f) * 1.35f + 0.25f;
  const float line = clamp01(1.0f + std::fabs(X - static_cast<float>(cx) - off) / (-width));
  const float fy = Y - static_cast<float>(cy);
  // The streak fades in over the first 20 % of the cell and out over the last 38 %, so it is zero
  // at both ends where cells meet.
  const float ta = clamp01((fy - 0.62f) / 0.38f);
  const float tb = clamp01(fy / 0.2f);
  return (line * smoothstep01(tb)) * (1.0f - smoothstep01(ta)) * weight;
}

struct SnowFlake {
  float u, v, size, alpha;
};

}  // namespace

void draw_rain(const FxFrame& f, ImageRgba8& out) {
  const float density = std::clamp(static_cast<float>(f.render.count) / 140.0f, 0.7f, 2.4f);
  const float F = std::clamp(f.layer.scale, 0.4f, 2.2f);
  const std::uint32_t seed = f.layer.seed;
  const bool gradient = f.render.variant == 2;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      // Puts u in units of the image height, like v, so the rotation keeps its angle on images
      // that are not square.
      const float xa = f.aspect * u;
      const float along = f.cos_t * xa + f.sin_t * v;
      const float across = f.cos_t * v - f.sin_t * xa;
      const float near = rain_layer(along, across, density, F, seed, 82.0f, 8.5f, 0.11f, 0.72f);
      const float far =
          rain_layer(along, across, density, F, seed + 77u, 155.0f, 16.5f, 0.14f, 0.38f);
      const float amount = (near + far) * f.k;
      if (amount <= 0.004f) continue;
      const Rgb col = mix(f.a, f.b, gradient ? u : 0.35f);
      screen_pixel(row + x * 4, scaled(col, amount));
    }
  });
}

void draw_snow(const FxFrame& f, ImageRgba8& out) {
  const std::uint32_t n = std::clamp<std::uint32_t>(f.render.count, 50, 260);
  const float F = std::clamp(f.layer.scale, 0.4f, 2.2f);
  const float drift = f.sin_t * 0.45f;
  const std::uint32_t seed = f.layer.seed;
  std::vector<SnowFlake> flakes(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Flake i owns the hash indices from 4i to 4i + 3, so a flake stays the same when the count
    // changes. One r sets both size and alpha, so larger flakes are more opaque, and its square
    // makes small ones more common.
    const float r = unit_hash(seed, 4 * i + 2);
    flakes[i] = {unit_hash(seed, 4 * i), unit_hash(seed, 4 * i + 1), (r * r * 0.015f + 0.0028f) * F,
                 r * 0.62f + 0.35f};
  }
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    // The flakes that reach this row, in their order, so each sum adds up as over all of them.
    std::vector<const SnowFlake*> near;
    for (const SnowFlake& fl : flakes)
      if (!(std::fabs(v - fl.v) > fl.size * 1.7f)) near.push_back(&fl);
    if (near.empty()) return;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      float sum = 0.0f;
      for (const SnowFlake* flake : near) {
        const SnowFlake& fl = *flake;
        const float dy = v - fl.v;
        // A flake is full up to 0.35 of its size and gone at 1.15. The drift's shear stretches
        // that sideways to at most about 1.26, so the reach of 1.7 cuts off nothing visible,
        // though it is tested before the shear.
        const float reach = fl.size * 1.7f;
        float dx = (u - fl.u) * f.aspect;
        if (std::fabs(dx) > reach) continue;
        dx = dx + drift * dy;
        const float d = std::sqrt(dy * dy + dx * dx) / fl.size;
        if (d < 1.25f) {
          const float t = clamp01((d - 0.35f) / 0.79999995f);
          sum = sum + (1.0f - smoothstep01(t)) * fl.alpha;
        }
      }
      const float a = std::min(std::max(sum * f.k, 0.0f), 0.96f);
      if (a <= 0.005f) continue;
      screen_pixel(row + x * 4, scaled(f.a, a));
    }
  });
}

void fog_row_plain(const FogRow& f, std::uint8_t* row) {
  const float v = f.v;
  for (std::uint32_t x = 0; x < f.w; ++x) {
    const float u = unit_coord(x, f.w);
    const float na = value_noise_fbm((u * 3.4f) / f.F, (v * 2.8f) / f.F, f.seed, 4);
    // The second noise is finer, and its offset and other seed keep it from repeating the first
    // one's pattern.
    const float nb =
        value_noise_fbm((u * 6.2f) / f.F + 11.0f, (v * 5.0f) / f.F - 7.0f, f.seed + 19u, 3);
    float mask;
    if (f.variant == 0) {
      // Ground fog starts 0.48 above pos_y and thickens to the bottom edge: pos_y = 0.8 starts it
      // at v = 0.32.
      const float p = std::max(f.pos_y - 0.48f, 0.0f);
      mask = smooth((v - p) / std::max(1.0f - p, 0.000001f));
    } else if (f.variant == 1) {
      const float dv = v - f.pos_y, du = u - f.pos_x;
      mask = clamp01(1.0f + std::sqrt(dv * dv + du * du) * (-0.95f));
    } else {
      mask = (clamp01(1.0f + std::fabs(u - f.pos_x) * (-1.1f)) * 0.45f + 0.55f) * f.rise;
    }
    const float m = clamp01(na * 0.65f + nb * 0.35f);
    const float e2 = clamp01((m - 0.28f) / 0.57000005f);
    const float density = std::clamp(smoothstep01(e2) * mask * f.k * 0.82f, 0.0f, 0.92f);
    if (density <= 0.004f) continue;
    const Rgb col = mix(f.a, f.b, f.variant == 3 ? u : m);
    std::uint8_t* px = row + x * 4;
    const float cc[3] = {col.r, col.g, col.b};
    for (int c = 0; c < 3; ++c) {
      const float p = px[c] / 255.0f;
      const float mixed = p * (1.0f - density) + cc[c] * density;
      // A screen blend, which can only lighten, weighted 65 % against 35 % of a plain mix. With p
      // = 0.5, a colour of 1 and density 0.5, mixed is 0.75, lit 0.695 and the result about 0.714.
      const float lit =
          1.0f - (1.0f - clamp01(cc[c] * density * 0.78f)) * (1.0f - std::min(p, 1.0f));
      px[c] = channel_byte(clamp01(mixed * 0.35f + lit * 0.65f));
    }
  }
}

void draw_fog_smoke(const FxFrame& f, ImageRgba8& out) {
  const FogRow fog{0.0f,
                   0.0f,
                   std::clamp(f.layer.scale, 0.4f, 2.5f),
                   f.layer.pos_x,
                   f.layer.pos_y,
                   f.k,
                   f.w,
                   f.layer.seed,
                   f.render.variant,
                   f.a,
                   f.b};
  const FogForm row_form = fog_form();
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    FogRow at = fog;
    at.v = unit_coord(y, f.h);
    // Zero down to v = 0.18 and full from 0.95. Only the variants other than 0 and 1 read it.
    at.rise = smooth((at.v - 0.18f) / 0.77f);
    row_form(at, row);
  });
}

}  // namespace zavren::filters_fx::detail
