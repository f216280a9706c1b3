/*
 * Produces the RGBA pixels of a single layer for any run of canvas positions, before any blending.
 * LayerPainter picks one source from the layer's kind: stored tiles, a solid colour, a gradient,
 * text or a shape. Without a transform, paint asks source_row for whole stretches; with one,
 * TransformMapping finds the four source pixels around each position, source_pixel fetches them
 * and mix averages them. The drawing classes do their set-up arithmetic in the constructor, so
 * their per-pixel methods stay short. Pixels that nothing covers come out as four zero bytes.
 */
#include "layer_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "zavren/contracts/utf8.hpp"
#include "zavren/layers_engine/layer_render.hpp"

namespace zavren::layers_engine::detail {

namespace {

// Rows of the glyphs for the character codes 33 ('!') to 90 ('Z'); the left-most column is 16.
// Codes without a glyph are all zero.
constexpr std::array<std::array<std::uint8_t, 7>, 58> kGlyphs = [] {
  std::array<std::array<std::uint8_t, 7>, 58> g{};
  // Index 0 is '!', so 'A' (65) lands at 32. GlyphLine uses the same offset.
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
    // An invalid sequence has length 0 and must still advance by one byte, or the loop would not
    // end.
    pos += len == 0 ? 1 : len;
  }
}

// Converting a float outside the integer's range is undefined, so values are clamped to just
// inside it, and infinities and NaN become 0.
std::int64_t to_i64(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -9.0e18f, 9.0e18f));
}

void put(std::uint8_t* px, const Rgba8& c) {
  std::memcpy(px, c.data(), 4);
}

}  // namespace

// Clamps to a byte and rounds halves up: 127.5 gives 128 and 300 gives 255.
std::uint8_t round_channel(float v) {
  return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f)));
}

// Counts characters without a glyph too, since GlyphLine also gives each of them a place; the
// width used for centring therefore matches what is drawn.
std::size_t text_char_count(std::string_view text) {
  std::size_t n = 0;
  for_each_char(text, [&](char32_t) { ++n; });
  return n;
}

// ---- Gradients and shapes ----

GradientDrawing::GradientDrawing(const GradientFillLayer& g, std::uint32_t w, std::uint32_t h)
    : g_(g),
      dx_(static_cast<float>(std::max<std::uint32_t>(w, 2) - 1)),
      dy_(static_cast<float>(std::max<std::uint32_t>(h, 2) - 1)) {
  // Degrees to radians. The sine and cosine are taken once here because every pixel needs them.
  const float a = g.angle_deg * std::numbers::pi_v<float> / 180.0f;
  ca_ = std::cos(a);
  sa_ = std::sin(a);
}

// u and v run from -0.5 to 0.5 over the canvas; the divisors are at least 1, so a one-pixel side
// does not divide by zero. At angle 0 on a width of 101, x = 0 gives t = 0 and x = 100 gives t =
// 1. At 45 degrees the far corner reaches about 1.21 and is cut to 1. A radial gradient reaches
// the end colour at the middle of each edge, so the corners are flat.
Rgba8 GradientDrawing::at(std::uint32_t x, std::uint32_t y) const {
  const float v = static_cast<float>(y) / dy_ - 0.5f;
  const float u = static_cast<float>(x) / dx_ - 0.5f;
  const float t = g_.radial ? std::min(2.0f * std::sqrt(u * u + v * v), 1.0f)
                            : std::min(std::max(u * ca_ + v * sa_ + 0.5f, 0.0f), 1.0f);
  Rgba8 c;
  for (int k = 0; k < 4; ++k)
    c[k] = round_channel(t * g_.end_rgba[k] + (1.0f - t) * g_.start_rgba[k]);
  return c;
}

