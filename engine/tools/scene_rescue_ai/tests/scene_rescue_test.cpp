#include "zavren/scene_rescue_ai/scene_rescue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "zavren/posture_clothes_ai/background_fill.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai {
namespace {

using analysis::AiVisionMaskPack;
using contracts::AiSceneSettings;
using contracts::BgReplacePreset;
using contracts::ImageRgba8;
using contracts::MagicEraseStroke;
using tool_common::VectorPath;
using namespace tool_common::testing;

MagicEraseStroke stroke(std::vector<std::array<float, 2>> points, float radius) {
  MagicEraseStroke s;
  s.points = std::move(points);
  s.radius = radius;
  return s;
}

// A pack whose matte is a hard square (255 inside [x0, x1) × [y0, y1) of a gw × gh grid).
AiVisionMaskPack square_matte(std::uint32_t gw, std::uint32_t gh, std::uint32_t x0,
                              std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  AiVisionMaskPack p;
  p.matte_w = gw;
  p.matte_h = gh;
  p.subject_matte.assign(std::size_t{gw} * gh, 0);
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) p.subject_matte[std::size_t{y} * gw + x] = 255;
  }
  return p;
}

TEST(SceneRescue, NothingToDoGivesTheInputBack) {
  const ImageRgba8 img = noisy_skin_image(50, 40);
  AiSceneSettings s;
  EXPECT_EQ(scene_rescue_pass(img, s, nullptr).value(), img);
  s.enabled = true;
  s.bokeh_strength = 0.5f;
  s.bg_exposure = 0.02f;
  s.bg_warmth = -0.5f;
  s.bg_saturation = 0.5f;
  s.bg_backdrop_smooth = 0.5f;
  s.relight_strength = 0.5f;
  s.night_rescue_strength = 0.5f;
  s.deblur_strength = 0.5f;
  EXPECT_EQ(scene_rescue_pass(img, s, nullptr).value(), img);
  // Strokes without points erase nothing.
  s.magic_erase_strokes = {stroke({}, 0.1f), stroke({}, 0.2f)};
  EXPECT_EQ(scene_rescue_pass(img, s, nullptr).value(), img);
  // Images without pixels.
  s.magic_erase_strokes = {stroke({{0.5f, 0.5f}}, 0.1f)};
  s.relight_strength = 80.0f;
  for (auto [w, h] : {std::pair{0u, 0u}, {0u, 3u}, {4u, 0u}}) {
    const auto out = scene_rescue_pass(make_image(w, h, [](auto, auto, auto) {}), s, nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), w);
  }
}

TEST(SceneRescue, MagicEraseFillsTheCoreAndKeepsEverythingOutside) {
  // Grey background with a red blob to erase.
  const ImageRgba8 img = make_image(100, 80, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    const bool blob = (x - 50) * (x - 50) + (y - 40) * (y - 40) < 36;
    p[0] = blob ? 250 : 90;
    p[1] = blob ? 10 : 100;
    p[2] = blob ? 10 : 110;
    p[3] = 200;
  });
  AiSceneSettings s;  // switched off: the strokes still run
  s.night_rescue_strength = 100.0f;
  s.magic_erase_strokes = {stroke({{0.5f, 0.5f}}, 0.1f)};
  const auto out = scene_rescue_pass(img, s, nullptr).value();
  const float r = 0.1f * std::sqrt(100.0f * 100.0f + 80.0f * 80.0f);
  const auto mask = build_erase_mask(100, 80, s.sanitized().magic_erase_strokes);
  const auto fill = posture_clothes_ai::fill_masked_background(img, mask);
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      const std::size_t i = std::size_t{y} * 100 + x;
      const float d = std::hypot(static_cast<float>(x) - 50.0f, static_cast<float>(y) - 40.0f);
      if (d <= 0.72f * r) {
        ASSERT_FLOAT_EQ(mask[i], 1.0f);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(out.data()[i * 4 + c], fill[i * 4 + c], 2);
        ASSERT_EQ(out.data()[i * 4 + 3], 255);
      }
      if (mask[i] <= 0.004f) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(out.data()[i * 4 + c], img.data()[i * 4 + c]);
      }
    }
  }
  // The blob is gone: the centre is close to the grey around it.
  EXPECT_NEAR(out.data()[(40 * 100 + 50) * 4], 90, 6);
  // Switching night rescue on with the section off changes nothing beyond the erase.
  s.night_rescue_strength = 0.0f;
  EXPECT_EQ(scene_rescue_pass(img, s, nullptr).value(), out);
}

