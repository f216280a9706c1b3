/*
 * Checks layer compositing at three depths: single blend formulas on float colours, small
 * documents whose output bytes are worked out by hand, and large mixed documents compared byte for
 * byte. The small helpers build uniform images and pixel layers and read one pixel back. Two
 * generators, busy_document and drawn_layers, use fixed seeds so that a mismatch can be repeated.
 * The composite under test runs on the vector path in force or on forced ones, and its output is
 * held against hand-worked bytes, composite_layers_reference or another rendering of the same
 * layers. The vector path and the parallel switch are shared state, so each test that changes them
 * must put them back before the next one runs.
 */
#include "zavren/layers_engine/compositing.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "capped_child.hpp"
#include "layer_drawing.hpp"
#include "zavren/layers_engine/layer_render.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::layers_engine {
namespace {

using contracts::ImageRgba8;

// The pixel count is widened to size_t before multiplying, so the byte size is not computed in 32
// bits. The colour is copied once per four bytes, which relies on Rgba8 being four bytes in R, G,
// B, A order.
ImageRgba8 solid(std::uint32_t w, std::uint32_t h, Rgba8 c) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

// The raster takes the size of the image, not that of the document the layer is pushed to later,
// so callers that want full coverage must pass an image of the canvas size.
Layer pixel_layer(std::string name, const ImageRgba8& img) {
  Layer l = make_layer(std::move(name), PixelLayer{});
  l.raster = TiledRaster::from_rgba(img);
  return l;
}

// Rows are packed without padding, so pixel (1, 0) of a 2-wide image starts at byte 4. There is no
// bounds check; x and y must lie inside the image.
Rgba8 pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * img.width() + x) * 4;
  return {img.data()[at], img.data()[at + 1], img.data()[at + 2], img.data()[at + 3]};
}

// The fast path (the processor's widest vector forms) or the plain reference, the one vector
// switch put back afterwards.
class FastPathGuard {
 public:
  // Passing true forces nothing and leaves whichever path is already in effect; only false
  // switches to the plain form.
  explicit FastPathGuard(bool on) {
    if (!on) paths_.force(tool_common::VectorPath::Plain);
  }

 private:
  tool_common::VectorPathGuard paths_;
};

