/*
 * Paints strokes on small synthetic pictures and checks the resulting bytes, the dabs a stroke is
 * broken into, and the catalogue of effects. Picture tests build an image with flat or textured,
 * shape a stroke from dab, run it through paint and compare pixels with worked numbers or with a
 * second run. Dab tests call the detail functions directly: stroke_settings comes first, because
 * stroke_dabs takes its result. Path tests run the same strokes on the plain reference path and on
 * the default one, switched by PathGuard, and need equal bytes. Those switches outlive a single
 * call, so a guard must end before the next run starts.
 */
#include "zavren/brush_engine/brush_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "stroke_geometry.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::brush_engine {
namespace {

using contracts::ImageRgba8;
using E = SmartBrushEffect;
using Rgb = std::array<std::uint8_t, 3>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ImageRgba8 flat(std::uint32_t w, std::uint32_t h, Rgb c, std::uint8_t alpha = 255) {
  // The byte count is worked out in size_t, because w * h * 4 in 32 bits could wrap for a large
  // picture.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = c[0];
    px[i + 1] = c[1];
    px[i + 2] = c[2];
    px[i + 3] = alpha;
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// Deterministic texture: every channel varies, with soft edges and hard ones, alpha varies too.
ImageRgba8 textured(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  // The seed is fixed and the step below wraps modulo 2^32, so a given size yields the same bytes
  // on each run. The noise comes from the top bits, since the low bits of such a generator repeat
  // in short cycles.
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // Blocks of 7 × 5 pixels, every third one along a row or a column, get a constant green of
      // 230; the jump at their borders is the hard edge.
      const bool block = ((x / 7) + (y / 5)) % 3 == 0;
      p[0] = static_cast<std::uint8_t>((x * 255 / w + (seed >> 28)) & 0xff);
      // The ramp stays below 200 and the noise below 40, so green is at most 199 + 39 = 238 and
      // needs no mask. Red and blue can pass 255 and wrap.
      p[1] = static_cast<std::uint8_t>(block ? 230 : (y * 200 / h + (seed >> 26) % 40));
      p[2] = static_cast<std::uint8_t>(((x + y) * 3 + (seed >> 24)) & 0xff);
      p[3] = static_cast<std::uint8_t>(seed >> 24);
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// Drops alpha, so a comparison through this helper says nothing about the fourth byte; tests that
// care read data() at offset 3.
Rgb pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.data().data() + (std::size_t{y} * img.width() + x) * 4;
  return {p[0], p[1], p[2]};
}

// A stroke at full opacity and flow with a hard brush: weight 1 under its centre.
UniversalBrushStroke dab(E effect, float strength, float x = 0.5f, float y = 0.5f) {
  UniversalBrushStroke s;
  s.id = "s";
  s.effect = effect;
  // Positions are fractions of the last column and row, not of the size: on a side of 21 pixels
  // 0.5 lands on 0.5 × 20 = 10, an exact pixel. The third number is the pressure.
  s.points = {{x, y, 1.0f}};
  s.radius = 0.2f;
  s.hardness = 0.98f;
  s.opacity = 100.0f;
  s.flow = 100.0f;
  s.strength = strength;
  s.enabled = true;
  return s;
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function that returns void.
ImageRgba8 paint(const ImageRgba8& img, const std::vector<UniversalBrushStroke>& strokes) {
  auto out = rasterize_brush_strokes(img, strokes);
  EXPECT_TRUE(out.has_value());
  return std::move(out).value();
}

// Scoped choice of the brush path and the thread pool.
struct PathGuard {
  // The paths member is already built when this body forces the plain path through it. With
  // reference false nothing is forced and the engine keeps its own choice.
  PathGuard(bool reference, bool parallel) {
    if (reference) paths.force(tool_common::VectorPath::Plain);
    support::set_parallel_enabled(parallel);
  }
  // Turns the pool on whatever its state was before, so a guard nested inside one with parallel
  // false would enable threads for the rest of the outer scope.
  ~PathGuard() { support::set_parallel_enabled(true); }
  tool_common::VectorPathGuard paths;
};

TEST(BrushEffects, WorkedValuesUnderFullCoverage) {
  // On a flat picture every box mean is the pixel itself; the centre pixel takes the effect whole.
  struct Case {
    E effect;
    float strength;
    Rgb in;
    Rgb out;
  };
  // Outputs are rounded to the nearest byte: 200 × 2^-1.25 = 84.1 gives 84, and 255 × 2^-0.57 =
  // 171.8 gives 172. The grey results fit the luma 0.2126 R + 0.7152 G + 0.0722 B: (200, 100, 50)
  // gives 117.65, so full desaturation writes 118. SaturationPaint at -100 keeps a tenth of the
  // distance from that luma: red is 117.65 + 0.1 × 82.35 = 125.9, so 126.
  const std::vector<Case> cases = {
      {E::ExposurePaint, -100, {200, 200, 200}, {84, 84, 84}},      // × 2^-1.25
      {E::ExposurePaint, 100, {200, 200, 200}, {255, 255, 255}},    // clipped at 1
      {E::HighlightsPaint, -60, {255, 255, 255}, {172, 172, 172}},  // × 2^-0.57 at luma 1
      {E::HighlightsPaint, -60, {100, 100, 100}, {100, 100, 100}},  // luma below 0.45
      {E::ShadowsPaint, 100, {20, 20, 20}, {39, 39, 39}},           // × 2^0.95 in deep shadow
      {E::ShadowLift, -100, {20, 20, 20}, {39, 39, 39}},            // sign does not matter
      {E::DodgeSculpt, 100, {100, 100, 100}, {146, 146, 146}},
      {E::BurnSculpt, 100, {200, 200, 200}, {137, 137, 137}},
      {E::ContrastPaint, 100, {100, 100, 100}, {77, 77, 77}},
      {E::WarmthPaint, 100, {100, 100, 100}, {124, 105, 76}},
      {E::SaturationPaint, -100, {200, 100, 50}, {126, 116, 111}},
      {E::DesaturateColorPop, 100, {200, 100, 50}, {118, 118, 118}},
      {E::HueShiftPaint, 50, {200, 100, 50}, {88, 203, 59}},
      {E::HueShiftPaint, 0, {200, 100, 50}, {200, 100, 50}},
      {E::HueShiftPaint, 73, {128, 128, 128}, {128, 128, 128}},  // grey stays grey
      {E::RednessNeutralize, 100, {200, 100, 100}, {154, 118, 108}},
      {E::JaundiceCalm, -100, {220, 200, 120}, {216, 192, 137}},
      {E::TeethWhiten, 100, {210, 190, 110}, {217, 197, 175}},
      {E::LipEnhance, 100, {180, 120, 120}, {193, 114, 116}},
      {E::SunGlowPaint, 100, {100, 100, 100}, {177, 158, 128}},
      {E::EyeBrightenIris, 100, {100, 120, 140}, {135, 162, 197}},
      {E::DefringeColor, 100, {60, 200, 60}, {160, 160, 160}},
      {E::SkinSmoothPores, 100, {90, 140, 200}, {90, 140, 200}},  // flat: nothing to smooth
      {E::ClarityPaint, 100, {90, 140, 200}, {90, 140, 200}},
      {E::SharpenPaint, 100, {90, 140, 200}, {90, 140, 200}},
      {E::BokehBlurPaint, 100, {90, 140, 200}, {90, 140, 200}},
      {E::HealingPoisson, 0, {90, 140, 200}, {90, 140, 200}},  // flat source, flat target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(contracts::json::EnumJson<E>::names[static_cast<int>(c.effect)]) +
                 " strength " + std::to_string(c.strength));
    // Alpha is 77 rather than the default 255, so an effect that set pixels to opaque would be
    // caught below.
    const ImageRgba8 out = paint(flat(21, 21, c.in, 77), {dab(c.effect, c.strength)});
    EXPECT_EQ(pixel(out, 10, 10), c.out);
    EXPECT_EQ(out.data()[(10 * 21 + 10) * 4 + 3], 77);  // alpha untouched
  }
}

TEST(BrushEffects, BoxMeansReadTheirWindowWithBordersRepeated) {
  // Full coverage over the whole picture: each effect's result at a pixel is its formula on the
  // (2r + 1)² window around it, written out here with the border pixels repeated.
  const ImageRgba8 img = textured(40, 30);
  // Sums whole bytes and divides once at the end, so the sum itself carries no rounding error. The
  // largest window used here, 9 × 9, sums to at most 81 × 255 = 20655.
  const auto mean = [&](std::int64_t x, std::int64_t y, std::int64_t r, int c) {
    std::uint32_t sum = 0;
    for (std::int64_t j = -r; j <= r; ++j) {
      for (std::int64_t i = -r; i <= r; ++i) {
        // The coordinates are signed because x + i falls below 0 near the left border; 39 and 29
        // are the last column and row of the 40 × 30 picture.
        const std::int64_t xx = std::clamp<std::int64_t>(x + i, 0, 39);
        const std::int64_t yy = std::clamp<std::int64_t>(y + j, 0, 29);
        sum += img.data()[static_cast<std::size_t>((yy * 40 + xx) * 4 + c)];
      }
    }
    return static_cast<float>(sum) / (255.0f * static_cast<float>((2 * r + 1) * (2 * r + 1)));
  };
  const auto to_byte = [](float v) {
    // Clamping before the cast keeps the value in 0 to 255; std::round takes halves away from
    // zero.
    return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  // The radius r gives a window of 2r + 1 pixels a side. The formulas capture nothing, which lets
  // them convert to plain function pointers; their factor 1.0f is strength 100 as a fraction.
  struct Case {
    E effect;
    std::int64_t r;
    float (*formula)(float v, float m);
  };
  const std::vector<Case> cases = {
      {E::BokehBlurPaint, 4, [](float v, float m) { return v + (m - v) * 1.0f; }},
      {E::ClarityPaint, 3, [](float v, float m) { return v + (v - m) * 0.85f * 1.0f; }},
      {E::SharpenPaint, 1, [](float v, float m) { return v + (v - m) * 1.35f * 1.0f; }},
  };
  for (const Case& c : cases) {
    UniversalBrushStroke s = dab(c.effect, 100);
    // The largest radius the settings accept. The path runs along the top, right and bottom edges
    // and then from the bottom left corner to the centre, so the pixels sampled below all lie
    // under full weight.
    s.radius = 0.35f;
    s.points = {{0.0f, 0.0f, 1.0f},
                {1.0f, 0.0f, 1.0f},
                {1.0f, 1.0f, 1.0f},
                {0.0f, 1.0f, 1.0f},
                {0.5f, 0.5f, 1.0f}};
    const ImageRgba8 out = paint(img, {s});
    // One pixel lies far from the borders and the other five close to one, where part of at least
    // one effect's window has to be filled with repeated border pixels.
    for (const auto [x, y] : std::vector<std::array<std::int64_t, 2>>{
             {20, 15}, {0, 0}, {39, 29}, {2, 17}, {37, 1}, {10, 28}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.effect)) + " at " + std::to_string(x) + "," +
                   std::to_string(y));
      for (int ch = 0; ch < 3; ++ch) {
        const float v = img.data()[static_cast<std::size_t>((y * 40 + x) * 4 + ch)] / 255.0f;
        const float expected = c.formula(v, mean(x, y, c.r, ch));
        // The blend towards the result is written out even though the weight is 1, because (a - v)
        // + v in floats need not equal a and the comparison is exact. The result is clamped before
        // blending, not only when it becomes a byte.
        EXPECT_EQ(out.data()[static_cast<std::size_t>((y * 40 + x) * 4 + ch)],
                  to_byte(((std::clamp(expected, 0.0f, 1.0f) - v) * 1.0f + v)));
      }
    }
  }
}

TEST(BrushEffects, PaintColourLandsByCoverage) {
  UniversalBrushStroke s = dab(E::PaintColor, 0);
  // The colour's own alpha is 0 here, yet the colour lands in full: coverage comes from the
  // stroke, and neither this alpha nor the strength of 0 weakens it.
  s.color_rgba = {10, 20, 30, 0};
  EXPECT_EQ(pixel(paint(flat(21, 21, {200, 200, 200}), {s}), 10, 10), (Rgb{10, 20, 30}));
  s.color_rgba = {0, 0, 0, 255};
  s.opacity = 50;  // weight 0.5 under the centre
  // Half of the old colour remains and black adds nothing: 200 × 0.5 = 100, and likewise 50 and
  // 25.
  EXPECT_EQ(pixel(paint(flat(21, 21, {200, 100, 50}), {s}), 10, 10), (Rgb{100, 50, 25}));
}

TEST(BrushEffects, CloneAndHealReadTheirSource) {
  // 100 × 80: the default clone offset is 8 pixels left and 4 up, the heal offset 7 and 3.2.
  const ImageRgba8 img = textured(100, 80);
  const ImageRgba8 cloned = paint(img, {dab(E::CloneStamp, 0)});
  const std::uint32_t cx = 50, cy = 40;  // the centre: 0.5 × 99 = 49.5 rounds at dab level
  EXPECT_EQ(pixel(cloned, cx, cy), pixel(img, cx - 8, cy - 4));
  UniversalBrushStroke far = dab(E::CloneStamp, 0, 0.02f, 0.02f);
  // The centre is near pixel (2, 2) and half the picture is about 50 columns and 40 rows, so the
  // source position is negative on both axes and is held at the corner.
  far.source_offset = std::array<float, 2>{-0.5f, -0.5f};
  EXPECT_EQ(pixel(paint(img, {far}), 2, 2), pixel(img, 0, 0));  // clamped into the image

  // Heal over a flat source and a flat destination region: the destination's mean colour.
  std::vector<std::uint8_t> px = flat(100, 80, {40, 60, 80}).data();
  // Columns from 30 and rows from 20 get the destination colour; the strip above and to the left
  // keeps (40, 60, 80).
  for (std::uint32_t y = 20; y < 80; ++y) {
    for (std::uint32_t x = 30; x < 100; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * 100 + x) * 4;
      p[0] = 200, p[1] = 150, p[2] = 100;
    }
  }
  const ImageRgba8 two = ImageRgba8::from_raw(100, 80, std::move(px)).value();
  UniversalBrushStroke heal = dab(E::HealingPoisson, 0, 0.7f, 0.7f);
  // The centre is 0.7 × 99 = 69.3 and 0.7 × 79 = 55.3. Going back 60 columns and 48 rows puts the
  // source near (9, 7), well inside the other colour, so a plain copy would give (40, 60, 80) and
  // fail.
  heal.source_offset = std::array<float, 2>{-0.6f, -0.6f};
  heal.radius = 0.05f;
  EXPECT_EQ(pixel(paint(two, {heal}), 69, 55), (Rgb{200, 150, 100}));
}

