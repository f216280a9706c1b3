#include "zavren/manual_masks/manual_masks.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::manual_masks {
namespace {

using contracts::ImageRgba8;
using contracts::ManualMask;
using contracts::ManualMasksState;
using contracts::MaskBrushStroke;
using contracts::MaskKind;
using namespace tool_common::testing;

ManualMask full_linear(std::string id = "m") {
  ManualMask m;
  m.id = std::move(id);
  m.kind = MaskKind::LinearGradient;
  m.start = {0.5f, 0.5f};
  m.end = {0.5f, 0.5f};  // start equal to end: full coverage everywhere
  return m;
}

TEST(LocalMasks, NothingToDoGivesACopy) {
  const ImageRgba8 img = noisy_skin_image(20, 10);
  ManualMasksState s;
  EXPECT_EQ(apply_manual_masks(img, s).value(), img);
  ManualMask neutral = full_linear();
  s.masks = {neutral};
  EXPECT_EQ(apply_manual_masks(img, s).value(), img);
  // The overlay is never drawn for a disabled mask, a faint mask or an id naming no mask.
  s.show_overlay = true;
  s.active_mask_id = "m";
  s.masks[0].enabled = false;
  EXPECT_EQ(apply_manual_masks(img, s).value(), img);
  s.masks[0].enabled = true;
  s.masks[0].opacity = 0.5f;
  EXPECT_EQ(apply_manual_masks(img, s).value(), img);
  s.masks[0].opacity = 100.0f;
  s.active_mask_id = "other";
  EXPECT_EQ(apply_manual_masks(img, s).value(), img);
  s.masks[0].adjustments.exposure = 1.0f;
  EXPECT_EQ(apply_manual_masks(ImageRgba8{}, s).value(), ImageRgba8{});
}

TEST(LocalMasks, OverlayTintsAndLaterMasksSeeIt) {
  const ImageRgba8 grey = flat_image(6, 4, 128, 128, 128, 33);
  ManualMasksState s;
  s.show_overlay = true;
  s.active_mask_id = "m";
  s.masks = {full_linear("m")};
  const ImageRgba8 tinted = apply_manual_masks(grey, s).value();
  const auto* p = tinted.data().data();
  EXPECT_EQ(p[0], 167);  // 0.44 × 216 + 0.56 × 128 = 166.72
  EXPECT_EQ(p[1], 100);  // 0.44 × 64 + 0.56 × 128 = 99.84
  EXPECT_EQ(p[2], 106);  // 0.44 × 78 + 0.56 × 128 = 106.0
  EXPECT_EQ(p[3], 33);

  // A colour-range mask aimed at the tinted colour now selects every pixel.
  ManualMask range;
  range.id = "r";
  range.kind = MaskKind::ColorRange;
  range.target_rgb = {167 / 255.0f, 100 / 255.0f, 106 / 255.0f};
  range.adjustments.exposure = 1.0f;
  s.masks.push_back(range);
  const ImageRgba8 both = apply_manual_masks(grey, s).value();
  EXPECT_GT(both.data()[0], 167);
}

TEST(LocalMasks, CoverageKinds) {
  const ImageRgba8 ramp = grey_ramp_image(101, 3);
  ManualMask lum;
  lum.kind = MaskKind::LuminanceRange;
  lum.luma_min = 0.0f;
  lum.luma_max = 1.0f;
  for (float v : build_mask_coverage(ramp, lum)) EXPECT_FLOAT_EQ(v, 1.0f);
  lum.luma_max = 0.3f;
  const auto dark_only = build_mask_coverage(ramp, lum);
  EXPECT_FLOAT_EQ(dark_only[0], 1.0f);
  EXPECT_FLOAT_EQ(dark_only[100], 0.0f);

  ManualMask color;
  color.kind = MaskKind::ColorRange;
  color.target_rgb = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f};
  const auto sel = build_mask_coverage(ramp, color);
  EXPECT_FLOAT_EQ(sel[50], 1.0f);  // byte 127 or 128: inside the inner distance
  EXPECT_FLOAT_EQ(sel[0], 0.0f);

  ManualMask radial;
  radial.kind = MaskKind::RadialGradient;
  radial.center = {0.5f, 0.0f};
  radial.radius_x = 0.5f;
  radial.radius_y = 1.0f;
  radial.feather = 0.0f;  // still a rim of 2 % of the half-axes
  const ImageRgba8 wide = flat_image(101, 1, 10, 10, 10);
  const auto rad = build_mask_coverage(wide, radial);
  EXPECT_FLOAT_EQ(rad[50], 1.0f);
  EXPECT_FLOAT_EQ(rad[2], 1.0f);  // ε = 0.96, inside the core k = 0.98
  EXPECT_GT(rad[1], 0.9f);        // ε = 0.98, at the start of the 2 % rim
  EXPECT_FLOAT_EQ(rad[0], 0.0f);  // ε = 1, the edge

