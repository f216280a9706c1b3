// Shaped light on the photo: gobo shadows, glass and water reflections, film light leaks.
#include <vector>

#include "fx_kinds.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;

namespace {

float sq(float v) {
  return v * v;
}

struct LeakBlob {
  float cx, cy, rx, ry, mix;
};

}  // namespace

void draw_gobo(const FxFrame& f, ImageRgba8& out) {
  const float sc = std::clamp(f.layer.scale, 0.3f, 2.5f);
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  const float count = static_cast<float>(f.render.count);
  const std::uint32_t seed = f.layer.seed;
  const std::uint8_t variant = f.render.variant;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float du = u - pos_x, dv = v - pos_y;
      const float X = f.cos_t * du - f.sin_t * dv;
      const float Y = f.sin_t * du + f.cos_t * dv;
      float P;
      if (variant == 0) {
        P = smooth((std::sin(Y * count * kPi / sc) + 0.12f) / 0.37f);
      } else if (variant == 1) {
        const float E = std::sin(1.4f * std::sin(7.0f * Y) + 16.0f * X / sc);
        const float G = clamp01((X + 0.4f + 0.4f) / 0.9f);
        const float N = value_noise_fbm(5.0f * u / sc, 5.0f * v / sc, seed, 3);
        P = smooth((0.45f * N + 0.65f * smoothstep01(G) * (0.5f * E + 0.5f) - 0.32f) / 0.36f);
      } else {
        const float xs = std::fabs(X) / sc, ys = std::fabs(Y) / sc;
        P = smooth((xs - 0.015f) / 0.03f) * smooth((ys - 0.015f) / 0.03f) *
            (1.0f - smooth((std::max(xs, ys) - 0.36f) / (0.44f - 0.36f)));
      }
      const float D = 1.0f - 0.48f * f.k + 0.56f * P * f.k;
      std::uint8_t* px = row + x * 4;
      const float ach[3] = {f.a.r, f.a.g, f.a.b};
      for (int c = 0; c < 3; ++c) {
        const float base = clamp01(px[c] / 255.0f * D);
        const float light = clamp01(0.24f * f.k * P * ach[c]);
        px[c] = channel_byte(1.0f - (1.0f - light) * (1.0f - base));
      }
    }
  });
}

void draw_glass_reflection(const FxFrame& f, ImageRgba8& out) {
  const float sc = std::clamp(f.layer.scale, 0.3f, 2.5f);
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  const std::uint32_t seed = f.layer.seed;
  const float seed_f = static_cast<float>(seed);
  const std::uint8_t variant = f.render.variant;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float du = u - pos_x, dv = v - pos_y;
      const float U = f.cos_t * du - f.sin_t * dv;
      float I, t;
      if (variant == 0) {
        t = clamp01(f.cos_t * dv + f.sin_t * du + 0.5f);
        I = f.k * (0.35f * value_noise_fbm(4.0f * u, 4.0f * v, seed, 3) + 0.65f) *
            (0.55f * std::exp(-sq((U - 0.12f) / (0.14f * sc))) +
             0.42f * std::exp(-sq((U + 0.24f) / (0.06f * sc))));
      } else if (variant == 1) {
        const float x9 = 9.0f * u / sc, y9 = 9.0f * v / sc;
        const float a = std::sin(1.4f * y9);
        const float b = std::sin(0.8f * a + x9 + seed_f);
        const float w =
            clamp01(1.0f - 0.65f * std::fabs(std::cos(0.8f * std::cos(1.3f * x9) + y9) + b));
        I = 0.72f * (w * w * w * w) * f.k;
        t = std::min(1.0f, (u + v) * 0.5f);
      } else {
        t = 0.5f +
            0.5f * std::sin(3.0f * value_noise_fbm(3.5f * u, 3.5f * v, seed, 3) + 6.0f * U / sc);
        I = 0.58f * std::pow(t, 2.2f) * f.k;
      }
      if (!(I > 0.003f)) continue;
      screen_pixel(row + x * 4, scaled(mix(f.a, f.b, t), I));
    }
  });
}

void draw_light_leak(const FxFrame& f, ImageRgba8& out) {
  const std::uint32_t n = std::clamp<std::uint32_t>(f.render.count, 2, 5);
  const float sc = std::clamp(f.layer.scale, 0.3f, 2.5f);
  const float spread = f.render.spread;
  const std::uint32_t seed = f.layer.seed;
  const std::uint8_t variant = f.render.variant;
  std::vector<LeakBlob> blobs(n);
  for (std::uint32_t l = 0; l < n; ++l) {
    auto h = [&](std::uint32_t i) { return unit_hash(seed, i); };
    const float jx = (h(2 * l) - 0.5f) * 0.42f, jy = (h(2 * l + 1) - 0.5f) * 0.58f;
    const float anchor_x = variant == 2 && l % 2 == 1 ? 1.0f - f.layer.pos_x : f.layer.pos_x;
    blobs[l] = {clamp01(anchor_x + jx * spread), clamp01(f.layer.pos_y + jy * spread),
                (0.18f + 0.28f * h(l + 50)) * sc, (0.28f + 0.44f * h(l + 80)) * sc,
                static_cast<float>(l) / static_cast<float>(n - 1)};
  }
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      Rgb light;
      for (const LeakBlob& b : blobs) {
        const float t =
            0.62f * f.k * std::exp(-1.45f * (sq((u - b.cx) / b.rx) + sq((v - b.cy) / b.ry)));
        if (!(t > 0.002f)) continue;
        const Rgb colour = variant == 4 ? hue_to_rgb(b.mix + 0.35f * v) : mix(f.a, f.b, b.mix);
        light = light + scaled(colour, t);
      }
      if (!(light.r + light.g + light.b > 0.003f)) continue;
      screen_pixel(row + x * 4, light);
    }
  });
}

}  // namespace zavren::filters_fx::detail