// Position is the shape's centre, and half sizes are at least 2 pixels, which keeps tiny shapes
// visible and the divisions by them valid.
ShapeDrawing::ShapeDrawing(const ShapeLayer& s, std::uint32_t w, std::uint32_t h)
    : s_(s),
      cx_(s.x_norm * static_cast<float>(w)),
      cy_(s.y_norm * static_cast<float>(h)),
      hw_(std::max(static_cast<float>(w) * s.w_norm * 0.5f, 2.0f)),
      hh_(std::max(static_cast<float>(h) * s.h_norm * 0.5f, 2.0f)),
      sw_(std::max(s.stroke_px, 0.0f)) {
  // Strokes of half a pixel or less are not drawn. A frame consists of its stroke alone, so
  // without one it draws nothing.
  stroked_ = sw_ > 0.5f;
  nothing_ = s.shape == ShapeKind::Frame && !stroked_;
  // The ellipse's stroke starts at this fraction of its radius, measured against the shorter half
  // side. With half sizes 40 and 20 and a stroke of 4 it is 1 - 4/20 = 0.8. The cap keeps it at
  // 0.05 or more.
  inner_ = 1.0f - std::min(sw_ / std::min(hw_, hh_), 0.95f);
}

// Returns the colour that covers the pixel, or null where the shape leaves it clear.
const Rgba8* ShapeDrawing::at(std::uint32_t x, std::uint32_t y) const {
  if (nothing_) return nullptr;
  const float ay = std::abs(static_cast<float>(y) - cy_);
  const float ax = std::abs(static_cast<float>(x) - cx_);
  if (s_.shape == ShapeKind::Ellipse) {
    const float d = std::sqrt((ax / hw_) * (ax / hw_) + (ay / hh_) * (ay / hh_));
    // Written as a negation so that a NaN distance also counts as outside; the box test below does
    // the same.
    if (!(d <= 1.0f)) return nullptr;
    return stroked_ && d >= inner_ ? &s_.stroke_rgba : &s_.fill_rgba;
  }
  if (!(ax <= hw_ && ay <= hh_)) return nullptr;
  // The stroke lies inside the outline: with a half width of 10 and a stroke of 3, distances from
  // 7 to 10 get the stroke colour. A frame's interior falls through to null.
  if (stroked_ && (ax >= hw_ - sw_ || ay >= hh_ - sw_)) return &s_.stroke_rgba;
  if (s_.shape == ShapeKind::Rectangle) return &s_.fill_rgba;
  return nullptr;
}

// ---- Text ----

