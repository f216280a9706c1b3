/*
 * Draws one layer by itself into an RGBA buffer of four bytes a pixel. render_layer_rgba picks the
 * buffer's size, fills it according to the layer's kind, then sends it through
 * apply_layer_transform unless the transform is as good as none. The per-pixel formulas live in
 * the drawing classes, and the helpers here only walk rows and columns and store the results.
 * draw_glyph_text paints a line of text into a caller's buffer, and text_layer_refusal judges a
 * text's length without drawing.
 */
#include "zavren/layers_engine/layer_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "layer_drawing.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::layers_engine {

namespace {

void fill_all(std::vector<std::uint8_t>& px, const Rgba8& c) {
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    px[i] = c[0];
    px[i + 1] = c[1];
    px[i + 2] = c[2];
    px[i + 3] = c[3];
  }
}

// `pixel` counts pixels, not bytes, and is not checked against the buffer: the caller keeps it
// below w × h.
void put(std::vector<std::uint8_t>& px, std::size_t pixel, const Rgba8& c) {
  std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>(pixel * 4));
}

void draw_gradient(const GradientFillLayer& g, std::uint32_t w, std::uint32_t h,
                   std::vector<std::uint8_t>& px) {
  const detail::GradientDrawing drawing(g, w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) put(px, std::size_t{y} * w + x, drawing.at(x, y));
  }
}

void draw_text(const TextLayer& t, std::uint32_t w, std::uint32_t h,
               std::vector<std::uint8_t>& px) {
  const detail::TextDrawing drawing(t, w, h);
  if (drawing.draws_nothing()) return;
  // paint_row expects a transparent row, which holds because render_layer_rgba zeroes the buffer
  // before calling this.
  for (std::uint32_t y = 0; y < h; ++y)
    drawing.paint_row(y, 0, w, px.data() + std::size_t{y} * w * 4);
}

void draw_shape(const ShapeLayer& s, std::uint32_t w, std::uint32_t h,
                std::vector<std::uint8_t>& px) {
  const detail::ShapeDrawing drawing(s, w, h);
  if (drawing.draws_nothing()) return;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // A null colour leaves the pixel's zero bytes as they are, so the shape's surroundings stay
      // transparent.
      if (const Rgba8* c = drawing.at(x, y)) put(px, std::size_t{y} * w + x, *c);
    }
  }
}

}  // namespace

std::optional<std::string> text_layer_refusal(const TextLayer& text) {
  // At most four bytes a character: a short text needs no count.
  if (text.text.size() <= kMaxTextLayerChars) return std::nullopt;
  // More bytes than the limit need not mean more characters: a text of two-byte characters passes
  // at up to twice the limit in bytes.
  const std::size_t n = detail::text_char_count(text.text);
  if (n <= kMaxTextLayerChars) return std::nullopt;
  return fmt::format("Text layer of {} characters exceeds the limit of {} characters", n,
                     kMaxTextLayerChars);
}

void draw_glyph_text(std::string_view utf8, std::uint32_t cell, std::int64_t left, std::int64_t top,
                     std::int64_t shift, Rgba8 colour, std::vector<std::uint8_t>& target,
                     std::uint32_t width, std::uint32_t height) {
  const detail::GlyphLine line(utf8, cell, left, top, shift);
  const std::int64_t y_top = top + shift;
  // Glyphs are seven cells high, and rows off the target are cut here. With top -5, shift 2 and
  // cell 3 the line spans rows -3 to 17, so painting starts at row 0. A line wholly outside gives
  // y0 >= y1 and paints nothing.
  const std::int64_t y0 = std::max<std::int64_t>(y_top, 0);
  const std::int64_t y1 = std::min<std::int64_t>(y_top + 7 * std::int64_t{cell}, height);
  for (std::int64_t y = y0; y < y1; ++y) {
    line.paint_row(y, 0, width, colour, target.data() + static_cast<std::size_t>(y) * width * 4);
  }
}

// A NaN fails its comparison and so counts as a real transform. A rotation of 360 degrees does
// too, as angles are not wrapped. The project limits use this same test to decide which pixel
// layers count as drawn, so new tolerances change what can be saved.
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
  // The taps below read `drawn` unchecked, so a buffer too short for w × h yields a transparent
  // result instead.
  if (w == 0 || h == 0 || drawn.size() < out.size()) return out;
  const detail::TransformMapping mapping(t, w, h);
  // Each row is written by one band only, while `drawn` and the mapping are just read, so the
  // bands need no lock.
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = out.data() + std::size_t{y} * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto taps = mapping.taps(x, y);
        if (!taps) continue;
        const auto at = [&](std::uint32_t px, std::uint32_t py) {
          return drawn.data() + (std::size_t{py} * w + px) * 4;
        };
        detail::TransformMapping::mix(at(taps->x0, taps->y0), at(taps->x1, taps->y0),
                                      at(taps->x0, taps->y1), at(taps->x1, taps->y1), *taps,
                                      row + std::size_t{x} * 4);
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
  // A stored raster keeps its own size: the result then has the raster's dimensions, not the
  // `width` and `height` passed in.
  if (std::holds_alternative<PixelLayer>(layer.kind) && layer.raster) {
    w = layer.raster->width();
    h = layer.raster->height();
    px = layer.raster->to_rgba().into_data();
  } else {
    // Groups, adjustments and pixel layers without a raster match no branch below and stay fully
    // transparent.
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