TEST(SceneRescue, MagicEraseWorksOnlyWhereItsStrokesReachAndMatchesTheWholeImageForm) {
  // The erase visits only the box its strokes reach; the bytes must be those of the erase
  // formula over every pixel: strokes at the corners and sides, two strokes far apart (the box
  // between them holds untouched pixels), a lone point, on odd sizes.
  struct Case {
    std::uint32_t w, h;
    std::vector<MagicEraseStroke> strokes;
  };
  const Case cases[] = {
      {97, 61, {stroke({{0.0f, 0.0f}}, 0.05f)}},
      {64, 33, {stroke({{1.0f, 1.0f}, {0.9f, 0.95f}}, 0.03f)}},
      {131, 70, {stroke({{0.1f, 0.2f}}, 0.02f), stroke({{0.85f, 0.9f}, {0.95f, 0.7f}}, 0.03f)}},
      {50, 90, {stroke({{0.5f, 0.0f}, {0.5f, 1.0f}}, 0.01f)}},
      {7, 5, {stroke({{0.5f, 0.5f}}, 0.2f)}}};
  for (const Case& c : cases) {
    const ImageRgba8 img = noisy_skin_image(c.w, c.h, c.w + 3 * c.h);
    AiSceneSettings s;
    s.magic_erase_strokes = c.strokes;
    const auto mask = build_erase_mask(c.w, c.h, s.sanitized().magic_erase_strokes);
    const auto fill = posture_clothes_ai::fill_masked_background(img, mask);
    std::vector<std::uint8_t> want = img.data();
    for (std::uint32_t y = 0; y < c.h; ++y) {
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const std::size_t i = std::size_t{y} * c.w + x;
        const float m = mask[i];
        if (!(m > 0.004f)) continue;
        const std::uint32_t hash = ((x * 5662641u) ^ (y * 13953839u)) * 15834977u;
        const float noise = (static_cast<float>((hash >> 16) & 255u) / 255.0f - 0.5f) * 3.5f;
        for (int k = 0; k < 3; ++k) {
          want[i * 4 + k] =
              tool_common::trunc_byte((fill[i * 4 + k] + noise * m) * m +
                                      static_cast<float>(img.data()[i * 4 + k]) * (1.0f - m));
        }
        want[i * 4 + 3] = 255;
      }
    }
    for (const bool threads : {false, true}) {
      support::set_parallel_enabled(threads);
      const auto out = scene_rescue_pass(img, s, nullptr).value();
      EXPECT_EQ(out.data(), want) << c.w << " x " << c.h;
      EXPECT_GT(changed_pixels(out, img), 0u);
    }
    support::set_parallel_enabled(true);
  }
}

