#include "zavren/layers_engine/layer_render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavren::layers_engine {
namespace {

Rgba8 at(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * w + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

// The columns (or rows) in [0, n) whose pixel on the given row (or column) is set.
std::vector<std::uint32_t> set_columns(const std::vector<std::uint8_t>& px, std::uint32_t w,
                                       std::uint32_t y) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t x = 0; x < w; ++x) {
    if (at(px, w, x, y)[3] != 0) out.push_back(x);
  }
  return out;
}

std::vector<std::uint32_t> range(std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = a; i <= b; ++i) out.push_back(i);
  return out;
}

TEST(RenderLayer, FillsAndGradients) {
  const auto fill = render_layer_rgba(make_layer("F", SolidFillLayer{{255, 0, 0, 128}}), 3, 2);
  for (std::uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(at(fill, 3, i % 3, i / 3), (Rgba8{255, 0, 0, 128}));

  const auto linear = render_layer_rgba(
      make_layer("G", GradientFillLayer{{0, 0, 0, 255}, {255, 255, 255, 255}, 0.0f, false}), 3, 1);
  EXPECT_EQ(at(linear, 3, 0, 0), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(at(linear, 3, 1, 0), (Rgba8{128, 128, 128, 255}));
  EXPECT_EQ(at(linear, 3, 2, 0), (Rgba8{255, 255, 255, 255}));

  const auto radial = render_layer_rgba(
      make_layer("R", GradientFillLayer{{0, 0, 0, 0}, {200, 200, 200, 200}, 0.0f, true}), 5, 5);
  EXPECT_EQ(at(radial, 5, 2, 2)[0], 0);
  EXPECT_EQ(at(radial, 5, 1, 2)[0], 100);
  EXPECT_EQ(at(radial, 5, 0, 2)[0], 200);
  EXPECT_EQ(at(radial, 5, 0, 0)[0], 200);

  // One pixel tall: the vertical denominator is 1, and the angle 90 runs top to bottom.
  const auto tall = render_layer_rgba(
      make_layer("T", GradientFillLayer{{0, 0, 0, 0}, {255, 255, 255, 255}, 90.0f, false}), 1, 3);
  EXPECT_EQ(at(tall, 1, 0, 0)[0], 0);
  EXPECT_EQ(at(tall, 1, 0, 2)[0], 255);
}

TEST(RenderLayer, TextInTheGlyphFont) {
  const TextLayer hi{"Hi", 0.5f, 0.5f, 1.0f, {255, 255, 255, 255}, false};
  const auto px = render_layer_rgba(make_layer("T", hi), 180, 180);
  // Row 87 is the top row of both glyphs: H has columns 84 and 88, I (in 90..94) 91..93.
  std::vector<std::uint32_t> top = {84, 88};
  for (std::uint32_t c : range(91, 93)) top.push_back(c);
  EXPECT_EQ(set_columns(px, 180, 87), top);
  std::vector<std::uint32_t> middle = range(84, 88);  // H's bar, I's stem at 92
  middle.push_back(92);
  EXPECT_EQ(set_columns(px, 180, 90), middle);
  EXPECT_TRUE(set_columns(px, 180, 86).empty());
  EXPECT_FALSE(set_columns(px, 180, 93).empty());
  EXPECT_TRUE(set_columns(px, 180, 94).empty());

  // Lower case draws as capitals; a space and "?" advance without drawing.
  TextLayer lower = hi;
  lower.text = "hI";
  EXPECT_EQ(render_layer_rgba(make_layer("T", lower), 180, 180), px);
  TextLayer blanks = hi;
  blanks.text = " ?";
  const auto none = render_layer_rgba(make_layer("T", blanks), 180, 180);
  EXPECT_EQ(none, std::vector<std::uint8_t>(none.size(), 0));
}

TEST(RenderLayer, TextCellSizes) {
  struct Case {
    float scale;
    std::uint32_t cell;
  };
  // "-" is one row of five columns: its width is 5 cells.
  for (const Case& c : {Case{1.0f, 6}, Case{100.0f, 48}, Case{0.1f, 2}}) {
    const TextLayer dash{"-", 0.5f, 0.5f, c.scale, {1, 2, 3, 255}, false};
    const auto px = render_layer_rgba(make_layer("T", dash), 1920, 1080);
    std::uint32_t widest = 0;
    for (std::uint32_t y = 0; y < 1080; ++y) {
      widest = std::max<std::uint32_t>(widest, set_columns(px, 1920, y).size());
    }
    EXPECT_EQ(widest, 5 * c.cell) << c.scale;
  }
}

// A line longer than the canvas starts at its left edge; what runs past the right and the
// bottom is cut, a glyph in the middle of the edge included.
TEST(RenderLayer, TextRunsOffTheCanvas) {
  // Cells of 2 pixels on a 100 x 180 canvas: 12 pixels a glyph, the ninth (96..105) cut at
  // column 100, its last row (179..180) at row 180.
  const TextLayer nine{std::string(9, 'H'), 0.5f, 0.97f, 3.6f, {9, 8, 7, 255}, true};
  TextLayer long_line = nine;
  long_line.text = std::string(1000, 'H');
  const auto px = render_layer_rgba(make_layer("T", nine), 100, 180);
  EXPECT_EQ(render_layer_rgba(make_layer("T", long_line), 100, 180), px);
  EXPECT_EQ(at(px, 100, 96, 179), (Rgba8{9, 8, 7, 255}));  // the ninth H's left stem
  EXPECT_EQ(at(px, 100, 99, 179)[3], 0);
}

TEST(RenderLayer, TextShadow) {
  struct Case {
    float scale;
    std::uint32_t canvas;
    std::uint32_t shift;
  };
  // Cells of 1, 3, 4 and 5 pixels.
  for (const Case& c : {Case{1, 180, 1}, Case{3, 180, 1}, Case{4, 180, 2}, Case{5, 180, 2}}) {
    const TextLayer t{"!", 0.5f, 0.5f, c.scale, {255, 255, 255, 255}, true};
    const auto px = render_layer_rgba(make_layer("T", t), c.canvas, c.canvas);
    // The bottom-right pixel of the glyph's last dot lies in the shadow only.
    std::uint32_t lx = 0, ly = 0;
    for (std::uint32_t y = 0; y < c.canvas; ++y) {
      for (std::uint32_t x = 0; x < c.canvas; ++x) {
        if (at(px, c.canvas, x, y) == Rgba8{255, 255, 255, 255}) lx = x, ly = y;
      }
    }
    EXPECT_EQ(at(px, c.canvas, lx + c.shift, ly + c.shift), (Rgba8{0, 0, 0, 165})) << c.scale;
    EXPECT_EQ(at(px, c.canvas, lx + c.shift + 1, ly + c.shift + 1)[3], 0) << c.scale;
  }
}

TEST(RenderLayer, Shapes) {
  const ShapeLayer rect{ShapeKind::Rectangle, 0.5f, 0.5f, 0.2f, 0.2f, {10, 10, 10, 255},
                        {200, 0, 0, 255},     2.0f};
  const auto r = render_layer_rgba(make_layer("S", rect), 100, 100);
  EXPECT_EQ(set_columns(r, 100, 50), range(40, 60));
  for (std::uint32_t x : {40u, 42u, 58u, 60u})
    EXPECT_EQ(at(r, 100, x, 50), (Rgba8{200, 0, 0, 255}));
  for (std::uint32_t x : {43u, 50u, 57u}) EXPECT_EQ(at(r, 100, x, 50), (Rgba8{10, 10, 10, 255}));
  EXPECT_EQ(at(r, 100, 50, 41), (Rgba8{200, 0, 0, 255}));

  ShapeLayer frame = rect;
  frame.shape = ShapeKind::Frame;
  const auto f = render_layer_rgba(make_layer("S", frame), 100, 100);
  std::vector<std::uint32_t> edges = range(40, 42);
  for (std::uint32_t x : range(58, 60)) edges.push_back(x);
  EXPECT_EQ(set_columns(f, 100, 50), edges);
  frame.stroke_px = 0.5f;
  const auto none = render_layer_rgba(make_layer("S", frame), 100, 100);
  EXPECT_EQ(none, std::vector<std::uint8_t>(none.size(), 0));

  ShapeLayer thin = rect;
  thin.w_norm = 0.0f;
  thin.stroke_px = 0.0f;
  EXPECT_EQ(set_columns(render_layer_rgba(make_layer("S", thin), 100, 100), 100, 50),
            range(48, 52));

  // A stroke wider than the radius keeps a fill core of 5 % of the radii.
  const ShapeLayer ellipse{ShapeKind::Ellipse, 0.5f,  0.5f, 0.8f, 0.8f, {0, 255, 0, 255},
                           {0, 0, 255, 255},   100.0f};
  const auto e = render_layer_rgba(make_layer("S", ellipse), 100, 100);
  EXPECT_EQ(at(e, 100, 50, 50), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(at(e, 100, 53, 50), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(at(e, 100, 0, 0)[3], 0);
}

TEST(RenderLayer, Transforms) {
  std::vector<std::uint8_t> img(6 * 1 * 4);
  for (std::uint32_t x = 0; x < 6; ++x)
    img[x * 4] = img[x * 4 + 3] = static_cast<std::uint8_t>(10 + x);
  Layer l = make_layer("P", PixelLayer{});
  l.raster = TiledRaster::from_rgba(
      std::move(contracts::ImageRgba8::from_raw(6, 1, std::vector(img))).value());

  l.transform.rotation_deg = 0.0005f;  // within the tolerance: the identity
  EXPECT_EQ(render_layer_rgba(l, 6, 1), img);

  // A 1-row canvas has no interior row to sample: everything maps outside.
  l.transform = {};
  l.transform.flip_h = true;
  const auto flipped_row = render_layer_rgba(l, 6, 1);
  EXPECT_EQ(flipped_row, std::vector<std::uint8_t>(img.size(), 0));

  // flipH maps output column x to source column W - x on a taller canvas.
  std::vector<std::uint8_t> tall(6 * 3 * 4);
  for (std::uint32_t y = 0; y < 3; ++y) std::copy(img.begin(), img.end(), tall.begin() + y * 24);
  l.raster = TiledRaster::from_rgba(
      std::move(contracts::ImageRgba8::from_raw(6, 3, std::move(tall))).value());
  const auto flipped = render_layer_rgba(l, 6, 3);
  EXPECT_EQ(at(flipped, 6, 0, 1)[3], 0);
  EXPECT_EQ(at(flipped, 6, 1, 1)[3], 0);
  for (std::uint32_t x = 2; x < 6; ++x) EXPECT_EQ(at(flipped, 6, x, 1)[0], 10 + (6 - x)) << x;

  // A shift by a whole pixel moves the pixels and leaves transparency behind.
  l.transform = {};
  l.transform.offset_x = 1.0f / 6.0f;
  const auto shifted = render_layer_rgba(l, 6, 3);
  EXPECT_EQ(at(shifted, 6, 0, 1)[3], 0);
  EXPECT_EQ(at(shifted, 6, 3, 1)[0], 12);
}

TEST(RenderLayer, GroupsAndAdjustmentsAreTransparent) {
  for (const LayerKind& k :
       {LayerKind{GroupLayer{}}, LayerKind{AdjustmentLayer{}}, LayerKind{PixelLayer{}}}) {
    const auto px = render_layer_rgba(make_layer("X", k), 4, 4);
    EXPECT_EQ(px, std::vector<std::uint8_t>(64, 0));
  }
}

}  // namespace
}  // namespace zavren::layers_engine
