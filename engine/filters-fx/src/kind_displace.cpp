// Pixels rebuilt from displaced samples: channel split, double prism and radial zoom.
#include "fx_kinds.hpp"
#include "vector_forms.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;

// Red and blue are sampled at equal and opposite offsets while green stays at the pixel's own
// position, so the fringes open symmetrically around it. Alpha is copied from the undisplaced
// source pixel.
void draw_rgb_split(const FxFrame& f, ImageRgba8& out) {
  // D is a distance in pixels: with k and scale at 1, a frame 1920 wide and 1080 high gives 1920 *
  // 0.012 = 23.04.
  const float D = f.k * f.layer.scale * 0.012f * static_cast<float>(std::max(f.w, f.h));
  const float ox = f.cos_t * D, oy = f.sin_t * D;
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  const bool radial = f.render.variant == 2;
  const std::uint8_t* src = f.source.data().data();
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    const float fy = static_cast<float>(y);
    const std::uint8_t* srow = src + std::size_t{y} * f.w * 4;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float fx = static_cast<float>(x);
      // The radial offset is zero at pos_x and grows with distance from it. With D = 23.04, a u
      // 0.5 away shifts by 0.5 * 23.04 * 1.8, about 20.7 pixels.
      const float sx = radial ? (u - pos_x) * D * 1.8f : ox;
      const float sy = radial ? (v - pos_y) * D * 1.8f : oy;
      std::uint8_t* px = row + x * 4;
      px[0] = channel_byte(clamp01(sample_bilinear_rgb(f.source, fx + sx, fy + sy).r));
      px[1] = channel_byte(clamp01(sample_bilinear_rgb(f.source, fx, fy).g));
      px[2] = channel_byte(clamp01(sample_bilinear_rgb(f.source, fx - sx, fy - sy).b));
      px[3] = srow[x * 4 + 3];
    }
  });
}

// Blends a displaced source sample over the colour already in out, so out must hold the base
// picture before the call. Alpha and skipped pixels are left as they were.
void draw_double_prism(const FxFrame& f, ImageRgba8& out) {
  const float e = f.layer.scale * 0.065f;
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  const std::uint8_t variant = f.render.variant;
  const float wm1 = static_cast<float>(f.w - 1), hm1 = static_cast<float>(f.h - 1);
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      float sx, sy, w;
      if (variant == 0) {
        // Each half looks e towards pos_x. Close to that line the lookup can cross to the other
        // side, but the weight below only starts to rise 0.18 away from it.
        sx = u < pos_x ? clamp01(u + e) : clamp01(u - e);
        sy = v;
        w = 0.65f * f.k * smooth((std::fabs(u - pos_x) - 0.18f) / (0.48f - 0.18f));
      } else if (variant == 1) {
        const float dx = u - pos_x, dy = v - pos_y;
        // The absolute value folds all four quadrants onto the one up and left of the position.
        // With pos_x = 0.5, both u = 0.1 and u = 0.9 read 0.5 - 0.34 = 0.16.
        sx = clamp01(pos_x - 0.85f * std::fabs(dx));
        sy = clamp01(pos_y - 0.85f * std::fabs(dy));
        w = 0.78f * f.k * smooth((std::sqrt(dx * dx + dy * dy) - 0.24f) / (0.52f - 0.24f));
      } else {
        sx = clamp01(u + 0.9f * e);
        sy = clamp01(v - 0.45f * e);
        w = 0.44f * f.k;
      }
      // Written as a negated test so that a NaN weight is skipped along with the tiny ones.
      if (!(w > 0.004f)) continue;
      const Rgb S = sample_bilinear_rgb(f.source, sx * wm1, sy * hm1);
      const float sc[3] = {S.r, S.g, S.b};
      std::uint8_t* px = row + x * 4;
      for (int c = 0; c < 3; ++c) {
        const float o = px[c] / 255.0f;
        const float a = sc[c] * w;
        // Adds a little of the sample directly, then mixes a screen blend with the old value. A
        // black sample gives a = 0, the screen term becomes o, and the shares 0.45w and 1 - 0.45w
        // add back to o unchanged.
        const float value =
            clamp01(0.35f * a +
                    0.45f * w * (1.0f - (1.0f - clamp01(0.85f * a)) * (1.0f - std::min(o, 1.0f))) +
                    (1.0f - 0.45f * w) * o);
        px[c] = channel_byte(value);
      }
    }
  });
}

void draw_radial_zoom(const FxFrame& f, ImageRgba8& out) {
  const float s = f.k * f.layer.scale * 0.085f;
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  const float wm1 = static_cast<float>(f.w - 1), hm1 = static_cast<float>(f.h - 1);
  const std::uint8_t* src = f.source.data().data();
  float taps[8];
  // Tap 0 is the unshifted pixel and tap 7 moves the full fraction s towards the position. With s
  // = 0.085, pos_x = 0.5 and u = 0.9, the last tap reads 0.9 - 0.4 * 0.085 = 0.866.
  for (int j = 0; j < 8; ++j) taps[j] = (static_cast<float>(j) / 7.0f) * s;
  // The vector form gathers the source by 32-bit pixel indices.
  const TapForm vector_form = std::uint64_t{f.w} * f.h <= 0x7FFFFFFFu ? tap_vector_form() : nullptr;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    // The taps' rows depend on the row alone.
    float rows[8];
    for (int j = 0; j < 8; ++j) rows[j] = clamp01(v - taps[j] * (v - pos_y)) * hm1;
    // The vector form takes over the whole row, alpha included, because the scalar loop below is
    // then never reached. Both paths share taps, rows and the divisor 8, so a change to one must
    // be made in the other.
    if (vector_form) {
      vector_form({&f.source, taps, rows, 8, true, 0.0f, pos_x, 8.0f, y}, row);
      return;
    }
    const std::uint8_t* srow = src + std::size_t{y} * f.w * 4;
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      Rgb sum;
      for (int j = 0; j < 8; ++j) {
        const float px = clamp01(u - (u - pos_x) * taps[j]);
        sum = sum + sample_bilinear_rgb(f.source, px * wm1, rows[j]);
      }
      std::uint8_t* p = row + x * 4;
      write_rgb(p, {sum.r / 8.0f, sum.g / 8.0f, sum.b / 8.0f});
      p[3] = srow[x * 4 + 3];
    }
  });
}

}  // namespace zavren::filters_fx::detail