TEST(BrushEffects, ReferenceColourFallsBackToTheBoxMean) {
  // A 5 × 5 picture under a brush that covers it whole: no pixel below 0.05 around the stroke,
  // so the blemish brush takes the 9 × 9 mean (borders repeated) instead of a reference colour.
  std::vector<std::uint8_t> px = flat(5, 5, {100, 100, 100}).data();
  px[(2 * 5 + 2) * 4] = 190;  // one red-ish spot in the middle
  const ImageRgba8 img = ImageRgba8::from_raw(5, 5, std::move(px)).value();
  UniversalBrushStroke s = dab(E::BlemishAcne, 100);
  s.radius = 0.35f;
  s.points = {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f}};
  // Centre red: M4 = (100·80 + 190) / 81 / 255, M1 = (100·8 + 190) / 9 / 255, v = 190 / 255;
  // a = 1 gives M4 + 0.45·(v − M1) = 101.11 + 0.45·(190 − 110) = 137.11 → 137.
  const Rgb out = pixel(paint(img, {s}), 2, 2);
  EXPECT_EQ(out[0], 137);
  // Green is 100 in the whole picture, so both means equal the pixel and the same formula leaves
  // it at 100.
  EXPECT_EQ(out[1], 100);
}

TEST(BrushEffects, MagicEraseDiffusesOnlyInside) {
  const ImageRgba8 img = textured(40, 30);
  EXPECT_EQ(paint(img, {dab(E::MagicEraseInpaint, 0)}), img);  // strength scales the blend
  const ImageRgba8 line = textured(40, 1);
  EXPECT_EQ(paint(line, {dab(E::MagicEraseInpaint, 100)}), line);  // no row to diffuse
  UniversalBrushStroke wide = dab(E::MagicEraseInpaint, 100);
  wide.radius = 0.35f;
  // A diagonal from corner to corner: both corners compared below are centres of dabs, so they
  // keep their colour although the stroke covers them.
  wide.points = {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
  const ImageRgba8 out = paint(img, {wide});
  EXPECT_NE(out, img);
  EXPECT_EQ(pixel(out, 0, 0), pixel(img, 0, 0));  // the outermost pixels keep their colour
  EXPECT_EQ(pixel(out, 39, 29), pixel(img, 39, 29));
}

TEST(BrushStrokes, LeaveTheImageAloneWhenNothingPaints) {
  const ImageRgba8 img = textured(50, 40);
  // Each stroke here starts as one that would visibly paint and has only its points, opacity or
  // enabled flag altered, so an unchanged picture comes from that alteration.
  UniversalBrushStroke off = dab(E::ExposurePaint, 100);
  off.enabled = false;
  UniversalBrushStroke no_points = dab(E::ExposurePaint, 100);
  no_points.points.clear();
  UniversalBrushStroke clear = dab(E::ExposurePaint, 100);
  clear.opacity = 0;
  UniversalBrushStroke outside = dab(E::ExposurePaint, 100, 3.0f, -2.0f);
  UniversalBrushStroke nan_opacity = dab(E::ExposurePaint, 100);
  nan_opacity.opacity = kNaN;
  UniversalBrushStroke nan_points = dab(E::ExposurePaint, 100, kNaN, 0.5f);
  UniversalBrushStroke infinite = dab(E::ExposurePaint, 100);
  // Each point has one infinite coordinate and one ordinary one, so a single bad axis is enough to
  // drop it.
  infinite.points = {{kInf, 0.5f, 1.0f}, {0.5f, -kInf, 1.0f}};
  const std::vector<std::pair<std::string, std::vector<UniversalBrushStroke>>> cases = {
      {"empty list", {}},
      {"disabled", {off}},
      {"no points", {no_points}},
      {"opacity 0", {clear}},
      {"outside the image", {outside}},
      {"NaN opacity", {nan_opacity}},
      {"NaN point", {nan_points}},
      {"infinite points", {infinite}},
  };
  for (const auto& [name, strokes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(paint(img, strokes), img);
  }
  // A width of 0 with 7 rows holds no bytes. Painting must succeed and keep the height rather than
  // return a default image.
  const ImageRgba8 empty = ImageRgba8::from_raw(0, 7, {}).value();
  EXPECT_EQ(paint(empty, {dab(E::ExposurePaint, 100)}).height(), 7u);
}

TEST(BrushStrokes, ClampedSettingsActAsTheirLimits) {
  const ImageRgba8 img = textured(60, 50);
  UniversalBrushStroke base = dab(E::ExposurePaint, 80);
  // The first pressure already sits at the lower limit of 0.15, and the other members lie inside
  // their ranges, so a case differs from its limit only in the member it changes.
  base.points = {{0.2f, 0.3f, 0.15f}, {0.7f, 0.6f, 1.0f}};
  base.hardness = 0.3f;
  base.flow = 60;
  struct Case {
    std::string name;
    void (*change)(UniversalBrushStroke&);
    void (*limit)(UniversalBrushStroke&);
  };
  // Each row pairs an out-of-range setting with the value it must act as. NaN takes the lower
  // limit for pressure and radius, but 0 for strength, which lies inside its range rather than at
  // an end.
  const std::vector<Case> cases = {
      {"pressure 0", [](UniversalBrushStroke& s) { s.points[0][2] = 0.0f; },
       [](UniversalBrushStroke& s) { s.points[0][2] = 0.15f; }},
      {"NaN pressure", [](UniversalBrushStroke& s) { s.points[0][2] = kNaN; },
       [](UniversalBrushStroke& s) { s.points[0][2] = 0.15f; }},
      {"radius 1", [](UniversalBrushStroke& s) { s.radius = 1.0f; },
       [](UniversalBrushStroke& s) { s.radius = 0.35f; }},
      {"radius 0", [](UniversalBrushStroke& s) { s.radius = 0.0f; },
       [](UniversalBrushStroke& s) { s.radius = 0.004f; }},
      {"NaN radius", [](UniversalBrushStroke& s) { s.radius = kNaN; },
       [](UniversalBrushStroke& s) { s.radius = 0.004f; }},
      {"flow 0", [](UniversalBrushStroke& s) { s.flow = 0.0f; },
       [](UniversalBrushStroke& s) { s.flow = 5.0f; }},
      {"hardness 1", [](UniversalBrushStroke& s) { s.hardness = 1.0f; },
       [](UniversalBrushStroke& s) { s.hardness = 0.98f; }},
      {"strength 500", [](UniversalBrushStroke& s) { s.strength = 500.0f; },
       [](UniversalBrushStroke& s) { s.strength = 100.0f; }},
      {"NaN strength", [](UniversalBrushStroke& s) { s.strength = kNaN; },
       [](UniversalBrushStroke& s) { s.strength = 0.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniversalBrushStroke a = base, b = base;
    c.change(a);
    c.limit(b);
    EXPECT_EQ(paint(img, {a}), paint(img, {b}));
  }
}

TEST(BrushStrokes, CoverageIsTheStrongestDabNotASum) {
  const ImageRgba8 img = textured(60, 50);
  UniversalBrushStroke once = dab(E::DodgeSculpt, 100);
  // Opacity is below full so that a second pass would show if it added up: two layers of 0.4 would
  // cover 1 - 0.6 × 0.6 = 0.64, while the strongest dab alone stays at 0.4.
  once.opacity = 40;
  once.points = {{0.2f, 0.5f, 1.0f}, {0.8f, 0.5f, 1.0f}};
  UniversalBrushStroke back_and_forth = once;
  back_and_forth.points = {
      {0.2f, 0.5f, 1.0f}, {0.8f, 0.5f, 1.0f}, {0.2f, 0.5f, 1.0f}, {0.8f, 0.5f, 1.0f}};
  EXPECT_EQ(paint(img, {once}), paint(img, {back_and_forth}));

  // A disabled stroke between two enabled ones changes nothing.
  UniversalBrushStroke warm = dab(E::WarmthPaint, 70, 0.4f, 0.4f);
  // This effect replaces colour outright, so it would be plain to see if the disabled stroke were
  // applied.
  UniversalBrushStroke off = dab(E::PaintColor, 0);
  off.enabled = false;
  EXPECT_EQ(paint(img, {once, off, warm}), paint(img, {once, warm}));
  // Strokes apply in order: the second sees the first one's result.
  EXPECT_NE(paint(img, {once, warm}), paint(img, {warm, once}));
}

TEST(BrushStrokes, EdgeAwareDabsSpareOtherColours) {
  // White on the left half, black on the right; the dab sits on the last white column.
  std::vector<std::uint8_t> px = flat(40, 20, {255, 255, 255}).data();
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 20; x < 40; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * 40 + x) * 4;
      p[0] = p[1] = p[2] = 0;
    }
  }
  const ImageRgba8 img = ImageRgba8::from_raw(40, 20, std::move(px)).value();
  // 19 / 39 of the last column index, 39, is column 19, so the dab takes its centre from white and
  // the first black column is one pixel away.
  UniversalBrushStroke s = dab(E::PaintColor, 0, 19.0f / 39.0f, 0.5f);
  s.color_rgba = {255, 0, 0, 255};
  s.auto_mask_edges = true;
  const ImageRgba8 out = paint(img, {s});
  EXPECT_EQ(pixel(out, 19, 10), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(out, 20, 10), (Rgb{0, 0, 0}));  // weight about 3.5e-14
  // The same stroke without the mask paints the black pixel in full, which shows that the colour
  // difference spared it and not its distance.
  s.auto_mask_edges = false;
  EXPECT_EQ(pixel(paint(img, {s}), 20, 10), (Rgb{255, 0, 0}));
}

TEST(BrushDabs, SpacingAndCount) {
  // 101 × 101, radius 20 px: step 5.6. Points 10 px apart give n = 2, three dabs.
  const ImageRgba8 img = flat(101, 101, {0, 0, 0});
  UniversalBrushStroke s = dab(E::ExposurePaint, 100);
  s.radius = 0.2f;  // 0.2 × 101 = 20.2 px
  s.points = {{0.3f, 0.5f, 1.0f}, {0.4f, 0.5f, 1.0f}};
  const auto settings = detail::stroke_settings(s, 101, 101);
  auto dabs = detail::stroke_dabs(s, settings, contracts::view_of(img));
  ASSERT_EQ(dabs.size(), 3u);
  // With the factor 100 for the last column the ends are 30 and 40; the middle dab is at t = 1/2,
  // so 30 + 10 × 0.5 = 35.
  EXPECT_FLOAT_EQ(dabs[1].cx, 35.0f);
  // Three points: the shared point gives a dab for each segment.
  s.points.push_back({0.5f, 0.5f, 1.0f});
  // Two segments of three dabs each, with the shared point counted twice. The repeat cannot darken
  // the stroke, because coverage takes the strongest dab.
  EXPECT_EQ(detail::stroke_dabs(s, settings, contracts::view_of(img)).size(), 6u);

  // Coordinates far beyond the image: only the dabs that reach it, found without walking the rest.
  s.points = {{-1e30f, 0.5f, 1.0f}, {1e30f, 0.5f, 1.0f}};
  dabs = detail::stroke_dabs(s, settings, contracts::view_of(img));
  EXPECT_LT(dabs.size(), 200u);
  for (const auto& d : dabs) EXPECT_LE(d.left, d.right);
  // This segment is 2 × 10^8 pixels long, about 35 million steps of 5.66, yet it crosses the
  // picture, so unlike the case above it must leave some dabs.
  s.points = {{-1e6f, 0.5f, 1.0f}, {1e6f, 0.5f, 1.0f}};
  dabs = detail::stroke_dabs(s, settings, contracts::view_of(img));
  ASSERT_FALSE(dabs.empty());
  const auto rect = detail::stroke_rect(dabs);
  EXPECT_EQ(rect->x0, 0u);
  // The right bound is inclusive: the last column of 101 is 100, although the dabs run far past
  // it.
  EXPECT_EQ(rect->x1, 100u);
}

TEST(BrushDabs, SkippingFarSegmentsKeepsEveryDabThatReachesTheImage) {
  // Walk every dab of each segment as written out and keep those whose box meets the image: the
  // engine, which only walks the part of a segment near the image, must find the same ones.
  const ImageRgba8 img = flat(64, 48, {0, 0, 0});
  std::uint32_t seed = 99;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits over 2^24 are exact in a float and give a value from 0 to just below 1.
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int trial = 0; trial < 200; ++trial) {
    UniversalBrushStroke s = dab(E::ExposurePaint, 50);
    s.radius = 0.01f + 0.2f * next();
    s.points.clear();
    // The points range from -1.5 to 2.5, so segments miss, cross or end inside the picture. Braced
    // lists are evaluated from left to right, which fixes the order of the draws.
    for (int i = 0; i < 4; ++i)
      s.points.push_back({4.0f * next() - 1.5f, 4.0f * next() - 1.5f, next()});
    const auto settings = detail::stroke_settings(s, 64, 48);
    std::vector<std::array<float, 2>> expected;
    // Dabs are 0.28 of the radius apart but never closer than 1.5 pixels, which bounds their
    // number for tiny brushes.
    const float step = std::max(0.28f * settings.radius_px, 1.5f);
    for (std::size_t i = 0; i + 1 < s.points.size(); ++i) {
      const float px = s.points[i][0] * 63, py = s.points[i][1] * 47;
      const float dx = s.points[i + 1][0] * 63 - px, dy = s.points[i + 1][1] * 47 - py;
      // At least one step, so a segment of zero length still gives its two end dabs and t below
      // does not divide by 0.
      const auto n = std::max<std::uint64_t>(
          static_cast<std::uint64_t>(std::ceil(std::sqrt(dx * dx + dy * dy) / step)), 1);
      for (std::uint64_t k = 0; k <= n; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(n);
        // The results are compared as exact floats, so this has to stay the same arithmetic as the
        // engine's; a rearranged interpolation could differ in the last bit.
        const float cx = px + dx * t, cy = py + dy * t;
        // Each point's pressure is clamped, then the dab's is interpolated.
        const float p0 = std::clamp(s.points[i][2], 0.15f, 1.0f);
        const float p = p0 + (std::clamp(s.points[i + 1][2], 0.15f, 1.0f) - p0) * t;
        // Full pressure gives the whole radius and the lowest, 0.15, gives 0.5325 of it; 1.8
        // pixels is the floor.
        const float r = std::max((0.55f * p + 0.45f) * settings.radius_px, 1.8f);
        const float k_px = std::ceil(r);
        // The box is rounded outwards on each side, and touching the border row or column counts
        // as meeting the picture.
        if (std::ceil(cx) + k_px >= 0 && std::floor(cx) - k_px <= 63 && std::ceil(cy) + k_px >= 0 &&
            std::floor(cy) - k_px <= 47) {
          expected.push_back({cx, cy});
        }
      }
    }
    std::vector<std::array<float, 2>> found;
    for (const auto& d : detail::stroke_dabs(s, settings, contracts::view_of(img))) {
      found.push_back({d.cx, d.cy});
    }
    // Compares order as well as positions, so the engine must emit dabs segment by segment along
    // the stroke.
    ASSERT_EQ(found, expected) << "trial " << trial;
  }
}