TEST(SceneRescue, StrokeRadiusNeverFallsBelowFourPixels) {
  const auto mask = build_erase_mask(20, 20, {stroke({{0.5f, 0.5f}}, 0.005f)});
  // r = 4: full inside 2.88 pixels, nothing from 4.48 on.
  EXPECT_FLOAT_EQ(mask[10 * 20 + 12], 1.0f);
  EXPECT_GT(mask[10 * 20 + 14], 0.0f);
  EXPECT_EQ(mask[10 * 20 + 15], 0.0f);
  // A two-point stroke erases along its segment.
  const auto line = build_erase_mask(40, 20, {stroke({{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.005f)});
  EXPECT_FLOAT_EQ(line[10 * 40 + 20], 1.0f);
  EXPECT_EQ(line[2 * 40 + 20], 0.0f);
}

TEST(SceneRescue, StrokesReachingFarOutsideTheImageStillErase) {
  // Strokes as given, not sanitised. A point ~10^31 pixels away once wrapped the stroke's box
  // around (the stroke was skipped): the segment's first point, in the image, is erased. A radius
  // of ~10^21 pixels erases the whole image.
  for (const float far : {1e30f, -1e30f}) {
    const auto mask = build_erase_mask(40, 30, {stroke({{0.5f, 0.5f}, {far, 0.5f}}, 0.05f)});
    EXPECT_FLOAT_EQ(mask[15 * 40 + 20], 1.0f) << far;
    EXPECT_EQ(mask[0], 0.0f) << far;
  }
  const auto all = build_erase_mask(40, 30, {stroke({{0.5f, 0.5f}}, 1e20f)});
  EXPECT_EQ(std::count(all.begin(), all.end(), 1.0f), 40 * 30);
}

TEST(SceneRescue, LongStrokesCostTheirOwnReach) {
  // A stroke of 60000 points winding over a 2000 x 1500 photo: each segment is measured only
  // over the pixels it can reach (every segment at every pixel of the stroke's box took minutes).
  std::vector<std::array<float, 2>> wave;
  for (int i = 0; i < 60000; ++i) {
    const float t = static_cast<float>(i) / 60000.0f;
    wave.push_back({0.05f + 0.9f * t, 0.5f + 0.4f * std::sin(t * 40.0f)});
  }
  const auto mask = build_erase_mask(2000, 1500, {stroke(wave, 0.005f).sanitized()});
  // The path's first point is erased in full; a pixel 40 px above the start of the path (the
  // radius is 12.5 px) is not.
  EXPECT_FLOAT_EQ(mask[750 * 2000 + 100], 1.0f);
  EXPECT_EQ(mask[710 * 2000 + 100], 0.0f);
}

TEST(SceneRescue, SubjectMatteFromThePackOrTheEllipse) {
  AiSceneSettings s;
  // Without a pack: the ellipse centred at 50 % across and 52 % down.
  const auto ellipse = build_subject_matte(200, 100, s, nullptr);
  EXPECT_FLOAT_EQ(ellipse[52 * 200 + 100], 1.0f);
  EXPECT_FLOAT_EQ(ellipse[52 * 200 + 100 + 38], 1.0f);  // nx = 0.633 < 0.65
  EXPECT_FLOAT_EQ(ellipse[52 * 200 + 199], 0.0f);       // nx = 1.66 > 1.08
  // A matte plane shorter than its sides reads as 0 everywhere.
  AiVisionMaskPack shortp = square_matte(20, 10, 5, 15, 2, 8);
  shortp.subject_matte.resize(150);
  for (float v : build_subject_matte(200, 100, s, &shortp)) ASSERT_EQ(v, 0.0f);
  // An empty plane is unusable: the ellipse again.
  AiVisionMaskPack empty = shortp;
  empty.subject_matte.clear();
  EXPECT_EQ(build_subject_matte(200, 100, s, &empty), ellipse);
}

TEST(SceneRescue, EdgeShiftGrowsOrShrinksBySquareFilters) {
  // A matte at the image size: a 20 × 20 square inside a 40 × 40 image.
  const AiVisionMaskPack pack = square_matte(40, 40, 10, 30, 10, 30);
  AiSceneSettings s;
  auto inside = [](const std::vector<float>& m, int lo, int hi) {
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const bool in = x >= lo && x < hi && y >= lo && y < hi;
        if (std::fabs(m[static_cast<std::size_t>(y) * 40 + x] - (in ? 1.0f : 0.0f)) > 1e-3f) {
          return false;
        }
      }
    }
    return true;
  };
  EXPECT_TRUE(inside(build_subject_matte(40, 40, s, &pack), 10, 30));
  s.bg_edge_shift = -3.0f;
  EXPECT_TRUE(inside(build_subject_matte(40, 40, s, &pack), 13, 27));
  s.bg_edge_shift = 7.5f;  // acts as 8
  EXPECT_TRUE(inside(build_subject_matte(40, 40, s, &pack), 2, 38));
  s.bg_edge_shift = 10.0f;
  EXPECT_TRUE(inside(build_subject_matte(40, 40, s, &pack), 2, 38));
  // The feather is applied only when a preset is chosen.
  s.bg_edge_shift = 0.0f;
  s.bg_replace_feather = 100.0f;
  EXPECT_TRUE(inside(build_subject_matte(40, 40, s, &pack), 10, 30));
  s.bg_replace_preset = BgReplacePreset::PureBlack;
  const auto soft = build_subject_matte(40, 40, s, &pack);
  EXPECT_GT(soft[20 * 40 + 8], 0.0f);
  EXPECT_LT(soft[20 * 40 + 11], 1.0f);
}