// Worked values of the formulas for three backdrop/source pairs: mid tones on both sides of
// 0.5, a pair that clamps (white and black sources), and a dark/bright mix.
TEST(BlendPixel, WorkedValuesOfEveryMode) {
  const Rgb backdrops[3] = {{0.2f, 0.6f, 0.9f}, {1.0f, 0.0f, 0.5f}, {0.1f, 0.5f, 0.7f}};
  const Rgb sources[3] = {{0.3f, 0.8f, 0.5f}, {1.0f, 0.0f, 0.0f}, {0.9f, 0.2f, 0.05f}};
  // The entry expected[i] belongs to the pair backdrops[i] and sources[i], so the three arrays
  // must keep the same order.
  struct Case {
    BlendMode mode;
    std::array<Rgb, 3> expected;
  };
  // Darken picks per channel and gives (0.2, 0.6, 0.5) for the first pair, while DarkerColor takes
  // one whole colour, here the backdrop. Color shifts the source to the backdrop's luminance: with
  // weights 0.299, 0.587 and 0.114 that is 0.5146 against 0.6163, so 0.3 becomes 0.1983. The zero
  // sources of the second pair pin down the divisions: Divide gives 1 even for 0 over 0, and
  // ColorBurn gives 0 for a backdrop of 0.5. Dissolve depends on the pixel's position and has its
  // own test.
  const Case cases[] = {
      {BlendMode::Normal, {{{0.3f, 0.8f, 0.5f}, {1.0f, 0.0f, 0.0f}, {0.9f, 0.2f, 0.05f}}}},
      {BlendMode::Darken, {{{0.2f, 0.6f, 0.5f}, {1.0f, 0.0f, 0.0f}, {0.1f, 0.2f, 0.05f}}}},
      {BlendMode::Multiply, {{{0.06f, 0.48f, 0.45f}, {1.0f, 0.0f, 0.0f}, {0.09f, 0.1f, 0.035f}}}},
      {BlendMode::ColorBurn, {{{0.0f, 0.5f, 0.8f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}}},
      {BlendMode::LinearBurn, {{{0.0f, 0.4f, 0.4f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}}},
      {BlendMode::DarkerColor, {{{0.2f, 0.6f, 0.9f}, {1.0f, 0.0f, 0.0f}, {0.9f, 0.2f, 0.05f}}}},
      {BlendMode::Lighten, {{{0.3f, 0.8f, 0.9f}, {1.0f, 0.0f, 0.5f}, {0.9f, 0.5f, 0.7f}}}},
      {BlendMode::Screen, {{{0.44f, 0.92f, 0.95f}, {1.0f, 0.0f, 0.5f}, {0.91f, 0.6f, 0.715f}}}},
      {BlendMode::ColorDodge,
       {{{0.285714f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.5f}, {1.0f, 0.625f, 0.736842f}}}},
      {BlendMode::LinearDodge, {{{0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.5f}, {1.0f, 0.7f, 0.75f}}}},
      {BlendMode::LighterColor, {{{0.3f, 0.8f, 0.5f}, {1.0f, 0.0f, 0.5f}, {0.1f, 0.5f, 0.7f}}}},
      {BlendMode::Overlay, {{{0.12f, 0.84f, 0.9f}, {1.0f, 0.0f, 0.0f}, {0.18f, 0.2f, 0.43f}}}},
      {BlendMode::SoftLight,
       {{{0.136f, 0.704758f, 0.9f}, {1.0f, 0.0f, 0.25f}, {0.2568f, 0.35f, 0.511f}}}},
      {BlendMode::HardLight, {{{0.12f, 0.84f, 0.9f}, {1.0f, 0.0f, 0.0f}, {0.82f, 0.2f, 0.07f}}}},
      {BlendMode::VividLight, {{{0.0f, 1.0f, 0.9f}, {1.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}}}},
      {BlendMode::LinearLight, {{{0.0f, 1.0f, 0.9f}, {1.0f, 0.0f, 0.0f}, {0.9f, 0.0f, 0.0f}}}},
      {BlendMode::PinLight, {{{0.2f, 0.6f, 0.9f}, {1.0f, 0.0f, 0.0f}, {0.8f, 0.4f, 0.1f}}}},
      {BlendMode::HardMix, {{{0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}}},
      {BlendMode::Difference, {{{0.1f, 0.2f, 0.4f}, {0.0f, 0.0f, 0.5f}, {0.8f, 0.3f, 0.65f}}}},
      {BlendMode::Exclusion, {{{0.38f, 0.44f, 0.5f}, {0.0f, 0.0f, 0.5f}, {0.82f, 0.5f, 0.68f}}}},
      {BlendMode::Subtract, {{{0.0f, 0.0f, 0.4f}, {0.0f, 0.0f, 0.5f}, {0.0f, 0.3f, 0.65f}}}},
      {BlendMode::Divide,
       {{{0.666667f, 0.75f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.111111f, 1.0f, 1.0f}}}},
      {BlendMode::Hue,
       {{{0.07178f, 0.77178f, 0.35178f},
         {1.0f, 0.081312f, 0.081312f},
         {0.761647f, 0.267529f, 0.161647f}}}},
      {BlendMode::Saturation,
       {{{0.289886f, 0.5756f, 0.789886f}, {1.0f, 0.0f, 0.5f}, {0.0f, 0.531926f, 0.797889f}}}},
      {BlendMode::Color,
       {{{0.1983f, 0.6983f, 0.3983f}, {1.0f, 0.081312f, 0.081312f}, {0.911f, 0.211f, 0.061f}}}},
      {BlendMode::Luminosity,
       {{{0.303088f, 0.701323f, 1.0f}, {0.839888f, 0.0f, 0.419944f}, {0.089f, 0.489f, 0.689f}}}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      const Rgb got = blend_pixel(c.mode, backdrops[i], sources[i], 0, 0, 1.0f);
      for (int k = 0; k < 3; ++k) {
        // The expected values are written to at most six decimals, which alone can be off by 5e-7;
        // the tolerance leaves room for that and for float rounding.
        EXPECT_NEAR(got[k], c.expected[i][k], 2e-6f)
            << "mode " << static_cast<int>(c.mode) << " pair " << i << " channel " << k;
      }
    }
  }
}

// The source shows where its alpha exceeds the threshold of that position. At alpha 0.55 the
// threshold 33278 / 65535 = 0.508 lets the source through, and 39365 / 65535 = 0.601 keeps the
// backdrop.
TEST(BlendPixel, DissolveThresholds) {
  struct Case {
    std::uint32_t x, y, h;
    bool shows_source;
  };
  const Case cases[] = {
      {0, 0, 0, true},     {1, 0, 39365, false},   {0, 1, 33278, true},
      {1, 1, 33419, true}, {10, 20, 50496, false},
  };
  const Rgb b = {0.1f, 0.1f, 0.1f};
  const Rgb s = {0.9f, 0.9f, 0.9f};
  for (const Case& c : cases) {
    // Exact equality is meant: the pattern has to be the same at a given position every time, or
    // dissolved layers would change between renders.
    EXPECT_EQ(dissolve_threshold(c.x, c.y), static_cast<float>(c.h) / 65535.0f)
        << c.x << "," << c.y;
    // Dissolve picks one colour or the other and never mixes them, so the channel can be compared
    // exactly with 0.9 or 0.1.
    EXPECT_EQ(blend_pixel(BlendMode::Dissolve, b, s, c.x, c.y, 0.55f)[0],
              c.shows_source ? 0.9f : 0.1f);
  }
}

TEST(BlendIf, FactorRamps) {
  // Two equal lower bounds make a step instead of a ramp, which must not divide by their zero
  // distance. The bound itself counts as inside, so 0.2 gives 1 and 0.19 gives 0.
  const BlendIfRange hard{true, 0.2f, 0.2f, 1.0f, 1.0f};
  EXPECT_EQ(blend_if_factor(hard, 0.19f), 0.0f);
  EXPECT_EQ(blend_if_factor(hard, 0.2f), 1.0f);
  // The factor rises from 0 to 0.5 and falls from 0.6 to 1. At 0.25 it is 0.25 / 0.5 = 0.5, and at
  // 0.8 it is (1 - 0.8) / (1 - 0.6) = 0.5.
  const BlendIfRange soft{true, 0.0f, 0.5f, 0.6f, 1.0f};
  EXPECT_FLOAT_EQ(blend_if_factor(soft, 0.25f), 0.5f);
  EXPECT_FLOAT_EQ(blend_if_factor(soft, 0.8f), 0.5f);
  EXPECT_EQ(blend_if_factor(soft, 1.0f), 0.0f);
}

// One layer of `src` over an opaque `dst` in each mode, as bytes: clamps at 0 and 255 and the
// rounding of the byte conversion.
TEST(Composite, BytesOfOneLayerPerMode) {
  struct Case {
    BlendMode mode;
    Rgba8 dst, src, expected;
  };
  // Normal at alpha 128 / 255 = 0.502 gives 10 + 190 x 0.502 = 105.4, stored as 105. Screen of 128
  // on 128 gives 255 - 127 x 127 / 255 = 191.75, stored as 192, so bytes are rounded to the
  // nearest and not cut off.
  const Case cases[] = {
      {BlendMode::Normal, {10, 20, 30, 255}, {200, 100, 50, 128}, {105, 60, 40, 255}},
      {BlendMode::LinearDodge, {200, 100, 0, 255}, {100, 100, 0, 255}, {255, 200, 0, 255}},
      {BlendMode::Subtract, {50, 200, 255, 255}, {100, 100, 0, 255}, {0, 100, 255, 255}},
      {BlendMode::Divide, {50, 200, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}},
      {BlendMode::ColorDodge, {1, 100, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {BlendMode::ColorBurn, {254, 100, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
      {BlendMode::Multiply, {255, 128, 0, 255}, {128, 128, 128, 255}, {128, 64, 0, 255}},
      {BlendMode::Screen, {255, 128, 0, 255}, {128, 128, 0, 255}, {255, 192, 0, 255}},
      // Zero alpha: the layer leaves every byte alone.
      {BlendMode::Difference, {10, 20, 30, 40}, {250, 250, 250, 0}, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    // Both paths are held to the same worked bytes, so an error shared by the two would still show
    // up here.
    for (bool fast : {true, false}) {
      FastPathGuard guard(fast);
      LayerDocument doc;
      doc.width = 2;
      doc.height = 1;
      Layer bottom = pixel_layer("Bottom", solid(2, 1, c.dst));
      Layer top = pixel_layer("Top", solid(2, 1, c.src));
      top.blend_mode = c.mode;
      doc.push_layer(std::move(bottom));
      doc.push_layer(std::move(top));
      // A null base composites the document by itself, so the bottom layer supplies the backdrop.
      const ImageRgba8 out = composite_layers(doc, nullptr).value();
      EXPECT_EQ(pixel(out, 1, 0), c.expected)
          << "mode " << static_cast<int>(c.mode) << " fast " << fast;
    }
  }
}

TEST(Composite, TransparentBackdropTakesTheSourceInEveryMode) {
  // The loop casts 0 to 26 to BlendMode, so the enum must keep 27 consecutive values from 0. The
  // other tests that cast a number to a mode rely on the same count.
  for (int m = 0; m < 27; ++m) {
    LayerDocument doc;
    doc.width = 3;
    doc.height = 1;
    Layer top = pixel_layer("Top", solid(3, 1, {200, 40, 90, 255}));
    top.blend_mode = static_cast<BlendMode>(m);
    doc.push_layer(std::move(top));
    const ImageRgba8 out = composite_layers(doc, nullptr).value();
    // With no backdrop alpha the formula's result must carry no weight. Multiply against the zeros
    // of an empty canvas would otherwise give 0 in place of 200.
    EXPECT_EQ(pixel(out, 2, 0), (Rgba8{200, 40, 90, 255})) << m;
  }
}

TEST(Composite, BackgroundStandsForTheBase) {
  const ImageRgba8 photo = solid(4, 4, {1, 2, 3, 255});
  ImageRgba8 bg_pixels = solid(4, 4, {90, 90, 90, 255});
  bg_pixels.pixels()[3] = 0;  // pixel 0 fully transparent
  const LayerDocument doc = LayerDocument::from_image(bg_pixels);
  // The output is the photo's (1, 2, 3) and not the layer's 90, which shows that the base replaces
  // the bottom layer instead of lying under it.
  EXPECT_EQ(composite_layers(doc, &photo).value(), photo);
  const ImageRgba8 alone = composite_layers(doc, nullptr).value();
  // Without a base the layer is drawn itself. Its colour of 90 does not survive at zero alpha: a
  // fully transparent result is written as four zero bytes.
  EXPECT_EQ(pixel(alone, 0, 0), (Rgba8{0, 0, 0, 0}));
  EXPECT_EQ(pixel(alone, 1, 0), (Rgba8{90, 90, 90, 255}));

  // Only a pixel layer named exactly "Background" at the bottom is left out.
  LayerDocument lower = doc;
  // The comparison of names is case sensitive, so this layer becomes an ordinary one and is drawn
  // over the photo.
  lower.layers[0].name = "background";
  EXPECT_EQ(pixel(composite_layers(lower, &photo).value(), 1, 0), (Rgba8{90, 90, 90, 255}));
  LayerDocument fill = doc;
  // The name stays "Background" here and only the kind changes, so the test separates the two
  // conditions.
  fill.layers[0].kind = SolidFillLayer{{7, 7, 7, 255}};
  fill.layers[0].raster.reset();
  EXPECT_EQ(pixel(composite_layers(fill, &photo).value(), 1, 0), (Rgba8{7, 7, 7, 255}));
}

TEST(Composite, OpacityThresholdAndFill) {
  const ImageRgba8 photo = solid(2, 2, {0, 0, 0, 255});
  // Opacity is in percent. White at 50 over black gives 127.5, which rounds up to 128, while 0.11
  // gives 0.28 and rounds to 0. The bytes of this loop therefore cannot tell a skipped layer from
  // a very faint one.
  for (auto [opacity, expected] : {std::pair{0.1f, std::uint8_t{0}},
                                   {0.11f, std::uint8_t{0}},
                                   {50.0f, std::uint8_t{128}},
                                   {100.0f, std::uint8_t{255}}}) {
    LayerDocument doc = LayerDocument::from_image(photo);
    Layer white = make_layer("White", SolidFillLayer{{255, 255, 255, 255}});
    white.opacity = opacity;
    doc.push_layer(std::move(white));
    EXPECT_EQ(pixel(composite_layers(doc, &photo).value(), 0, 0)[0], expected) << opacity;
  }
  // 0.11 % of white is drawn: the composite moves off black before rounding.
  LayerDocument doc = LayerDocument::from_image(photo);
  Layer white = make_layer("White", SolidFillLayer{{255, 255, 255, 255}});
  white.opacity = 0.11f;
  // LinearDodge adds 0.0011 to black, about 0.28 of a byte step. The gain of the adjustment above
  // it can only reveal this if the stack keeps unrounded values between layers; a lift rounded to
  // bytes in between would already be 0.
  white.blend_mode = BlendMode::LinearDodge;
  doc.push_layer(white);
  Layer probe = make_layer("Probe", AdjustmentLayer{{10.0f, 0, 0, 0, 0, 0, 0, 1.0f, false, false}});
  doc.push_layer(probe);  // exposure ×16 makes the tiny lift visible
  EXPECT_GT(pixel(composite_layers(doc, &photo).value(), 0, 0)[0], 0);
}

TEST(Composite, Clipping) {
  const ImageRgba8 photo = solid(2, 1, {0, 0, 0, 255});
  auto base_doc = [&] { return LayerDocument::from_image(photo); };
  ImageRgba8 half = solid(2, 1, {0, 0, 0, 0});
  // Byte 3 is the alpha of pixel 0. The shape's colour stays black like the photo, so colour in
  // the result can come only from the clipped layers.
  half.pixels()[3] = 255;  // the clip base covers pixel 0 only
  Layer clipped_red = make_layer("Red", SolidFillLayer{{255, 0, 0, 255}});
  clipped_red.clip_to_below = true;
  Layer clipped_green = make_layer("Green", SolidFillLayer{{0, 255, 0, 255}});
  clipped_green.clip_to_below = true;
  // Adding green to red gives yellow, which proves that both clipped layers were drawn; in Normal
  // mode green would simply hide the red.
  clipped_green.blend_mode = BlendMode::LinearDodge;

  for (bool fast : {true, false}) {
    FastPathGuard guard(fast);
    // Two clipped layers both clip to the unclipped layer beneath them.
    LayerDocument doc = base_doc();
    doc.push_layer(pixel_layer("Shape", half));
    doc.push_layer(clipped_red);
    doc.push_layer(clipped_green);
    ImageRgba8 out = composite_layers(doc, &photo).value();
    EXPECT_EQ(pixel(out, 0, 0), (Rgba8{255, 255, 0, 255})) << fast;
    EXPECT_EQ(pixel(out, 1, 0), (Rgba8{0, 0, 0, 255})) << fast;

    // Fill 0 makes the clip base empty.
    doc.layers[1].fill = 0.0f;
    out = composite_layers(doc, &photo).value();
    EXPECT_EQ(pixel(out, 0, 0), (Rgba8{0, 0, 0, 255})) << fast;

    // The bottom-most composited layer has nothing to clip to and draws unclipped.
    LayerDocument first = base_doc();
    // The photo is passed as the base, so the document's own bottom layer is left out and red
    // becomes the lowest layer that is composited.
    first.push_layer(clipped_red);
    EXPECT_EQ(pixel(composite_layers(first, &photo).value(), 1, 0), (Rgba8{255, 0, 0, 255}));

    // A layer clipped to an unclipped adjustment layer draws nothing.
    LayerDocument adj = base_doc();
    // The default adjustment is neutral, so the photo's black must come through unchanged. An
    // adjustment has no coverage of its own to clip to.
    adj.push_layer(make_layer("Adjust", AdjustmentLayer{}));
    adj.push_layer(clipped_red);
    EXPECT_EQ(pixel(composite_layers(adj, &photo).value(), 0, 0), (Rgba8{0, 0, 0, 255}));
  }
}

TEST(Composite, BlendIfHardStepKeepsDarkPixels) {
  ImageRgba8 photo = solid(2, 1, {20, 20, 20, 255});  // luminance below 0.2
  // Bytes 4 to 6 are the colour of pixel 1, which becomes 200 / 255 = 0.78; pixel 0 stays at 20 /
  // 255 = 0.08. The bound of 0.2 falls between them.
  photo.pixels()[4] = photo.pixels()[5] = photo.pixels()[6] = 200;
  LayerDocument doc = LayerDocument::from_image(photo);
  Layer white = make_layer("White", SolidFillLayer{{255, 255, 255, 255}});
  // The white layer has the same brightness in both pixels, so the two different results show that
  // the range is tested against the backdrop and not the layer.
  white.blend_if = BlendIfRange{true, 0.2f, 0.2f, 1.0f, 1.0f};
  doc.push_layer(white);
  const ImageRgba8 out = composite_layers(doc, &photo).value();
  EXPECT_EQ(pixel(out, 0, 0), (Rgba8{20, 20, 20, 255}));
  EXPECT_EQ(pixel(out, 1, 0), (Rgba8{255, 255, 255, 255}));
}

// Bounds read as infinities (a project holding 1e39) count as their defaults: the layer never
// wipes out what lies beneath it, on either path.
TEST(Composite, BlendIfWithInfiniteBoundsKeepsTheBackdrop) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ImageRgba8 photo = solid(2, 1, {20, 20, 20, 255});
  struct Case {
    BlendIfRange range;
    BlendIfRange same_as;  // the non-finite bounds at their defaults 0, 0, 1, 1
  };
  // Each bound is replaced on its own: the last row loses its two NaN ends but keeps the finite
  // 0.5 and 0.6.
  const Case cases[] = {
      {{true, -inf, inf, 1.0f, 1.0f}, {true, 0.0f, 0.0f, 1.0f, 1.0f}},
      {{true, 0.0f, 0.0f, -inf, inf}, {true, 0.0f, 0.0f, 1.0f, 1.0f}},
      {{true, inf, inf, inf, inf}, {true, 0.0f, 0.0f, 1.0f, 1.0f}},
      {{true, nan, 0.5f, 0.6f, nan}, {true, 0.0f, 0.5f, 0.6f, 1.0f}},
  };
  auto top_left = [&](const BlendIfRange& r) {
    LayerDocument doc = LayerDocument::from_image(photo);
    // Half-transparent white makes the result depend on both the factor and the backdrop. With a
    // factor of 1 the photo's 20 becomes 20 + 235 x 0.502, about 138.
    Layer half = make_layer("Half", SolidFillLayer{{255, 255, 255, 128}});
    half.blend_if = r;
    doc.push_layer(half);
    return pixel(composite_layers(doc, &photo).value(), 0, 0);
  };
  for (const Case& c : cases) {
    // For the last range these samples meet each part of the curve: 0 gives 0, 0.3 gives 0.6 on
    // the rise, 0.55 gives 1 on the plateau and 0.9 gives 0.25 on the fall.
    for (float l : {0.0f, 0.3f, 0.55f, 0.9f}) {
      EXPECT_EQ(blend_if_factor(c.range, l), blend_if_factor(c.same_as, l)) << l;
    }
    for (bool fast : {true, false}) {
      FastPathGuard guard(fast);
      const Rgba8 got = top_left(c.range);
      EXPECT_EQ(got, top_left(c.same_as)) << fast;
      // An infinite or NaN factor would spread into the alpha, so the opaque photo has to stay
      // opaque.
      EXPECT_EQ(got[3], 255) << fast;
    }
  }
}

TEST(Composite, AdjustmentLayers) {
  ImageRgba8 photo = solid(4, 1, {0, 0, 0, 255});
  const std::uint8_t values[4][3] = {{10, 200, 90}, {255, 0, 128}, {77, 77, 77}, {250, 240, 3}};
  for (int i = 0; i < 4; ++i) {
    // Only the three colour bytes are written; the alpha stays 255 from solid.
    for (int k = 0; k < 3; ++k) photo.pixels()[i * 4 + k] = values[i][k];
  }
  struct Case {
    const char* name;
    AdjustmentLayerParams params;
    std::uint32_t x;
    Rgba8 expected;
  };
  // The parameters are filled by position: exposure first, contrast second, then gamma, black and
  // white and invert as the last three. Black and white turns (255, 0, 128) into 0.299 x 255 +
  // 0.114 x 128 = 90.8, so 91. Gamma 2 takes the square root of 77 / 255, which gives 140.
  // Contrast 50 scales the distance from the middle by 1.5: 127.5 - 50.5 x 1.5 = 51.75, so 52.
  const Case cases[] = {
      {"neutral", {}, 0, {10, 200, 90, 255}},
      {"invert", {0, 0, 0, 0, 0, 0, 0, 1.0f, false, true}, 1, {0, 255, 127, 255}},
      {"black and white", {0, 0, 0, 0, 0, 0, 0, 1.0f, true, false}, 1, {91, 91, 91, 255}},
      {"exposure +1 clamps", {1.0f, 0, 0, 0, 0, 0, 0, 1.0f, false, false}, 3, {255, 255, 6, 255}},
      {"gamma 2", {0, 0, 0, 0, 0, 0, 0, 2.0f, false, false}, 2, {140, 140, 140, 255}},
      {"contrast 50", {0, 50.0f, 0, 0, 0, 0, 0, 1.0f, false, false}, 2, {52, 52, 52, 255}},
  };
  for (const Case& c : cases) {
    for (bool fast : {true, false}) {
      FastPathGuard guard(fast);
      LayerDocument doc = LayerDocument::from_image(photo);
      doc.push_layer(make_layer("Adjust", AdjustmentLayer{c.params}));
      EXPECT_EQ(pixel(composite_layers(doc, &photo).value(), c.x, 0), c.expected) << c.name;
    }
  }
}

// A document that uses every feature on a canvas of several tiles with empty regions.
LayerDocument busy_document(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // One generator feeds the rasters and masks in turn, so adding, removing or reordering a draw
  // changes the pixels of the layers after it.
  std::mt19937 rng(seed);
  // The canvas is cut into blocks of 128 x 96 pixels, and a block is filled when the sum of its
  // column and row is a multiple of density. A density of 1 fills them all, and 2 gives a
  // chequerboard.
  auto noise = [&](std::uint32_t density) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if ((x / 128 + y / 96) % density != 0) continue;  // leaves whole tiles empty
        for (int k = 0; k < 4; ++k) px[(std::size_t{y} * w + x) * 4 + k] = rng() & 0xFF;
      }
    }
    return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
  };
  LayerDocument doc = LayerDocument::from_image(noise(1));
  for (int m = 0; m < 27; ++m) {
    Layer l = pixel_layer("Layer", noise(2 + m % 3));
    l.blend_mode = static_cast<BlendMode>(m);
    // The remainder applies to m * 7, so opacity runs from 30 to 93 and no layer is fully opaque.
    l.opacity = 30.0f + static_cast<float>(m * 7 % 70);
    l.fill = m % 4 == 0 ? 60.0f : 100.0f;
    // The clipped layers come in pairs: 3 and 4 clip to 2, 8 and 9 to 7. Layers 14, 23 and 24
    // follow an unclipped adjustment layer, so the case in which a clipped layer draws nothing is
    // covered too.
    l.clip_to_below = m % 5 == 3 || m % 5 == 4;
    if (m % 6 == 1) l.blend_if = BlendIfRange{true, 0.1f, 0.3f, 0.7f, 0.95f};
    // This picks layers 2, 9, 16 and 23. Masks 2 and 16 are cut short, and mask 9 is the inverted
    // one, on the same layer that is rotated below.
    if (m % 7 == 2) {
      std::vector<std::uint8_t> mask(std::size_t{w} * h);
      for (auto& b : mask) b = rng() & 0xFF;
      if (m % 2 == 0) mask.resize(mask.size() / 2);  // a short mask leaves the rest unmasked
      l.mask = std::move(mask);
      l.mask_inverted = m % 3 == 0;
    }
    if (m == 9) l.transform.rotation_deg = 12.0f;
    doc.push_layer(std::move(l));
    // Adjustments follow layers 4, 13 and 22: the second is black and white with gamma 1, the
    // third inverts with gamma 1.4, and the first does neither.
    if (m % 9 == 4) {
      Layer adj =
          make_layer("Adjust", AdjustmentLayer{{0.3f, 20.0f, -30.0f, 40.0f, 25.0f, -50.0f, 0,
                                                m == 13 ? 1.0f : 1.4f, m == 13, m == 22}});
      adj.blend_mode = static_cast<BlendMode>((m * 5) % 27);
      adj.opacity = 80.0f;
      doc.push_layer(std::move(adj));
    }
  }
  Layer text = make_layer(
      "Title", TextLayer{"ANNA & TOM 2026!", 0.5f, 0.5f, 3.0f, {250, 240, 230, 200}, true});
  text.blend_mode = BlendMode::Overlay;
  doc.push_layer(std::move(text));
  Layer gradient =
      make_layer("Fade", GradientFillLayer{{0, 0, 0, 0}, {20, 10, 5, 180}, 30.0f, false});
  // The gradient clips to the title, so it shows only where the text has coverage.
  gradient.clip_to_below = true;
  doc.push_layer(std::move(gradient));
  return doc;
}

// Every vector form of the row loops, on all threads and on one; the canvas width leaves spans
// that are not a whole number of vectors.
TEST(Composite, FastPathMatchesReferenceByteForByte) {
  const LayerDocument doc = busy_document(600, 420, 7);
  const ImageRgba8 photo = solid(600, 420, {120, 90, 60, 255});
  // The null entry needs the cast because the list must have one element type, and a bare nullptr
  // has its own.
  for (const ImageRgba8* base : {static_cast<const ImageRgba8*>(nullptr), &photo}) {
    // The reference is rendered once per base, before a path is forced, and serves all the forms
    // below.
    const ImageRgba8 reference = composite_layers_reference(doc, base).value();
    tool_common::VectorPathGuard paths;
    for (const tool_common::VectorPath path : tool_common::kVectorPaths) {
      paths.force(path);
      const int form = static_cast<int>(path);
      EXPECT_EQ(composite_layers(doc, base).value(), reference) << form;
      // The switch is global. The check between the two calls is an EXPECT, which goes on after a
      // mismatch; an ASSERT would return here and leave the later tests running on one thread.
      support::set_parallel_enabled(false);
      EXPECT_EQ(composite_layers(doc, base).value(), reference) << form;
      support::set_parallel_enabled(true);
    }
  }
}

TEST(RenderLayerStack, SameSizeIsCompositeAndSmallerBaseScales) {
  const LayerDocument doc = busy_document(300, 200, 3);
  const ImageRgba8 photo = solid(300, 200, {10, 20, 30, 255});
  EXPECT_EQ(render_layer_stack(doc, photo).value(), composite_layers(doc, &photo).value());

  // Half the document's size in both directions, so the layers have to be scaled down to the base
  // before they are composited.
  const ImageRgba8 preview = solid(150, 100, {10, 20, 30, 255});
  const ImageRgba8 small = render_layer_stack(doc, preview).value();
  EXPECT_EQ(small.width(), 150u);
  EXPECT_EQ(small.height(), 100u);
  const LayerDocument copy = scaled_document(doc, 150, 100);
  EXPECT_FALSE(copy.layers[0].raster.has_value());  // the photo's own layer is dropped
  EXPECT_EQ(copy.active_layer_id, doc.active_layer_id);
  // The dropped photo layer keeps its place in the list and loses only its raster, so the two
  // documents still match index by index from 1 on.
  for (std::size_t i = 1; i < copy.layers.size(); ++i) {
    if (copy.layers[i].raster) {
      EXPECT_EQ(copy.layers[i].raster->width(), 150u);
    }
    // Only masks that cover the whole canvas are checked. The deliberately short ones of
    // busy_document have no full picture to scale.
    if (doc.layers[i].mask && doc.layers[i].mask->size() == 300u * 200u) {
      EXPECT_EQ(copy.layers[i].mask->size(), 150u * 100u);
    }
  }
  // An empty pixel layer stays empty at the new size.
  LayerDocument with_empty = doc;
  Layer empty = make_layer("Empty", PixelLayer{});
  empty.raster = LayerDocument::empty_raster(300, 200);
  with_empty.push_layer(std::move(empty));
  const LayerDocument scaled_empty = scaled_document(with_empty, 150, 100);
  // No tiles at all is a stronger demand than transparent pixels: scaling must not allocate tiles
  // for an empty raster.
  EXPECT_EQ(scaled_empty.layers.back().raster->tile_count(), 0u);
  EXPECT_EQ(scaled_empty.layers.back().raster->width(), 150u);
  // An empty layer on top must not change a single byte of the earlier preview.
  EXPECT_EQ(render_layer_stack(with_empty, preview).value(), small);

  // A uniform layer stays uniform after scaling.
  LayerDocument flat = LayerDocument::from_image(solid(300, 200, {0, 0, 0, 255}));
  flat.push_layer(pixel_layer("Grey", solid(300, 200, {100, 100, 100, 255})));
  EXPECT_EQ(render_layer_stack(flat, preview).value(), solid(150, 100, {100, 100, 100, 255}));
}

}  // namespace
}  // namespace zavren::layers_engine

namespace zavren::layers_engine {
namespace {

// Every kind of drawn layer, untransformed and under each part of a transform, with rasters of
// the canvas's size and of others.
std::vector<Layer> drawn_layers(std::uint32_t w, std::uint32_t h) {
  std::mt19937 rng(11);
  auto noise = [&](std::uint32_t rw, std::uint32_t rh) {
    std::vector<std::uint8_t> px(std::size_t{rw} * rh * 4);
    for (auto& b : px) b = rng() & 0xFF;
    return std::move(ImageRgba8::from_raw(rw, rh, std::move(px))).value();
  };
  // PixelLayer carries no raster here; the loop below adds one for each size.
  const std::vector<LayerKind> kinds = {
      SolidFillLayer{{200, 30, 60, 180}},
      GradientFillLayer{{0, 0, 0, 0}, {250, 200, 100, 255}, 30.0f, false},
      GradientFillLayer{{10, 20, 30, 255}, {200, 100, 50, 40}, 0.0f, true},
      TextLayer{"Anna & Tom - 2026!", 0.4f, 0.6f, 2.5f, {255, 250, 240, 230}, true},
      ShapeLayer{
          ShapeKind::Ellipse, 0.5f, 0.5f, 0.6f, 0.4f, {20, 40, 60, 200}, {1, 2, 3, 255}, 5.0f},
      ShapeLayer{
          ShapeKind::Frame, 0.5f, 0.45f, 0.8f, 0.7f, {0, 0, 0, 0}, {216, 174, 99, 230}, 9.0f},
      ShapeLayer{
          ShapeKind::Rectangle, 0.3f, 0.7f, 0.3f, 0.2f, {90, 80, 70, 255}, {5, 5, 5, 255}, 0.0f},
      PixelLayer{},
  };
  // Entry 0 keeps its default values and serves as the untransformed case.
  std::vector<LayerTransform> transforms(7);
  transforms[1].rotation_deg = 33.0f;
  transforms[2].scale_x = 0.7f;
  transforms[2].scale_y = 1.3f;
  transforms[2].offset_x = 0.1f;
  transforms[3].skew_x = 0.2f;
  transforms[3].skew_y = -0.1f;
  transforms[4].flip_h = true;
  transforms[4].flip_v = true;
  transforms[5].rotation_deg = 90.0f;
  transforms[5].offset_y = -0.2f;
  transforms[6].offset_x = 0.25f;
  // For a canvas of 300 x 200 these are 300 x 200, 153 x 67 and 337 x 500: equal, smaller and
  // larger, with sides that are no simple fraction of the canvas.
  const std::pair<std::uint32_t, std::uint32_t> raster_sizes[] = {
      {w, h}, {w / 2 + 3, h / 3 + 1}, {w + 37, h + 300}};
  std::vector<Layer> layers;
  for (const LayerKind& kind : kinds) {
    for (const LayerTransform& t : transforms) {
      // The seven drawn kinds are added once per transform and the pixel kind three times, which
      // makes 7 x 7 + 7 x 3 = 70 layers on a 300 x 200 canvas.
      for (const auto& [rw, rh] : raster_sizes) {
        Layer l = make_layer("L", kind);
        l.transform = t;
        if (std::holds_alternative<PixelLayer>(kind)) {
          l.raster = TiledRaster::from_rgba(noise(rw, rh));
        } else if (rw != w) {
          continue;  // the size of the raster matters only to pixel layers
        }
        layers.push_back(std::move(l));
      }
    }
  }
  return layers;
}

// The rows a composite draws a layer from give the bytes of the layer drawn whole.
TEST(Composite, LayersDrawnARowAtATimeGiveTheBytesOfWholeDrawings) {
  constexpr std::uint32_t W = 300, H = 200;
  for (const Layer& l : drawn_layers(W, H)) {
    const std::vector<std::uint8_t> whole = render_layer_rgba(l, W, H);
    const detail::LayerPainter painter(l, W, H);
    // The size is taken from the painter and not from W and H, since the drawing of a layer may
    // have its own dimensions.
    const std::uint64_t pixels = std::uint64_t{painter.width()} * painter.height();
    // This has to stop the test: the loop below writes into a buffer of this size, and a larger
    // pixel count would run past its end.
    ASSERT_EQ(whole.size(), pixels * 4);
    // Spans that start and end inside rows, as a canvas of another width lays them.
    std::vector<std::uint8_t> painted(whole.size());
    // On a drawing 300 wide, 997 pixels are three rows and 97 pixels more, so the start shifts
    // along the row each time. For 60000 pixels the last span is cut to 180.
    for (std::uint64_t at = 0; at < pixels; at += 997) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(997, pixels - at));
      painter.paint(at, n, painted.data() + at * 4);
    }
    EXPECT_EQ(painted, whole) << LayerSummaryDto::from_layer(l).kind.index() << " rotated "
                              << l.transform.rotation_deg << " " << painter.width();
  }
}

TEST(Composite, EveryDrawnLayerKindCompositesAsTheReference) {
  constexpr std::uint32_t W = 300, H = 200;
  LayerDocument doc = LayerDocument::from_image(solid(W, H, {30, 60, 90, 255}));
  int i = 0;
  for (Layer& l : drawn_layers(W, H)) {
    l.opacity = 40.0f + static_cast<float>(i * 13 % 60);
    // Since 7 and 27 share no factor, 27 successive layers go through all 27 modes; the 70 layers
    // meet each mode at least twice.
    l.blend_mode = static_cast<BlendMode>(i * 7 % 27);
    // Every fifth layer clips to the one before it, so the drawn kinds also act as clip bases.
    l.clip_to_below = i % 5 == 4;
    ++i;
    // The layer can be moved out because the vector is a temporary that lives only for this loop.
    doc.push_layer(std::move(l));
  }
  const ImageRgba8 reference = composite_layers_reference(doc, nullptr).value();
  // Nothing is forced here; the composite runs on the path already in effect and has to match the
  // reference in each byte.
  FastPathGuard fast(true);
  EXPECT_EQ(composite_layers(doc, nullptr).value(), reference);
}

// Forty gradient layers (a project of a few kilobytes) once held a canvas each, 640 MB over
// 2048 x 2048 pixels; they composite within the memory of the picture itself.
TEST(Composite, DrawnLayersTakeNoCanvasEach) {
  LayerDocument doc;
  doc.width = 2048;
  doc.height = 2048;
  // One canvas is 2048 x 2048 x 4 bytes, or 16 MB, so forty of them make the 640 MB. The angle
  // differs from layer to layer, so no two of them are the same drawing.
  for (int i = 0; i < 40; ++i) {
    doc.push_layer(make_layer(
        "G", GradientFillLayer{{0, 0, 0, 10}, {255, 255, 255, 20}, static_cast<float>(i), false}));
  }
  const std::string answer = zavren::testing::in_capped_child(
      [&] {
        auto flat = composite_layers(doc, nullptr);
        // The result comes back as text, either the width or the error's own message, so a failed
        // composite shows its reason in the comparison with "2048".
        return flat ? std::to_string(flat->width()) : flat.error().to_string();
      },
      zavren::testing::kHostileFileHeadroom, 120);
  EXPECT_EQ(answer, "2048");
}

}  // namespace
}  // namespace zavren::layers_engine