// Every effect with long, soft, edge-aware and partly outside strokes, twice over the same spot.
std::vector<UniversalBrushStroke> busy_strokes(E effect) {
  UniversalBrushStroke a = dab(effect, 65);
  a.points = {{-0.1f, 0.2f, 0.3f}, {0.45f, 0.55f, 1.0f}, {0.9f, 0.35f, 0.6f}};
  a.radius = 0.08f;
  a.hardness = 0.4f;
  a.opacity = 85;
  a.flow = 70;
  a.auto_mask_edges = true;
  a.color_rgba = {250, 20, 90, 255};
  UniversalBrushStroke b = a;
  // Starts near the bottom edge and leaves the picture. The negative strength, the missing mask
  // and the explicit source offset take the branches that the first stroke does not.
  b.points = {{0.5f, 0.95f, 1.0f}, {0.6f, 1.2f, 0.2f}};
  b.strength = -80;
  b.auto_mask_edges = false;
  b.source_offset = std::array<float, 2>{0.1f, -0.3f};
  return {a, b};
}

TEST(BrushPaths, ConfinedPathMatchesReferenceAndThreadCount) {
  const ImageRgba8 img = textured(97, 83);
  for (std::size_t e = 0; e < kSmartBrushEffectCount; ++e) {
    const auto effect = static_cast<E>(e);
    SCOPED_TRACE(std::string(contracts::json::EnumJson<E>::names[e]));
    const auto strokes = busy_strokes(effect);
    ImageRgba8 reference, serial, parallel;
    {
      // The block ends the guard before the next run, which lets the following one set its own
      // path and pool state.
      PathGuard g(true, false);
      reference = paint(img, strokes);
    }
    {
      PathGuard g(false, false);
      serial = paint(img, strokes);
    }
    {
      PathGuard g(false, true);
      parallel = paint(img, strokes);
    }
    // Without this, an effect that did nothing would pass the equalities below.
    EXPECT_NE(reference, img);
    EXPECT_EQ(serial, reference);
    EXPECT_EQ(parallel, reference);
    for (std::size_t i = 3; i < img.data().size(); i += 4) {
      ASSERT_EQ(parallel.data()[i], img.data()[i]) << "alpha changed";
    }
  }
}

