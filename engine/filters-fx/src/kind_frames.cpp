// Frames and aged-print finishes.
#include "fx_kinds.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;

namespace {

// Five rows of 27 cells, top row first: the digits of the date stamp.
constexpr const char* kDateGlyphs[5] = {
    "010111011100010111001110111", "010101010100010001001010100", "000111011100010111001010111",
    "000001010100010100001010101", "000111011100010111001110111",
};

void blend(std::uint8_t* px, const Rgb& col, float a) {
  const float c[3] = {col.r, col.g, col.b};
  for (int i = 0; i < 3; ++i) px[i] = channel_byte(c[i] * a + (px[i] / 255.0f) * (1.0f - a));
}

void screen(std::uint8_t* px, const Rgb& col, float a) {
  const float c[3] = {col.r, col.g, col.b};
  for (int i = 0; i < 3; ++i) {
    const float o = px[i] / 255.0f;
    px[i] = channel_byte(1.0f - (1.0f - clamp01(c[i] * a)) * (1.0f - std::min(o, 1.0f)));
  }
}

Rgb clamped(const Rgb& c) {
  return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}

bool outside(float u, float v, float left, float right, float top, float bottom) {
  return v > bottom || v < top || u > right || u < left;
}

}  // namespace

void draw_frame_vintage(const FxFrame& f, ImageRgba8& out) {
  const Rgb A = clamped(f.a), B = clamped(f.b);
  const float k = f.k;
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y, scale = f.layer.scale;
  const std::uint32_t seed = f.layer.seed;
  const std::uint8_t variant = f.render.variant;
  const bool date_stamp = f.render.count == 1;
  const float bar = std::clamp(0.115f * scale, 0.04f, 0.25f);
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      std::uint8_t* px = row + x * 4;
      switch (variant) {
        case 0:
          if (outside(u, v, 0.055f, 0.945f, 0.055f, 0.84f)) blend(px, A, k);
          break;
        case 1:
          if (u < 0.085f || u > 0.915f) {
            const float t = 10.0f * v - std::trunc(10.0f * v);
            const bool hole = t > 0.25f && t < 0.72f &&
                              ((u > 0.022f && u < 0.062f) || (u > 0.938f && u < 0.978f));
            blend(px, hole ? Rgb{0.92f, 0.9f, 0.86f} : Rgb{0.06f, 0.06f, 0.06f}, k);
          }
          break;
        case 2:
          if (outside(u, v, 0.06f, 0.94f, 0.06f, 0.94f)) blend(px, A, k);
          break;
        case 3:
          if (v < bar || v > 1.0f - bar) blend(px, {0.03f, 0.03f, 0.03f}, k);
          break;
        case 4: {
          const bool inner = u > 0.042f && u < 0.958f && v > 0.042f && v < 0.958f;
          const bool hairline =
              inner && (std::fabs(u - 0.046f) < 0.004f || std::fabs(v - 0.046f) < 0.004f ||
                        std::fabs(u - 0.954f) < 0.004f || std::fabs(v - 0.954f) < 0.004f);
          if (hairline) {
            blend(px, A, k);
          } else if (outside(u, v, 0.032f, 0.968f, 0.032f, 0.968f)) {
            blend(px, B, k);
          }
          break;
        }
        case 5: {
          const float dx = (u - pos_x) * 2.55f / scale;
          const float b = 0.18f - (v - pos_y) * 2.55f / scale;
          const float q = dx * dx + b * b - 1.0f;
          const float fv = q * q * q - dx * dx * (b * b * b);
          blend(px, B, smooth((fv + 0.18f) / 0.63f) * k);
          break;
        }
        case 6: {
          const float ax = (u - pos_x) / (0.44f * scale), ay = (v - pos_y) / (0.46f * scale);
          const float d = std::sqrt(ax * ax + ay * ay);
          blend(px, B, smooth((d - 0.72f) / (1.28f - 0.72f)) * k);
          break;
        }
        case 7:
          if (date_stamp) {
            if (v < 0.88f || v > 0.935f || u < 0.74f || u > 0.95f) break;
            const float r = (v - 0.88f) / 0.055f, g = (u - 0.74f) / 0.21f;
            const std::uint32_t glyph_row = std::min<std::uint32_t>(saturating_u32(5.0f * r), 4);
            const std::uint32_t glyph_col = std::min<std::uint32_t>(saturating_u32(24.0f * g), 24);
            if (kDateGlyphs[glyph_row][glyph_col] == '1') screen(px, A, k);
          } else {
            float I = unit_hash(seed, saturating_u32(420.0f * u)) > 0.985f ? 0.42f : 0.0f;
            if (unit_hash(seed + 13u, (x / 2) + (y / 2) * f.w) > 0.9985f) I += 0.65f;
            const float a = I * k;
            if (a > 0.01f) screen(px, A, a);
          }
          break;
        case 8: {
          const float fine = value_noise_fbm(28.0f * u, 28.0f * v, seed, 4);
          const float coarse = value_noise_fbm(4.5f * u, 4.5f * v, seed + 55u, 3);
          const float w = 0.42f * k;
          const float ach[3] = {A.r, A.g, A.b};
          for (int c = 0; c < 3; ++c) {
            const float o = px[c] / 255.0f;
            const float s =
                clamp01(ach[c] * (0.72f + 0.34f * fine) * (0.85f + 0.25f * coarse) * o * 1.15f);
            px[c] = channel_byte(s * w + o * (1.0f - w));
          }
          break;
        }
        default:
          // No preset carries a later style; the photo stays as it is.
          return;
      }
    }
  });
}

}  // namespace zavren::filters_fx::detail