TEST(SceneRescue, RelightCapsWhiteAndLeavesTheBackground) {
  const ImageRgba8 white = flat_image(120, 100, 255, 255, 255);
  AiSceneSettings s;
  s.enabled = true;
  s.relight_strength = 100.0f;
  const auto out = scene_rescue_pass(white, s, nullptr).value();
  const std::uint8_t* centre = out.data().data() + (52 * 120 + 60) * 4;
  EXPECT_EQ(centre[0], 253);
  EXPECT_EQ(centre[1], 253);
  EXPECT_EQ(centre[2], 253);
  EXPECT_EQ(out.data()[0], 255);  // the corner is outside the ellipse
  // Warmth 50: the gains 1.14, 1.03 and 0.87 make a lit mid-grey subject warmer.
  s.relight_warmth = 50.0f;
  const auto grey = scene_rescue_pass(flat_image(120, 100, 100, 100, 100), s, nullptr).value();
  const std::uint8_t* g = grey.data().data() + (52 * 120 + 60) * 4;
  EXPECT_GT(g[0], g[1]);
  EXPECT_GT(g[1], g[2]);
}

TEST(SceneRescue, ShortMattePlaneMakesEverythingBackground) {
  const ImageRgba8 img = flat_image(60, 40, 60, 70, 80);
  AiVisionMaskPack pack = square_matte(30, 20, 10, 20, 5, 15);
  pack.subject_matte.resize(30);
  AiSceneSettings s;
  s.enabled = true;
  s.bg_exposure = 1.0f;
  const auto out = scene_rescue_pass(img, s, &pack).value();
  for (std::size_t i = 0; i < out.data().size(); i += 4) {
    ASSERT_EQ(out.data()[i], 120);
    ASSERT_EQ(out.data()[i + 1], 140);
    ASSERT_EQ(out.data()[i + 2], 160);
  }
}

TEST(SceneRescue, EveryStageTogetherIsThreadIndependent) {
  const ImageRgba8 img = noisy_skin_image(160, 120);
  const AiVisionMaskPack pack = provider_onnx_local::SyntheticAnalysis(160, 120)
                                    .ellipse_matte(80, 60, 0.5f, 0.5f, 0.25f, 0.4f)
                                    .gradient_depth(40, 30)
                                    .pack();
  AiSceneSettings s;
  s.enabled = true;
  s.magic_erase_strokes = {stroke({{0.1f, 0.1f}, {0.2f, 0.3f}}, 0.04f)};
  s.night_rescue_strength = 40.0f;
  s.deblur_strength = 30.0f;
  s.bokeh_strength = 80.0f;
  s.bg_saturation = -30.0f;
  s.bg_edge_shift = -2.0f;
  s.relight_strength = 60.0f;
  support::set_parallel_enabled(false);
  const auto serial = scene_rescue_pass(img, s, &pack).value();
  support::set_parallel_enabled(true);
  const auto out = scene_rescue_pass(img, s, &pack).value();
  EXPECT_EQ(out, serial);
  for (std::size_t i = 3; i < out.data().size(); i += 4) ASSERT_EQ(out.data()[i], 255);
  EXPECT_GT(changed_pixels(out, img), 1000u);
}