TEST(BrushPaths, LongStrokesMatchTheReference) {
  // 50 000 points zigzagging over the picture: many dabs on every band of rows.
  const ImageRgba8 img = textured(120, 90);
  UniversalBrushStroke s = dab(E::SaturationPaint, -70);
  s.radius = 0.03f;
  s.hardness = 0.2f;
  s.auto_mask_edges = true;
  s.points.clear();
  for (int i = 0; i < 50000; ++i) {
    const float t = static_cast<float>(i) / 50000.0f;
    // Neighbouring points are less than a pixel apart, under the least step of 1.5, so each of the
    // 49 999 segments gives two dabs, close to 100 000 in all. The height stays between 0.05 and
    // 0.95 of the picture.
    s.points.push_back({t, 0.5f + 0.45f * std::sin(t * 400.0f), 0.2f + 0.8f * t});
  }
  ImageRgba8 reference;
  {
    PathGuard g(true, false);
    reference = paint(img, {s});
  }
  EXPECT_NE(reference, img);
  // No guard is alive here, so this run uses the default path with the pool enabled.
  EXPECT_EQ(paint(img, {s}), reference);
}

TEST(BrushPaths, WildStrokesStayInsideThePictureOnBothPaths) {
  // Random strokes mixing ordinary values with huge, infinite and NaN ones, on pictures down to
  // one pixel: every read goes through bounds-checked views, and both paths agree.
  const std::vector<float> wild = {0.0f, 0.5f,  1.0f, -0.3f, 1.7f,  1e30f,  -1e30f,
                                   kInf, -kInf, kNaN, 0.02f, 1e-7f, 100.0f, -100.0f};
  std::uint32_t seed = 2024;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const auto any = [&] {
    // One draw in three comes from the list of 14; the rest lie between -0.1 and about 1.15, so
    // they too step slightly outside the usual range.
    return next(3) == 0 ? wild[next(14)] : static_cast<float>(next(1000)) / 800.0f - 0.1f;
  };
  int painted = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const std::uint32_t w = 1 + next(40), h = 1 + next(30);
    const ImageRgba8 img = textured(w, h);
    UniversalBrushStroke s = dab(static_cast<E>(next(kSmartBrushEffectCount)), any() * 100.0f);
    s.points.clear();
    // The count, 1 to 5, is drawn once in the initialiser; in the condition it would be drawn
    // again on each pass.
    for (std::uint32_t i = 0, n = 1 + next(5); i < n; ++i)
      s.points.push_back({any(), any(), any()});
    s.radius = any() * 0.3f;
    s.hardness = any();
    s.opacity = any() * 100.0f;
    s.flow = any() * 100.0f;
    s.auto_mask_edges = next(2) == 0;
    if (next(2) == 0) s.source_offset = std::array<float, 2>{any() - 0.5f, any() - 0.5f};
    ImageRgba8 reference;
    {
      PathGuard g(true, false);
      reference = paint(img, {s});
    }
    const ImageRgba8 confined = paint(img, {s});
    ASSERT_EQ(confined, reference) << "trial " << trial;
    for (std::size_t i = 3; i < img.data().size(); i += 4)
      ASSERT_EQ(confined.data()[i], img.data()[i]);
    if (confined != img) ++painted;
  }
  EXPECT_GT(painted, 30);  // the wild values leave plenty of ordinary strokes
}

