// The kinds that re-sample the photo: VHS glitch, motion blur, tilt-shift, soft glow and
// halftone.
#include <vector>

#include "fx_kinds.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;
using contracts::ImageRgbF32;

void draw_vhs_glitch(const FxFrame& f, ImageRgba8& out) {
  const float scale = f.layer.scale;
  const float amp = static_cast<float>(f.w) * 0.032f * scale * f.k;
  const std::uint32_t seed = f.layer.seed;
  const std::uint8_t variant = f.render.variant;
  const std::uint8_t* src = f.source.data().data();
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    const std::uint32_t band = saturating_u32(26.0f * v);
    float shift = 0.0f, sep = amp * 0.28f;
    if (variant == 0) {
      const float h = unit_hash(seed, band);
      shift = h > 0.78f ? (h - 0.89f) * 9.0f * amp : (unit_hash(seed + 5u, y) - 0.5f) * amp * 0.14f;
    } else if (variant == 2) {
      shift = std::sin(static_cast<float>(seed) + v * 22.0f * scale) * amp * 0.45f;
    } else if (variant == 1) {
      sep = amp * 0.12f;
    }
    const float fy = static_cast<float>(y);
    const float factor =
        variant == 2
            ? 1.0f
            : (std::sin((static_cast<float>(y & 3u) / (-3.0f)) * kPi) + 1.0f) * (f.k * (-0.24f)) +
                  1.0f;
    const std::uint8_t* srow = src + std::size_t{y} * f.w * 4;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float xs = static_cast<float>(x) + shift;
      std::uint8_t* px = row + x * 4;
      px[0] = channel_byte(clamp01(sample_bilinear_rgb(f.source, xs + sep, fy).r * factor));
      px[1] = channel_byte(clamp01(sample_bilinear_rgb(f.source, xs, fy).g * factor));
      px[2] = channel_byte(clamp01(sample_bilinear_rgb(f.source, xs - sep, fy).b * factor));
      px[3] = srow[x * 4 + 3];
    }
  });
}

void draw_motion_blur(const FxFrame& f, ImageRgba8& out) {
  const float len = static_cast<float>(std::max(f.w, f.h)) * 0.048f * f.layer.scale * f.k;
  const float dx = f.cos_t * len, dy = f.sin_t * len;
  const float inv = 1.0f / 11.0f;
  const std::uint8_t* src = f.source.data().data();
  float taps[11];
  for (int j = 0; j <= 10; ++j) taps[j] = static_cast<float>(j) / 10.0f - 0.5f;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float fy = static_cast<float>(y);
    // The taps' rows depend on the row alone.
    float rows[11];
    for (int j = 0; j <= 10; ++j) rows[j] = fy + dy * taps[j];
    const std::uint8_t* srow = src + std::size_t{y} * f.w * 4;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float fx = static_cast<float>(x);
      Rgb sum;
      for (int j = 0; j <= 10; ++j) {
        const Rgb s = sample_bilinear_rgb(f.source, fx + dx * taps[j], rows[j]);
        sum = sum + s;
      }
      std::uint8_t* px = row + x * 4;
      write_rgb(px, scaled(sum, inv));
      px[3] = srow[x * 4 + 3];
    }
  });
}

void draw_tilt_shift(const FxFrame& f, ImageRgba8& out) {
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  const float band = f.layer.scale * 0.14f;
  const float edge = std::max((band + 0.24f) - band, 0.000001f);
  const std::uint32_t radius = std::clamp<std::uint32_t>(
      to_size(std::round(static_cast<float>(std::min(f.w, f.h)) * 0.012f * f.layer.scale)), 2, 24);
  const ImageRgbF32 blurred = box_blur_rgb(image_to_rgb_f32(f.source), radius);
  const float* bl = blurred.data().data();
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    const float* brow = bl + std::size_t{y} * f.w * 3;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float dist = std::fabs((v - pos_y) * f.cos_t - (u - pos_x) * f.sin_t);
      const float w = smooth((dist - band) / edge) * f.k;
      std::uint8_t* px = row + x * 4;
      for (int c = 0; c < 3; ++c)
        px[c] = channel_byte(clamp01(brow[x * 3 + c] * w + (px[c] / 255.0f) * (1.0f - w)));
    }
  });
}

