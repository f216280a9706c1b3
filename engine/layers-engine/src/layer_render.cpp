#include "zavren/layers_engine/layer_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "zavren/contracts/utf8.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::layers_engine {

namespace {

// Rows of the glyphs for the character codes 33 ('!') to 90 ('Z'); the left-most column is 16.
// Codes without a glyph are all zero.
constexpr std::array<std::array<std::uint8_t, 7>, 58> kGlyphs = [] {
  std::array<std::array<std::uint8_t, 7>, 58> g{};
  auto set = [&](char c, std::array<std::uint8_t, 7> rows) { g[c - 33] = rows; };
  set('!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04});
  set('&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D});
  set('-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00});
  set('.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04});
  set('0', {0x0E, 0x13, 0x15, 0x15, 0x19, 0x11, 0x0E});
  set('1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E});
  set('2', {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F});
  set('3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E});
  set('4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02});
  set('5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E});
  set('6', {0x0E, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x0E});
  set('7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08});
  set('8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E});
  set('9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E});
  set('A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11});
  set('B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E});
  set('C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E});
  set('D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E});
  set('E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F});
  set('F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10});
  set('G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F});
  set('H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11});
  set('I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E});
  set('J', {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C});
  set('K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11});
  set('L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F});
  set('M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11});
  set('N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11});
  set('O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E});
  set('P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10});
  set('Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D});
  set('R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11});
  set('S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E});
  set('T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04});
  set('U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E});
  set('V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04});
  set('W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11});
  set('X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11});
  set('Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04});
  set('Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F});
  return g;
}();

// Calls fn(code) for each character of the text; only ASCII matters to the font, so other
// characters (and each byte of an invalid sequence) pass as 0xFFFF.
template <class F>
void for_each_char(std::string_view text, F&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = contracts::utf8_sequence_length(text, pos);
    fn(len == 1 ? static_cast<char32_t>(static_cast<unsigned char>(text[pos])) : char32_t{0xFFFF});
    pos += len == 0 ? 1 : len;
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for_each_char(text, [&](char32_t) { ++n; });
  return n;
}

std::uint8_t round_channel(float v) {
  return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f)));
}

void fill_all(std::vector<std::uint8_t>& px, const Rgba8& c) {
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    px[i] = c[0];
    px[i + 1] = c[1];
    px[i + 2] = c[2];
    px[i + 3] = c[3];
  }
}

void put(std::vector<std::uint8_t>& px, std::size_t pixel, const Rgba8& c) {
  std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>(pixel * 4));
}

void draw_gradient(const GradientFillLayer& g, std::uint32_t w, std::uint32_t h,
                   std::vector<std::uint8_t>& px) {
  const float dx = static_cast<float>(std::max<std::uint32_t>(w, 2) - 1);
  const float dy = static_cast<float>(std::max<std::uint32_t>(h, 2) - 1);
  const float a = g.angle_deg * std::numbers::pi_v<float> / 180.0f;
  const float ca = std::cos(a);
  const float sa = std::sin(a);
  for (std::uint32_t y = 0; y < h; ++y) {
    const float v = static_cast<float>(y) / dy - 0.5f;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / dx - 0.5f;
      const float t = g.radial ? std::min(2.0f * std::sqrt(u * u + v * v), 1.0f)
                               : std::min(std::max(u * ca + v * sa + 0.5f, 0.0f), 1.0f);
      Rgba8 c;
      for (int k = 0; k < 4; ++k) {
        c[k] = round_channel(t * g.end_rgba[k] + (1.0f - t) * g.start_rgba[k]);
      }
      put(px, std::size_t{y} * w + x, c);
    }
  }
}

std::int64_t to_i64(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -9.0e18f, 9.0e18f));
}

void draw_text(const TextLayer& t, std::uint32_t w, std::uint32_t h,
               std::vector<std::uint8_t>& px) {
  const std::size_t n = char_count(t.text);
  if (n == 0) return;
  const float scale = std::min(std::max(t.font_scale, 0.4f), 8.0f);
  const auto cell = static_cast<std::uint32_t>(
      std::max(std::round(scale * static_cast<float>(std::min(w, h)) / 180.0f), 1.0f));
  std::int64_t left =
      to_i64(t.x_norm * static_cast<float>(w)) - static_cast<std::int64_t>(cell * n * 6) / 2;
  if (left < 1) left = 0;
  std::int64_t top = to_i64(t.y_norm * static_cast<float>(h)) - (7 * std::int64_t{cell}) / 2;
  if (top < 1) top = 0;
  if (t.shadow) {
    const auto a = static_cast<std::uint8_t>(std::floor(std::min(t.rgba[3] * 0.65f, 255.0f)));
    draw_glyph_text(t.text, cell, left, top, std::max<std::int64_t>(cell / 2, 1), {0, 0, 0, a}, px,
                    w, h);
  }
  draw_glyph_text(t.text, cell, left, top, 0, t.rgba, px, w, h);
}

void draw_shape(const ShapeLayer& s, std::uint32_t w, std::uint32_t h,
                std::vector<std::uint8_t>& px) {
  const float cx = s.x_norm * static_cast<float>(w);
  const float cy = s.y_norm * static_cast<float>(h);
  const float hw = std::max(static_cast<float>(w) * s.w_norm * 0.5f, 2.0f);
  const float hh = std::max(static_cast<float>(h) * s.h_norm * 0.5f, 2.0f);
  const float sw = std::max(s.stroke_px, 0.0f);
  const bool stroked = sw > 0.5f;
  if (s.shape == ShapeKind::Frame && !stroked) return;
  const float inner = 1.0f - std::min(sw / std::min(hw, hh), 0.95f);
  for (std::uint32_t y = 0; y < h; ++y) {
    const float ay = std::abs(static_cast<float>(y) - cy);
    for (std::uint32_t x = 0; x < w; ++x) {
      const float ax = std::abs(static_cast<float>(x) - cx);
      const std::size_t p = std::size_t{y} * w + x;
      if (s.shape == ShapeKind::Ellipse) {
        const float d = std::sqrt((ax / hw) * (ax / hw) + (ay / hh) * (ay / hh));
        if (!(d <= 1.0f)) continue;
        put(px, p, stroked && d >= inner ? s.stroke_rgba : s.fill_rgba);
      } else {
        if (!(ax <= hw && ay <= hh)) continue;
        if (stroked && (ax >= hw - sw || ay >= hh - sw)) {
          put(px, p, s.stroke_rgba);
        } else if (s.shape == ShapeKind::Rectangle) {
          put(px, p, s.fill_rgba);
        }
      }
    }
  }
}

}  // namespace

std::optional<std::string> text_layer_refusal(const TextLayer& text) {
  // At most four bytes a character: a short text needs no count.
  if (text.text.size() <= kMaxTextLayerChars) return std::nullopt;
  const std::size_t n = char_count(text.text);
  if (n <= kMaxTextLayerChars) return std::nullopt;
  return fmt::format("Text layer of {} characters exceeds the limit of {} characters", n,
                     kMaxTextLayerChars);
}

void draw_glyph_text(std::string_view utf8, std::uint32_t cell, std::int64_t left, std::int64_t top,
                     std::int64_t shift, Rgba8 colour, std::vector<std::uint8_t>& target,
                     std::uint32_t width, std::uint32_t height) {
  const std::int64_t s = cell;
  const std::int64_t W = width;
  const std::int64_t H = height;
  const std::int64_t y_top = top + shift;
  // The line lies wholly above or below the canvas: nothing to draw.
  if (y_top >= H || y_top + 7 * s <= 0) return;
  std::int64_t k = 0;
  for_each_char(utf8, [&](char32_t ch) {
    const std::int64_t x_left = left + shift + 6 * k * s;
    ++k;
    // Glyphs off the canvas's sides are skipped whole (a long line runs far past the right).
    if (x_left >= W || x_left + 5 * s <= 0) return;
    if (ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
    if (ch < 33 || ch > 90) return;
    const auto& rows = kGlyphs[ch - 33];
    for (std::int64_t r = 0; r < 7; ++r) {
      const std::int64_t y0 = std::max<std::int64_t>(y_top + r * s, 0);
      const std::int64_t y1 = std::min<std::int64_t>(y_top + (r + 1) * s, H);
      for (std::int64_t c = 0; c < 5; ++c) {
        if ((rows[r] & (16 >> c)) == 0) continue;
        const std::int64_t x0 = std::max<std::int64_t>(x_left + c * s, 0);
        const std::int64_t x1 = std::min<std::int64_t>(x_left + (c + 1) * s, W);
        for (std::int64_t y = y0; y < y1; ++y) {
          for (std::int64_t x = x0; x < x1; ++x) {
            put(target, static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x), colour);
          }
        }
      }
    }
  });
}

bool is_identity_transform(const LayerTransform& t) {
  return std::abs(t.offset_x) < 0.0001f && std::abs(t.offset_y) < 0.0001f &&
         std::abs(t.scale_x - 1.0f) < 0.0001f && std::abs(t.scale_y - 1.0f) < 0.0001f &&
         std::abs(t.rotation_deg) < 0.001f && std::abs(t.skew_x) < 0.0001f &&
         std::abs(t.skew_y) < 0.0001f && !t.flip_h && !t.flip_v;
}

std::vector<std::uint8_t> apply_layer_transform(const std::vector<std::uint8_t>& drawn,
                                                std::uint32_t w, std::uint32_t h,
                                                const LayerTransform& t) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  if (w == 0 || h == 0 || drawn.size() < out.size()) return out;
  const float W = static_cast<float>(w);
  const float H = static_cast<float>(h);
  const float cx = W / 2.0f;
  const float cy = H / 2.0f;
  const float ox = t.offset_x * W;
  const float oy = t.offset_y * H;
  const float sx = std::clamp(t.scale_x, 0.05f, 10.0f);
  const float sy = std::clamp(t.scale_y, 0.05f, 10.0f);
  const float th = t.rotation_deg * std::numbers::pi_v<float> / 180.0f;
  const float ct = std::cos(th);
  const float st = std::sin(th);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = out.data() + std::size_t{y} * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float dx = static_cast<float>(x) - cx - ox;
        const float dy = static_cast<float>(y) - cy - oy;
        const float u = ct * dx + st * dy;
        const float v = -st * dx + ct * dy;
        const float u1 = u - v * t.skew_x;
        const float v1 = v - u * t.skew_y;
        float u2 = u1 / sx;
        float v2 = v1 / sy;
        if (t.flip_h) u2 = -u2;
        if (t.flip_v) v2 = -v2;
        float px = u2 + cx;
        float py = v2 + cy;
        if (!(px >= 0.0f && py >= 0.0f && px < W - 1.0f && py < H - 1.0f)) continue;
        px = std::min(px, W - 1.001f);
        py = std::min(py, H - 1.001f);
        const auto x0 = static_cast<std::uint32_t>(std::floor(px));
        const auto yy0 = static_cast<std::uint32_t>(std::floor(py));
        const std::uint32_t x1 = std::min(x0 + 1, w - 1);
        const std::uint32_t yy1 = std::min(yy0 + 1, h - 1);
        const float fx = px - static_cast<float>(x0);
        const float fy = py - static_cast<float>(yy0);
        const std::uint8_t* p00 = drawn.data() + (std::size_t{yy0} * w + x0) * 4;
        const std::uint8_t* p10 = drawn.data() + (std::size_t{yy0} * w + x1) * 4;
        const std::uint8_t* p01 = drawn.data() + (std::size_t{yy1} * w + x0) * 4;
        const std::uint8_t* p11 = drawn.data() + (std::size_t{yy1} * w + x1) * 4;
        for (int k = 0; k < 4; ++k) {
          const float v = (p11[k] * fx + p01[k] * (1.0f - fx)) * fy +
                          (p10[k] * fx + p00[k] * (1.0f - fx)) * (1.0f - fy);
          row[std::size_t{x} * 4 + k] = round_channel(v);
        }
      }
    }
  });
  return out;
}

std::vector<std::uint8_t> render_layer_rgba(const Layer& layer, std::uint32_t width,
                                            std::uint32_t height) {
  std::uint32_t w = width;
  std::uint32_t h = height;
  std::vector<std::uint8_t> px;
  if (std::holds_alternative<PixelLayer>(layer.kind) && layer.raster) {
    w = layer.raster->width();
    h = layer.raster->height();
    px = layer.raster->to_rgba().into_data();
  } else {
    px.assign(std::size_t{w} * h * 4, 0);
    if (const auto* f = std::get_if<SolidFillLayer>(&layer.kind)) {
      fill_all(px, f->rgba);
    } else if (const auto* g = std::get_if<GradientFillLayer>(&layer.kind)) {
      draw_gradient(*g, w, h, px);
    } else if (const auto* t = std::get_if<TextLayer>(&layer.kind)) {
      draw_text(*t, w, h, px);
    } else if (const auto* s = std::get_if<ShapeLayer>(&layer.kind)) {
      draw_shape(*s, w, h, px);
    }
  }
  if (is_identity_transform(layer.transform)) return px;
  return apply_layer_transform(px, w, h, layer.transform);
}

}  // namespace zavren::layers_engine