GlyphLine::GlyphLine(std::string_view utf8, std::uint32_t cell, std::int64_t left, std::int64_t top,
                     std::int64_t shift)
    : cell_(cell), left_(left + shift), top_(top + shift) {
  for_each_char(utf8, [&](char32_t ch) {
    // The font has capitals only, so small letters borrow them. A character outside its range,
    // such as a space, is kept as a null entry that still takes up its width.
    if (ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
    glyphs_.push_back(ch < 33 || ch > 90 ? nullptr : &kGlyphs[ch - 33]);
  });
}

// Characters are 6 cells apart and 5 cells wide, the sixth being the gap, and 7 cells high. With a
// cell of 2 pixels, dx = 15 is character 1, 3 pixels in, so column 1 and bit 8. Negative distances
// are refused before the divisions, which would round them towards zero.
bool GlyphLine::covers(std::int64_t x, std::int64_t y) const {
  const std::int64_t dy = y - top_;
  const std::int64_t dx = x - left_;
  if (dy < 0 || dy >= 7 * cell_ || dx < 0) return false;
  const std::int64_t k = dx / (6 * cell_);
  if (k >= static_cast<std::int64_t>(glyphs_.size())) return false;
  const std::int64_t in_glyph = dx - k * 6 * cell_;
  if (in_glyph >= 5 * cell_) return false;
  const auto* rows = glyphs_[static_cast<std::size_t>(k)];
  return rows != nullptr && ((*rows)[dy / cell_] & (16 >> (in_glyph / cell_))) != 0;
}

// Paints the pixels from x0 up to but not including x1 that covers would report, going by
// characters and not by pixels. The row pointer stands for x0, and uncovered pixels are left as
// they were.
void GlyphLine::paint_row(std::int64_t y, std::int64_t x0, std::int64_t x1, const Rgba8& colour,
                          std::uint8_t* row) const {
  const std::int64_t dy = y - top_;
  if (dy < 0 || dy >= 7 * cell_ || x1 <= x0) return;
  const std::int64_t r = dy / cell_;
  // The first character that can reach x0.
  const std::int64_t first = std::max<std::int64_t>((x0 - left_) / (6 * cell_) - 1, 0);
  for (auto k = static_cast<std::size_t>(first); k < glyphs_.size(); ++k) {
    const std::int64_t x_left = left_ + 6 * static_cast<std::int64_t>(k) * cell_;
    if (x_left >= x1) break;
    // The starting index is one lower than the division gives, so a character that ends before x0
    // can turn up here and is skipped.
    if (glyphs_[k] == nullptr || x_left + 5 * cell_ <= x0) continue;
    const std::uint8_t bits = (*glyphs_[k])[static_cast<std::size_t>(r)];
    for (std::int64_t c = 0; c < 5; ++c) {
      if ((bits & (16 >> c)) == 0) continue;
      const std::int64_t from = std::max(x_left + c * cell_, x0);
      const std::int64_t to = std::min(x_left + (c + 1) * cell_, x1);
      for (std::int64_t x = from; x < to; ++x) put(row + (x - x0) * 4, colour);
    }
  }
}

TextDrawing::TextDrawing(const TextLayer& t, std::uint32_t w, std::uint32_t h) : t_(t) {
  const std::size_t n = text_char_count(t.text);
  // With no text main_ stays empty, which at and paint_row take as nothing to draw.
  if (n == 0) return;
  const float scale = std::min(std::max(t.font_scale, 0.4f), 8.0f);
  // The size follows the shorter canvas side: scale 1 on 1080 pixels gives 6-pixel cells, so
  // glyphs of 30 x 42 pixels. A cell is never below one pixel.
  const auto cell = static_cast<std::uint32_t>(
      std::max(std::round(scale * static_cast<float>(std::min(w, h)) / 180.0f), 1.0f));
  // Centres the line on its position by stepping back half its width: 10 characters with 6-pixel
  // cells are 360 wide, so 180. Text that would begin left of the canvas starts at 0, and the top
  // edge is treated alike.
  std::int64_t left =
      to_i64(t.x_norm * static_cast<float>(w)) - static_cast<std::int64_t>(cell * n * 6) / 2;
  if (left < 1) left = 0;
  std::int64_t top = to_i64(t.y_norm * static_cast<float>(h)) - (7 * std::int64_t{cell}) / 2;
  if (top < 1) top = 0;
  if (t.shadow) {
    // The shadow has 65 percent of the text's alpha, so 255 gives 165. It is shifted right and
    // down by half a cell, at least one pixel.
    const auto a = static_cast<std::uint8_t>(std::floor(std::min(t.rgba[3] * 0.65f, 255.0f)));
    shadow_colour_ = {0, 0, 0, a};
    shadow_.emplace(t.text, cell, left, top, std::max<std::int64_t>(cell / 2, 1));
  }
  main_.emplace(t.text, cell, left, top, 0);
}

const Rgba8* TextDrawing::at(std::uint32_t x, std::uint32_t y) const {
  if (!main_) return nullptr;
  if (main_->covers(x, y)) return &t_.rgba;  // the line is drawn over its shadow
  if (shadow_ && shadow_->covers(x, y)) return &shadow_colour_;
  return nullptr;
}

// The shadow goes first because painting replaces pixels without blending; where both cover a
// pixel the text colour stays, as in at.
void TextDrawing::paint_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                            std::uint8_t* row) const {
  if (!main_) return;
  if (shadow_) shadow_->paint_row(y, x0, x1, shadow_colour_, row);
  main_->paint_row(y, x0, x1, t_.rgba, row);
}

// ---- Transforms ----

TransformMapping::TransformMapping(const LayerTransform& t, std::uint32_t w, std::uint32_t h)
    : t_(t), w_(w), h_(h) {
  W_ = static_cast<float>(w);
  H_ = static_cast<float>(h);
  cx_ = W_ / 2.0f;
  cy_ = H_ / 2.0f;
  ox_ = t.offset_x * W_;
  oy_ = t.offset_y * H_;
  // The lower bound keeps zero or negative scales out of the divisions in taps; mirroring is done
  // by the flip flags instead.
  sx_ = std::clamp(t.scale_x, 0.05f, 10.0f);
  sy_ = std::clamp(t.scale_y, 0.05f, 10.0f);
  const float th = t.rotation_deg * std::numbers::pi_v<float> / 180.0f;
  ct_ = std::cos(th);
  st_ = std::sin(th);
}