void draw_soft_glow(const FxFrame& f, ImageRgba8& out) {
  float T = 0.32f;
  if (f.render.variant == 1) T = 0.62f;
  if (f.render.variant == 2) T = 0.5f;
  if (f.render.variant == 3) T = 0.15f;
  const float r_f =
      std::round(0.25f * static_cast<float>(std::max<std::uint32_t>(f.render.count, 2)) *
                 f.layer.scale * 0.014f * static_cast<float>(std::min(f.w, f.h)));
  const std::uint32_t radius = std::clamp<std::uint32_t>(to_size(r_f), 1, 28);
  const float m = std::min(T + 0.35f, 1.0f) - T;
  const Rgb tint = f.a;
  // Bright pass: the tinted highlights.
  std::vector<float> glow(std::size_t{f.w} * f.h * 3, 0.0f);
  const std::uint8_t* src = f.source.data().data();
  support::parallel_rows(f.h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < f.w; ++x) {
        const std::size_t i = std::size_t{y} * f.w + x;
        const Rgb c = pixel_rgb(src + i * 4);
        const float L = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
        float s = clamp01((L - T) / std::max(m, 0.000001f));
        s = s * s * (3.0f - 2.0f * s);
        glow[i * 3] = tint.r * s * c.r;
        glow[i * 3 + 1] = tint.g * s * c.g;
        glow[i * 3 + 2] = tint.b * s * c.b;
      }
    }
  });
  const ImageRgbF32 bright = std::move(ImageRgbF32::from_raw(f.w, f.h, std::move(glow)).value());
  const ImageRgbF32 blurred = box_blur_rgb(bright, radius);
  const float* bl = blurred.data().data();
  const float gain = f.k * 0.92f;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float* brow = bl + std::size_t{y} * f.w * 3;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      std::uint8_t* px = row + x * 4;
      for (int c = 0; c < 3; ++c) px[c] = screen_over(brow[x * 3 + c] * gain, px[c]);
    }
  });
}

void draw_halftone(const FxFrame& f, ImageRgba8& out) {
  const std::uint32_t n = std::clamp<std::uint32_t>(
      to_size(std::round(0.012f * static_cast<float>(std::min(f.w, f.h)) * f.layer.scale)), 3, 28);
  const bool pixel_art = f.render.variant == 1;
  const float half = 0.5f * static_cast<float>(n);
  const std::uint8_t* src = f.source.data().data();
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const std::uint32_t cy = y - y % n;
    const std::uint32_t sy = cy + std::min(n / 2, f.h - 1 - cy);
    const float dy = static_cast<float>(y) - static_cast<float>(sy);
    const std::uint8_t* srow = src + std::size_t{std::min(sy, f.h - 1)} * f.w * 4;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const std::uint32_t cx = x - x % n;
      const std::uint32_t sx = cx + std::min(n / 2, f.w - 1 - cx);
      const float dx = static_cast<float>(x) - static_cast<float>(sx);
      const Rgb s = pixel_rgb(srow + std::size_t{std::min(sx, f.w - 1)} * 4);
      Rgb next;
      if (pixel_art) {
        next = {std::round(6.0f * s.r) / 6.0f, std::round(6.0f * s.g) / 6.0f,
                std::round(6.0f * s.b) / 6.0f};
      } else {
        const float ax = dx / half, ay = dy / half;
        const float d = std::sqrt(ax * ax + ay * ay);
        const float L = 0.299f * s.r + 0.587f * s.g + 0.114f * s.b;
        const float rho = 0.92f * std::sqrt(std::max(1.0f - L, 0.0f));
        const float t = clamp01(((rho + 0.12f) - d) / 0.24f);
        const float shade = 1.0f - 0.58f * (t * t * (3.0f - 2.0f * t));
        next = {clamp01(1.12f * s.r * shade), clamp01(1.12f * s.g * shade),
                clamp01(1.12f * s.b * shade)};
      }
      std::uint8_t* px = row + x * 4;
      const Rgb o = pixel_rgb(px);
      px[0] = channel_byte(f.k * next.r + (1.0f - f.k) * o.r);
      px[1] = channel_byte(f.k * next.g + (1.0f - f.k) * o.g);
      px[2] = channel_byte(f.k * next.b + (1.0f - f.k) * o.b);
    }
  });
}

}  // namespace zavren::filters_fx::detail