TEST(SceneRescue, VectorPathsGiveThePlainPathsBytes) {
  tool_common::VectorPathGuard paths;
  // An odd width leaves a last pixel to the deblur's plain loop, a width over 256 makes the
  // lens blur walk more than one block of columns, and a strong lens blur on a small image puts
  // bokeh samples on the last column and row.
  const ImageRgba8 img = noisy_skin_image(301, 97, 11);
  const AiVisionMaskPack pack = provider_onnx_local::SyntheticAnalysis(301, 97)
                                    .ellipse_matte(64, 40, 0.45f, 0.5f, 0.2f, 0.35f)
                                    .gradient_depth(33, 21)
                                    .pack();
  AiSceneSettings s;
  s.enabled = true;
  s.deblur_strength = 90.0f;
  s.bokeh_strength = 100.0f;
  s.bokeh_specular = 100.0f;
  s.focus_depth_offset = -30.0f;
  for (const AiVisionMaskPack* p : {&pack, static_cast<const AiVisionMaskPack*>(nullptr)}) {
    paths.force(VectorPath::Plain);
    const auto plain = scene_rescue_pass(img, s, p).value();
    for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
      paths.force(path);
      const auto vector = scene_rescue_pass(img, s, p).value();
      EXPECT_EQ(vector, plain);
      EXPECT_GT(changed_pixels(vector, img), 10000u);
    }
  }
}

// The relight written plainly, per pixel with branches and the library's powers, on the matte and
// depth planes the pass uses.
void plain_relight(std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h,
                   const AiSceneSettings& s, const std::vector<float>& matte,
                   const std::vector<float>* depth) {
  const float a = std::min(s.relight_strength / 100.0f, 1.0f);
  const float theta = s.relight_angle_deg * 0.017453292519943295f;
  const float lx0 = 0.72f * std::cos(theta);
  const float ly0 = 0.42f * std::sin(theta) - 0.3f;
  const float ln = std::sqrt(lx0 * lx0 + ly0 * ly0 + 0.4624f);
  const float L[3] = {lx0 / ln, ly0 / ln, 0.68f / ln};
  const float warm = std::clamp(s.relight_warmth / 50.0f, -1.0f, 1.0f);
  const float gains[3] = {1.0f + 0.14f * warm, 1.0f + 0.03f * warm, 1.0f - 0.13f * warm};
  const int q =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 220.0f), 2, 8);
  const float W2 = w < 3 ? 2.0f : static_cast<float>(w);
  const float H2 = h < 3 ? 2.0f : static_cast<float>(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      const float m = matte[i];
      if (!(m > 0.02f)) continue;
      float n[3];
      if (depth != nullptr) {
        auto d = [&](std::int64_t xx, std::int64_t yy) {
          xx = std::clamp<std::int64_t>(xx, 0, std::int64_t{w} - 1);
          yy = std::clamp<std::int64_t>(yy, 0, std::int64_t{h} - 1);
          return (*depth)[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)];
        };
        const float dx = 14.0f * (d(std::int64_t{x} + q, y) - d(std::int64_t{x} - q, y));
        const float dy = 14.0f * (d(x, std::int64_t{y} + q) - d(x, std::int64_t{y} - q));
        const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
        n[0] = -dx / len;
        n[1] = -dy / len;
        n[2] = 1.0f / len;
      } else {
        const float ox = 2.0f * (static_cast<float>(x) / W2 - 0.5f);
        const float oy = 2.0f * (static_cast<float>(y) / H2 - 0.45f);
        const float A = ox * ox + oy * oy;
        const float z = std::clamp(1.0f - 0.45f * A, 0.25f, 1.0f);
        const float len = std::sqrt(z * z + A);
        n[0] = ox / len;
        n[1] = oy / len;
        n[2] = z / len;
      }
      const float v = std::pow(
          std::clamp((n[0] * L[0] + n[1] * L[1] + n[2] * L[2] + 0.35f) / 1.35f, 0.0f, 1.0f), 1.15f);
      std::uint8_t* p = px.data() + i * 4;
      const float vals[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
      const float Y = 0.299f * vals[0] + 0.587f * vals[1] + 0.114f * vals[2];
      const float F = std::pow(std::clamp(1.0f - Y, 0.0f, 1.0f), 1.35f) *
                      (1.0f - tool_common::smooth_unit((Y - 0.72f) / 0.24f)) * v * m * a * 0.68f;
      const float S =
          (1.0f - v) * a * m * 0.07f * (1.0f - tool_common::smooth_unit((Y - 0.78f) / 0.18f));
      for (int c = 0; c < 3; ++c) {
        float xv = vals[c] * (1.0f + gains[c] * F - S) + 0.045f * gains[c] * F;
        if (xv <= 0.84f) {
          xv = std::max(xv, 0.0f);
        } else {
          const float e = xv - 0.84f;
          xv = std::min(std::max(0.84f + 0.16f * e / (e + 0.24f), vals[c]), 0.992f);
        }
        p[c] = tool_common::round_byte(xv * 255.0f);
      }
      p[3] = 255;
    }
  }
}