// Maps a canvas position back to the source: it takes off centre and offset, then undoes rotation,
// skew, scale and flips in that order, and adds the centre again. On a width of 100 with scale 2
// alone, x = 70 is 20 from the centre, becomes 10 and reads source x = 60. No value means the
// position falls outside the source.
std::optional<TransformMapping::Taps> TransformMapping::taps(std::uint32_t x,
                                                             std::uint32_t y) const {
  if (w_ == 0 || h_ == 0) return std::nullopt;
  const float dx = static_cast<float>(x) - cx_ - ox_;
  const float dy = static_cast<float>(y) - cy_ - oy_;
  const float u = ct_ * dx + st_ * dy;
  const float v = -st_ * dx + ct_ * dy;
  // Both lines read the rotated u and v, so neither skew sees the result of the other.
  const float u1 = u - v * t_.skew_x;
  const float v1 = v - u * t_.skew_y;
  float u2 = u1 / sx_;
  float v2 = v1 / sy_;
  if (t_.flip_h) u2 = -u2;
  if (t_.flip_v) v2 = -v2;
  float px = u2 + cx_;
  float py = v2 + cy_;
  // A position needs a neighbour to its right and below, so the last column and row are already
  // outside. The negated form also rejects NaN, which must not reach the integer casts below.
  if (!(px >= 0.0f && py >= 0.0f && px < W_ - 1.0f && py < H_ - 1.0f)) return std::nullopt;
  px = std::min(px, W_ - 1.001f);
  py = std::min(py, H_ - 1.001f);
  Taps taps;
  taps.x0 = static_cast<std::uint32_t>(std::floor(px));
  taps.y0 = static_cast<std::uint32_t>(std::floor(py));
  taps.x1 = std::min(taps.x0 + 1, w_ - 1);
  taps.y1 = std::min(taps.y0 + 1, h_ - 1);
  // The fractions are the weights of the right and lower neighbours: px = 60.25 gives x0 = 60 and
  // fx = 0.25.
  taps.fx = px - static_cast<float>(taps.x0);
  taps.fy = py - static_cast<float>(taps.y0);
  return taps;
}

// Weighs the right pixels by fx, the lower ones by fy, and treats alpha like the colours. With p00
// = 100, p10 = 200, fx = 0.25 and fy = 0 the result is 125.
void TransformMapping::mix(const std::uint8_t* p00, const std::uint8_t* p10,
                           const std::uint8_t* p01, const std::uint8_t* p11, const Taps& t,
                           std::uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    const float v = (p11[k] * t.fx + p01[k] * (1.0f - t.fx)) * t.fy +
                    (p10[k] * t.fx + p00[k] * (1.0f - t.fx)) * (1.0f - t.fy);
    out[k] = round_channel(v);
  }
}

// ---- The painter ----

// The last tile read at each parity of column and row: the four taps of a pixel, and the taps
// of its neighbours, mostly fall into tiles already at hand.
struct LayerPainter::TileCache {
  // The starting column and row match no real tile, so the first lookup in a slot always loads it.
  struct Slot {
    std::uint32_t col = UINT32_MAX;
    std::uint32_t row = UINT32_MAX;
    const std::uint8_t* bytes = nullptr;
  };
  std::array<Slot, 4> slots;
};

LayerPainter::LayerPainter(const Layer& layer, std::uint32_t canvas_w, std::uint32_t canvas_h)
    : layer_(layer), w_(canvas_w), h_(canvas_h) {
  // A pixel layer takes the size of its raster in place of the canvas size, and paint then counts
  // positions by that width. A layer that matches none of these cases has no source and paints
  // clear pixels.
  if (std::holds_alternative<PixelLayer>(layer.kind) && layer.raster) {
    raster_ = &*layer.raster;
    w_ = raster_->width();
    h_ = raster_->height();
  } else if (const auto* f = std::get_if<SolidFillLayer>(&layer.kind)) {
    fill_ = f;
  } else if (const auto* g = std::get_if<GradientFillLayer>(&layer.kind)) {
    gradient_.emplace(*g, w_, h_);
  } else if (const auto* t = std::get_if<TextLayer>(&layer.kind)) {
    text_.emplace(*t, w_, h_);
  } else if (const auto* s = std::get_if<ShapeLayer>(&layer.kind)) {
    shape_.emplace(*s, w_, h_);
  }
  // Must come after the size may have been replaced by the raster's. An identity transform is left
  // out so that paint can take the faster route by rows.
  if (!is_identity_transform(layer.transform)) transform_.emplace(layer.transform, w_, h_);
}