TEST(BrushCatalog, ListsEveryEffectOnce) {
  const auto items = brush_list_catalog_items();
  // Fatal on a mismatch, because the fixed indices 17 and 30 below rely on the size.
  ASSERT_EQ(items.size(), kSmartBrushEffectCount);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The catalogue follows the order of the enum, so an effect inserted in the middle also moves
    // the fixed indices below.
    EXPECT_EQ(items[i].effect, static_cast<E>(i));
    EXPECT_TRUE(items[i].category == "cleanup" || items[i].category == "portrait" ||
                items[i].category == "light_color" || items[i].category == "pixel");
  }
  EXPECT_EQ(contracts::json::to_json_text(items[17]),
            R"({"effect":"highlights_paint","category":"light_color","defaultStrength":-60.0,)"
            R"("defaultRadius":0.065,"defaultAutoMask":true})");
  EXPECT_EQ(contracts::json::to_json_text(items[30]),
            R"({"effect":"healing_poisson","category":"pixel","defaultStrength":100.0,)"
            R"("defaultRadius":0.035,"defaultAutoMask":false})");
}

// The brush panel's sliders never offer a value the stroke settings clamp away: at either end
// of each slider the settings take the value unchanged (on a photo large enough that the
// smallest brush is above the two-pixel floor).
TEST(BrushStrokes, SliderEndsAreUsedUnclamped) {
  constexpr std::uint32_t kSide = 4000;
  int sliders = 0;
  for (const auto& f : contracts::json::RecordJson<UniversalBrushStroke>::fields) {
    // Only float fields with a slider have both bounds to try and the member pointer used below.
    if (!f.has_float_slider()) continue;
    ++sliders;
    SCOPED_TRACE(std::string(f.key));
    EXPECT_LE(f.bounds.lo, f.control.start);
    EXPECT_GE(f.bounds.hi, f.control.start);
    for (const float v : {f.bounds.lo, f.bounds.hi}) {
      UniversalBrushStroke stroke = dab(E::ExposurePaint, 50);
      stroke.*f.number = v;
      const detail::StrokeSettings s = detail::stroke_settings(stroke, kSide, kSide);
      // The settings hold the radius in pixels and opacity, flow and strength as fractions, so
      // each is scaled back to the slider's unit. A key not named here falls to the last branch.
      const float used = f.key == "radius"     ? s.radius_px / kSide
                         : f.key == "hardness" ? s.hardness
                         : f.key == "opacity"  ? s.opacity * 100
                         : f.key == "flow"     ? s.flow * 100
                                               : s.s * 100;
      EXPECT_FLOAT_EQ(used, v);
    }
  }
  // Fails if the loop found no sliders, and also if a new one appears that needs its own branch
  // above.
  EXPECT_EQ(sliders, 5);
}

}  // namespace
}  // namespace zavren::brush_engine
