// The drawing of one layer's own pixels, point by point: each layer kind's formula with its
// constants worked out once, and the transform's mapping of a drawn pixel back into the drawing
// before it. render_layer_rgba draws whole canvases from these; LayerPainter draws a span at a
// time for the compositing, which then never holds a canvas per layer. Both compute every pixel
// with the same operations, so their bytes are the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zavren/layers_engine/layer_document.hpp"

namespace zavren::layers_engine::detail {

std::uint8_t round_channel(float v);

// The characters of a UTF-8 text as the glyph font counts them (a byte of a broken sequence is
// one).
std::size_t text_char_count(std::string_view text);

// A gradient fill at a pixel of a w × h drawing.
class GradientDrawing {
 public:
  GradientDrawing(const GradientFillLayer& g, std::uint32_t w, std::uint32_t h);
  Rgba8 at(std::uint32_t x, std::uint32_t y) const;

 private:
  const GradientFillLayer& g_;
  float dx_, dy_, ca_, sa_;
};

// A shape at a pixel: its fill or stroke colour, or none where the pixel stays transparent.
class ShapeDrawing {
 public:
  ShapeDrawing(const ShapeLayer& s, std::uint32_t w, std::uint32_t h);
  bool draws_nothing() const { return nothing_; }
  const Rgba8* at(std::uint32_t x, std::uint32_t y) const;

 private:
  const ShapeLayer& s_;
  float cx_, cy_, hw_, hh_, sw_, inner_;
  bool stroked_, nothing_;
};

// One line of text in the glyph font laid out on a drawing: where each character's cells lie.
class GlyphLine {
 public:
  // `shift` moves the whole line right and down (the shadow's offset).
  GlyphLine(std::string_view utf8, std::uint32_t cell, std::int64_t left, std::int64_t top,
            std::int64_t shift);
  // Whether the line covers pixel (x, y).
  bool covers(std::int64_t x, std::int64_t y) const;
  // Paints `colour` over the pixels of row y in [x0, x1) that the line covers; `row` holds the
  // row from column x0 on.
  void paint_row(std::int64_t y, std::int64_t x0, std::int64_t x1, const Rgba8& colour,
                 std::uint8_t* row) const;

 private:
  std::vector<const std::array<std::uint8_t, 7>*> glyphs_;  // null: a character without one
  std::int64_t cell_, left_, top_;
};

// A text layer's line and, below it, its shadow.
class TextDrawing {
 public:
  TextDrawing(const TextLayer& t, std::uint32_t w, std::uint32_t h);
  bool draws_nothing() const { return !main_; }
  // The colour at (x, y), null where the pixel stays transparent.
  const Rgba8* at(std::uint32_t x, std::uint32_t y) const;
  // Row y from column x0 to x1 over a transparent row.
  void paint_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, std::uint8_t* row) const;

 private:
  const TextLayer& t_;
  Rgba8 shadow_colour_{};
  std::optional<GlyphLine> main_;
  std::optional<GlyphLine> shadow_;
};

// The transform's mapping of a pixel of the transformed w × h drawing to the four pixels of the
// drawing before it that it mixes (bilinear), or none when it falls outside.
class TransformMapping {
 public:
  TransformMapping(const LayerTransform& t, std::uint32_t w, std::uint32_t h);
  struct Taps {
    std::uint32_t x0, y0, x1, y1;
    float fx, fy;
  };
  std::optional<Taps> taps(std::uint32_t x, std::uint32_t y) const;
  // The mixed pixel of the four taps' RGBA.
  static void mix(const std::uint8_t* p00, const std::uint8_t* p10, const std::uint8_t* p01,
                  const std::uint8_t* p11, const Taps& t, std::uint8_t* out);

 private:
  const LayerTransform& t_;
  std::uint32_t w_, h_;
  float W_, H_, cx_, cy_, ox_, oy_, sx_, sy_, ct_, st_;
};

// One layer's own pixels, as render_layer_rgba gives them, drawn a span at a time. The drawing
// has the raster's size for a pixel layer with pixels and the canvas's otherwise. Holds
// references into the layer, which must outlive it.
class LayerPainter {
 public:
  LayerPainter(const Layer& layer, std::uint32_t canvas_w, std::uint32_t canvas_h);
  std::uint32_t width() const { return w_; }
  std::uint32_t height() const { return h_; }
  // Writes pixels [first, first + n) of the drawing, in row order, to `out` (n × 4 bytes), all
  // of them inside the drawing. Callable from many threads at once.
  void paint(std::uint64_t first, std::uint32_t n, std::uint8_t* out) const;

 private:
  struct TileCache;
  // The drawing before the transform: row y from column x0, n pixels; and one pixel of it.
  void source_row(std::uint32_t y, std::uint32_t x0, std::uint32_t n, std::uint8_t* out) const;
  const std::uint8_t* source_pixel(std::uint32_t x, std::uint32_t y, TileCache& cache,
                                   std::uint8_t* scratch) const;

  const Layer& layer_;
  std::uint32_t w_ = 0, h_ = 0;
  const TiledRaster* raster_ = nullptr;
  const SolidFillLayer* fill_ = nullptr;
  std::optional<GradientDrawing> gradient_;
  std::optional<ShapeDrawing> shape_;
  std::optional<TextDrawing> text_;
  std::optional<TransformMapping> transform_;
};

}  // namespace zavren::layers_engine::detail