void LayerPainter::source_row(std::uint32_t y, std::uint32_t x0, std::uint32_t n,
                              std::uint8_t* out) const {
  if (raster_ != nullptr) {
    raster_->read_row(y, x0, n, out);
    return;
  }
  if (fill_ != nullptr) {
    for (std::uint32_t i = 0; i < n; ++i) put(out + std::size_t{i} * 4, fill_->rgba);
    return;
  }
  if (gradient_) {
    for (std::uint32_t i = 0; i < n; ++i) put(out + std::size_t{i} * 4, gradient_->at(x0 + i, y));
    return;
  }
  // Text and shapes write only the pixels they cover, so the row is cleared first; the sources
  // above fill it completely.
  std::memset(out, 0, std::size_t{n} * 4);
  if (text_) {
    text_->paint_row(y, x0, x0 + n, out);
  } else if (shape_ && !shape_->draws_nothing()) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (const Rgba8* c = shape_->at(x0 + i, y)) put(out + std::size_t{i} * 4, *c);
    }
  }
}

// Returns four bytes that live in the tile, in the layer's colour or in scratch. Only gradients
// use scratch, because their colour is computed on demand; mix reads four taps together, so each
// tap needs a scratch of its own.
const std::uint8_t* LayerPainter::source_pixel(std::uint32_t x, std::uint32_t y, TileCache& cache,
                                               std::uint8_t* scratch) const {
  static constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};
  if (raster_ != nullptr) {
    const std::uint32_t col = x / kTileSide;
    const std::uint32_t row = y / kTileSide;
    // The slot comes from the lowest bit of column and row, so the up to four tiles that meet at a
    // corner never evict each other: column 5, row 2 uses slot 1 and column 6, row 3 uses slot 2.
    TileCache::Slot& slot = cache.slots[(col & 1) | ((row & 1) << 1)];
    // A missing tile is remembered as null as well, which saves repeating the map lookup across
    // empty areas.
    if (slot.col != col || slot.row != row) slot = {col, row, raster_->tile(col, row)};
    if (slot.bytes == nullptr) return kClear;
    return slot.bytes + std::size_t{y % kTileSide} * kTileRowBytes + std::size_t{x % kTileSide} * 4;
  }
  const Rgba8* c = nullptr;
  if (fill_ != nullptr) {
    c = &fill_->rgba;
  } else if (gradient_) {
    put(scratch, gradient_->at(x, y));
    return scratch;
  } else if (text_) {
    c = text_->at(x, y);
  } else if (shape_) {
    c = shape_->at(x, y);
  }
  return c != nullptr ? c->data() : kClear;
}

// Treats the layer as one long run of pixels and splits the request at row ends. With a width of
// 100, first = 250 and n = 80 give 50 pixels of row 2 from x = 50, then 30 of row 3 from x = 0.
// The width must not be zero when n is above zero, and out needs n * 4 bytes.
void LayerPainter::paint(std::uint64_t first, std::uint32_t n, std::uint8_t* out) const {
  TileCache cache;
  while (n > 0) {
    const auto y = static_cast<std::uint32_t>(first / w_);
    const auto x = static_cast<std::uint32_t>(first % w_);
    const std::uint32_t count = std::min(n, w_ - x);
    if (!transform_) {
      source_row(y, x, count, out);
    } else {
      std::uint8_t scratch[4][4];
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* px = out + std::size_t{i} * 4;
        const auto taps = transform_->taps(x + i, y);
        if (!taps) {
          // On this path the output has not been cleared beforehand, so positions outside the
          // source must be written as zeros.
          std::memset(px, 0, 4);
          continue;
        }
        TransformMapping::mix(source_pixel(taps->x0, taps->y0, cache, scratch[0]),
                              source_pixel(taps->x1, taps->y0, cache, scratch[1]),
                              source_pixel(taps->x0, taps->y1, cache, scratch[2]),
                              source_pixel(taps->x1, taps->y1, cache, scratch[3]), *taps, px);
      }
    }
    out += std::size_t{count} * 4;
    first += count;
    n -= count;
  }
}

}  // namespace zavren::layers_engine::detail