  ManualMask linear;
  linear.kind = MaskKind::LinearGradient;
  linear.start = {0.0f, 0.5f};
  linear.end = {1.0f, 0.5f};
  const auto lin = build_mask_coverage(wide, linear);
  EXPECT_FLOAT_EQ(lin[0], 1.0f);
  EXPECT_NEAR(lin[50], 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(lin[100], 0.0f);

  // Inversion and opacity.
  linear.inverted = true;
  linear.opacity = 50.0f;
  const auto inv = build_mask_coverage(wide, linear);
  EXPECT_FLOAT_EQ(inv[0], 0.0f);
  EXPECT_FLOAT_EQ(inv[100], 0.5f);
}

TEST(LocalMasks, BrushStrokesPaintAndErase) {
  const ImageRgba8 flat = flat_image(50, 50, 100, 100, 100);
  MaskBrushStroke paint;
  paint.points = {{0.5f, 0.5f}};
  paint.radius = 0.2f;
  paint.feather = 0.0f;
  paint.opacity = 0.6f;
  paint.edge_aware = false;
  MaskBrushStroke erase = paint;
  erase.erase = true;
  erase.opacity = 0.25f;
  const std::size_t centre = 25 * 50 + 25;
  // Erase first removes nothing; two paints combine; erase after paint subtracts.
  struct Case {
    std::vector<MaskBrushStroke> strokes;
    float expected;
  };
  const Case cases[] = {
      {{erase}, 0.0f},
      {{erase, paint}, 0.6f},
      {{paint, paint}, 0.6f + 0.6f * 0.4f},
      {{paint, erase}, 0.35f},
      {{paint, erase, erase, erase}, 0.0f},
  };
  for (const Case& c : cases) {
    ManualMask m;
    m.kind = MaskKind::Brush;
    m.strokes = c.strokes;
    EXPECT_NEAR(build_mask_coverage(flat, m.sanitized())[centre], c.expected, 1e-6f)
        << c.strokes.size();
  }
  // Repeated points of one stroke do not add up; a tiny stroke still paints 2 px.
  MaskBrushStroke repeated = paint;
  repeated.points = {{0.5f, 0.5f}, {0.5f, 0.5f}};
  MaskBrushStroke tiny = paint;
  tiny.radius = 0.0f;
  ManualMask m;
  m.strokes = {repeated};
  EXPECT_NEAR(build_mask_coverage(flat, m.sanitized())[centre], 0.6f, 1e-6f);
  m.strokes = {tiny};
  const auto t = build_mask_coverage(flat, m.sanitized());
  EXPECT_GT(t[centre + 1], 0.0f);
  EXPECT_EQ(t[centre + 2], 0.0f);
}

TEST(LocalMasks, ExposureInLinearLightBlendedByCoverage) {
  const ImageRgba8 grey = flat_image(8, 8, 100, 100, 100, 7);
  ManualMasksState s;
  s.masks = {full_linear()};
  s.masks[0].adjustments.exposure = 1.0f;
  const ImageRgba8 out = apply_manual_masks(grey, s).value();
  const float lin = tool_common::srgb_to_linear(100 / 255.0f) * 2.0f;
  EXPECT_EQ(out.data()[0], tool_common::round_byte(tool_common::linear_to_srgb(lin) * 255.0f));
  EXPECT_FALSE(alpha_differs(out, grey));
  s.masks[0].opacity = 50.0f;
  const ImageRgba8 half = apply_manual_masks(grey, s).value();
  EXPECT_GT(half.data()[0], 100);
  EXPECT_LT(half.data()[0], out.data()[0]);
}

TEST(LocalMasks, SameBytesWithAnyThreadCount) {
  const ImageRgba8 img = noisy_skin_image(90, 70);
  ManualMasksState s;
  ManualMask a;
  a.kind = MaskKind::RadialGradient;
  a.adjustments = {0.4f, 20.0f, -30.0f, 40.0f, 10.0f, -5.0f, 25.0f, 30.0f, 60.0f};
  ManualMask b;
  b.kind = MaskKind::Brush;
  MaskBrushStroke st;
  st.points = {{0.1f, 0.2f}, {0.8f, 0.7f}};
  b.strokes = {st};
  b.adjustments.clarity = -40.0f;
  s.masks = {a, b};
  s.show_overlay = true;
  s.active_mask_id = "mask-1";
  const ImageRgba8 p = apply_manual_masks(img, s).value();
  support::set_parallel_enabled(false);
  const ImageRgba8 q = apply_manual_masks(img, s).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(p, q);
  EXPECT_GT(changed_pixels(p, img), 0u);
}

TEST(LocalMasks, AHeldPenCostsOneStamp) {
  // A stroke that repeats one point a million times with the largest edge-aware brush paints
  // what the single point paints (each repeat stamped the whole disc twice: minutes of work).
  const ImageRgba8 img = noisy_skin_image(600, 400);
  MaskBrushStroke one;
  one.points = {{0.4f, 0.6f}};
  one.radius = 0.35f;
  one.edge_aware = true;
  MaskBrushStroke held = one;
  held.points.assign(1'000'000, one.points[0]);
  held.points.push_back({0.45f, 0.6f});
  one.points.push_back({0.45f, 0.6f});
  ManualMask a;
  a.kind = MaskKind::Brush;
  a.strokes = {one};
  ManualMask b = a;
  b.strokes = {held};
  EXPECT_EQ(build_mask_coverage(img, b.sanitized()), build_mask_coverage(img, a.sanitized()));
}

}  // namespace
}  // namespace zavren::manual_masks