TEST(SceneRescue, RelightRunsMatchThePlainFormulaWithinOneLevel) {
  tool_common::VectorPathGuard paths;
  // Widths around the vector widths and an image whose matte reaches both sides; with the
  // analysis' depth and without (the ellipse's normals); light from several sides, warm and
  // cool. The vector runs use powers of their own, so a byte may differ by one level.
  struct Case {
    std::uint32_t w, h;
    float angle, warmth, strength;
  };
  const Case cases[] = {{1, 9, 0.0f, 0.0f, 100.0f},
                        {17, 23, 90.0f, 50.0f, 60.0f},
                        {63, 40, 200.0f, -50.0f, 100.0f},
                        {301, 97, 315.0f, 20.0f, 80.0f},
                        {128, 128, 45.0f, -10.0f, 30.0f}};
  for (const Case& c : cases) {
    const ImageRgba8 img = noisy_skin_image(c.w, c.h, c.w * 7 + c.h);
    const AiVisionMaskPack pack = provider_onnx_local::SyntheticAnalysis(c.w, c.h)
                                      .ellipse_matte(40, 30, 0.5f, 0.5f, 0.45f, 0.4f)
                                      .gradient_depth(23, 17)
                                      .pack();
    AiSceneSettings s;
    s.enabled = true;
    s.relight_strength = c.strength;
    s.relight_angle_deg = c.angle;
    s.relight_warmth = c.warmth;
    for (const AiVisionMaskPack* p : {&pack, static_cast<const AiVisionMaskPack*>(nullptr)}) {
      const std::vector<float> matte = build_subject_matte(c.w, c.h, s.sanitized(), p);
      std::vector<float> depth;
      if (p != nullptr) {
        const std::optional<analysis::MapGrid> depth_map = p->depth_map_grid();
        ASSERT_TRUE(depth_map.has_value());
        const float fw = static_cast<float>(std::max<std::uint32_t>(c.w - 1, 1));
        const float fh = static_cast<float>(std::max<std::uint32_t>(c.h - 1, 1));
        for (std::uint32_t y = 0; y < c.h; ++y) {
          for (std::uint32_t x = 0; x < c.w; ++x) {
            depth.push_back(sample_plane_bilinear(depth_map->view(), static_cast<float>(x) / fw,
                                                  static_cast<float>(y) / fh));
          }
        }
      }
      std::vector<std::uint8_t> want = img.data();
      plain_relight(want, c.w, c.h, s.sanitized(), matte, p != nullptr ? &depth : nullptr);
      paths.force(VectorPath::Plain);
      support::set_parallel_enabled(false);
      const ImageRgba8 plain = scene_rescue_pass(img, s, p).value();
      support::set_parallel_enabled(true);
      // A one-level step needs a power one unit off right at a byte's edge: rare, so a formula
      // off by a little everywhere shows as many steps.
      std::size_t steps = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_LE(std::abs(int(plain.data()[i]) - int(want[i])), 1) << c.w << " x " << c.h;
        steps += plain.data()[i] != want[i] ? 1 : 0;
      }
      EXPECT_LE(steps * 1000, want.size()) << c.w << " x " << c.h;
      if (c.w > 1) {  // a single column lies outside the matte
        EXPECT_GT(changed_pixels(plain, img), 0u);
      }
      for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
        paths.force(path);
        EXPECT_EQ(scene_rescue_pass(img, s, p).value(), plain) << c.w << " x " << c.h;
      }
      paths.force(VectorPath::Avx512);
    }
  }
}

}  // namespace
}  // namespace zavren::scene_rescue_ai
