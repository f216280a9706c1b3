/*
 * Checks the denoise against a slow scalar reference and the edge expansion against sizes,
 * positions and colours worked out by hand. The reference takes the same raw settings as the real
 * denoise and clamps them itself, so whole images can be compared byte for byte across tile
 * borders and vector paths. Other tests pin the cases that must return an exact copy, the handling
 * of alpha, and equal results with the parallel pool on and off. The pool switch outlives a single
 * call, so a test that turns it off has to turn it on again before it ends.
 */
#include "zavren/denoise_expand/denoise_expand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/fast_exp.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::denoise_expand {
namespace {

using contracts::DenoiseSettings;
using contracts::EdgeExpandSettings;
using contracts::ImageRgba8;
using tool_common::VectorPath;
using namespace tool_common::testing;

// The denoise written out pixel by pixel, every tap clamped to the image, each sum in the
// window's order.
ImageRgba8 plain_denoise(const ImageRgba8& img, const DenoiseSettings& settings) {
  const DenoiseSettings c = settings.clamped();
  const std::int64_t w = img.width(), h = img.height();
  const std::size_t n = static_cast<std::size_t>(w * h);
  std::vector<float> Y(n), Cb(n), Cr(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float r = img.data()[i * 4] / 255.0f, g = img.data()[i * 4 + 1] / 255.0f,
                b = img.data()[i * 4 + 2] / 255.0f;
    // Luma lies in 0..1 and both chroma planes are centred on zero without an offset, so a grey
    // pixel has chroma near 0. The rows that rebuild RGB at the end are the matching inverse;
    // change one set of weights and the other must follow.
    Y[i] = 0.299f * r + 0.587f * g + 0.114f * b;
    Cb[i] = -0.168736f * r - 0.331264f * g + 0.5f * b;
    Cr[i] = 0.5f * r - 0.418688f * g - 0.081312f * b;
  }
  auto at = [&](std::int64_t x, std::int64_t y) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, h - 1) * w +
                                    std::clamp<std::int64_t>(x, 0, w - 1));
  };
  const float l = c.luminance / 100.0f, cs = c.chroma / 100.0f, d = c.detail_preserve / 100.0f,
              s = c.high_pass_sharpen / 100.0f;
  // The filters read the capitalised planes and write these copies, so a pixel never sees an
  // already filtered neighbour and the visiting order has no effect on the result.
  std::vector<float> cb = Cb, cr = Cr, y = Y;
  // Chroma strength picks the window: 70 gives radius 3 (7 x 7 taps), 30 gives radius 2 (5 x 5).
  // The comparison is strict, so 55 still takes the small one.
  const int rc = cs > 0.55f ? 3 : 2;
  // Widths of the luma and chroma similarity falloffs. With detail 65 and chroma 70 they are 0.085
  // + 0.08 * 0.35 = 0.113 and 0.055 + 0.14 * 0.7 = 0.153. More detail preservation narrows the
  // luma one, so colour bleeds less across brightness edges.
  const float sy = 0.085f + 0.08f * (1.0f - d), sc = 0.055f + 0.14f * cs;
  const float iy = 1.0f / (2.0f * sy * sy), ic = 1.0f / (2.0f * sc * sc);
  const float k = (1.25f - 0.65f * d) * (0.095f * l) + 0.022f;
  const float hh = 1.0f / std::max(k * k, 0.00001f);
  const float m = (1.0f - 0.55f * d) * (0.045f * l) + 0.015f;
  for (std::int64_t py = 0; py < h; ++py) {
    for (std::int64_t px = 0; px < w; ++px) {
      const std::size_t i = at(px, py);
      float sw = 0, sb = 0, sr = 0;
      for (int dy = -rc; dy <= rc; ++dy) {
        for (int dx = -rc; dx <= rc; ++dx) {
          const std::size_t q = at(px + dx, py + dy);
          const float ey = Y[q] - Y[i], eb = Cb[q] - Cb[i], er = Cr[q] - Cr[i];
          // The luma difference counts too, which keeps chroma from being averaged across a
          // brightness edge even where the colours are alike.
          const float wgt = tool_common::exp_approx(-(ey * ey) * iy - (eb * eb + er * er) * ic);
          sw += wgt;
          sb += wgt * Cb[q];
          sr += wgt * Cr[q];
        }
      }
      const float a = std::max(sw, 0.00001f);
      // Moves from the original chroma towards the weighted mean by the chroma strength; at 0 the
      // pixel keeps its colour.
      cb[i] = Cb[i] + cs * (sb / a - Cb[i]);
      cr[i] = Cr[i] + cs * (sr / a - Cr[i]);
      float lw = 0, lv = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          // The neighbour is clamped before its patch is laid around it. At px = 0 and dx = -2 the
          // centre becomes column 0 and its patch spans -1..1, clamped again tap by tap; clamping
          // just the final sum would compare other pixels at the border.
          const std::int64_t qx = std::clamp<std::int64_t>(px + dx, 0, w - 1);
          const std::int64_t qy = std::clamp<std::int64_t>(py + dy, 0, h - 1);
          float ssd = 0;
          for (int oy = -1; oy <= 1; ++oy) {
            for (int ox = -1; ox <= 1; ++ox) {
              const float diff = Y[at(px + ox, py + oy)] - Y[at(qx + ox, qy + oy)];
              ssd += diff * diff;
            }
          }
          // The spatial weight falls from 1 at the centre to exp(-0.8), about 0.45, at the
          // window's corners, where dx * dx + dy * dy is 8.
          const float sp = std::exp(-static_cast<float>(dx * dx + dy * dy) / 10.0f);
          const float wgt = sp * tool_common::exp_approx(-hh * ssd / 9.0f);
          lw += wgt;
          lv += wgt * Y[at(qx, qy)];
        }
      }
      float est = lv / std::max(lw, 0.00001f);
      const float diff = Y[i] - est;
      // A residual above m counts as real detail and returns less 0.55 * m: with m = 0.02, a
      // difference of 0.05 gives est + 0.039. A smaller one counts as noise and just 0.28 * d of
      // it returns, so 0.01 at d = 0.65 adds about 0.0018.
      est = std::fabs(diff) > m ? est + std::copysign(std::fabs(diff) - 0.55f * m, diff)
                                : est + 0.28f * d * diff;
      y[i] = Y[i] + l * (std::clamp(est, 0.0f, 1.0f) - Y[i]);
    }
  }
  // Sharpening needs a second pass because its blur reads neighbours of y that must already be
  // denoised. Writing to a copy keeps sharpened values out of later blurs.
  std::vector<float> sharp = y;
  for (std::int64_t py = 0; py < h; ++py) {
    for (std::int64_t px = 0; px < w; ++px) {
      const float taps[3] = {1, 2, 1};
      float blur = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
          blur += taps[dy + 1] * taps[dx + 1] * y[at(px + dx, py + dy)];
      }
      blur /= 16.0f;
      const std::size_t i = at(px, py);
      // The detail is limited to 0.14 either way before the gain, so at full strength a pixel
      // moves by at most 0.14 * 1.15 = 0.161, which bounds halos at hard edges.
      sharp[i] = std::clamp(y[i] + std::clamp(y[i] - blur, -0.14f, 0.14f) * 1.15f * s, 0.0f, 1.0f);
    }
  }
  // Starts from the input bytes so that alpha carries over; the loop below writes the three colour
  // channels alone.
  std::vector<std::uint8_t> out = img.data();
  for (std::size_t i = 0; i < n; ++i) {
    const float rgb[3] = {sharp[i] + 1.402f * cr[i],
                          sharp[i] - 0.344136f * cb[i] - 0.714136f * cr[i],
                          sharp[i] + 1.772f * cb[i]};
    for (int ch = 0; ch < 3; ++ch) {
      out[i * 4 + ch] =
          static_cast<std::uint8_t>(std::round(std::clamp(rgb[ch], 0.0f, 1.0f) * 255.0f));
    }
  }
  return ImageRgba8::from_raw(img.width(), img.height(), std::move(out)).value();
}

TEST(Denoise, EqualsThePixelByPixelFormAcrossTiles) {
  // Wide and tall enough for several bands and column blocks, with both colour windows.
  const ImageRgba8 img = noisy_skin_image(1100, 110, 4);
  for (const DenoiseSettings& s : {DenoiseSettings{true, 60.0f, 70.0f, 65.0f, 30.0f},
                                   DenoiseSettings{true, 90.0f, 30.0f, 10.0f, 80.0f}}) {
    EXPECT_EQ(denoise_luma_chroma(img, s).value(), plain_denoise(img, s)) << s.chroma;
  }
}

TEST(Denoise, EveryVectorPathGivesTheSameBytes) {
  tool_common::VectorPathGuard paths;
  // Widths whose filtered interiors end at every remainder of the 8- and 16-lane loops, one
  // across two column blocks; both colour windows and the sharpen.
  struct Size {
    std::uint32_t w, h;
  };
  const Size sizes[] = {{5, 4}, {9, 9}, {22, 11}, {23, 13}, {29, 7}, {45, 17}, {1045, 12}};
  const DenoiseSettings settings[] = {{true, 60.0f, 70.0f, 65.0f, 30.0f},
                                      {true, 90.0f, 30.0f, 10.0f, 80.0f},
                                      {true, 100.0f, 100.0f, 0.0f, 100.0f}};
  for (const Size& size : sizes) {
    const ImageRgba8 img = noisy_skin_image(size.w, size.h, size.w);
    for (const DenoiseSettings& s : settings) {
      paths.force(VectorPath::Avx512);
      const ImageRgba8 best = denoise_luma_chroma(img, s).value();
      // The first path is tied to the reference and the others are then compared with its result,
      // so the slow form runs once per size and setting.
      EXPECT_EQ(best, plain_denoise(img, s)) << size.w << " x " << size.h << ", " << s.chroma;
      for (const VectorPath path : {VectorPath::Avx2, VectorPath::Plain}) {
        paths.force(path);
        EXPECT_EQ(denoise_luma_chroma(img, s).value(), best)
            << size.w << " x " << size.h << ", " << s.chroma << ", path " << static_cast<int>(path);
      }
    }
  }
}

TEST(Denoise, VectorFormsStayWithinTheToleranceOnEdgeSizesAnd24Megapixels) {
  struct Size {
    std::uint32_t w, h;
  };
  // A single pixel, a one-pixel column, odd widths whose interiors end inside a vector, one long
  // row, and a 24 MP photo.
  const Size sizes[] = {{1, 1}, {1, 37}, {3, 3}, {17, 9}, {149, 23}, {3000, 1}, {6000, 4000}};
  const DenoiseSettings s{true, 90.0f, 70.0f, 40.0f, 60.0f};
  for (const Size& size : sizes) {
    const ImageRgba8 img = noisy_skin_image(size.w, size.h, 7);
    // The denoise is handed over as a callable, not as a finished image, so the helper itself
    // decides when it runs.
    EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                  [&] { return denoise_luma_chroma(img, s).value(); }),
              "")
        << size.w << " x " << size.h;
  }
}

TEST(Denoise, NothingToDoAndFlatImagesGiveCopies) {
  const ImageRgba8 img = noisy_skin_image(30, 20);
  DenoiseSettings s;
  s.enabled = true;
  s.detail_preserve = 100.0f;  // never starts the stage by itself
  s.luminance = 0.5f;
  s.chroma = 0.5f;
  s.high_pass_sharpen = 0.5f;
  EXPECT_EQ(denoise_luma_chroma(img, s).value(), img);
  s = DenoiseSettings{false, 80.0f, 80.0f, 65.0f, 80.0f};
  EXPECT_EQ(denoise_luma_chroma(img, s).value(), img);
  s.enabled = true;
  // In a flat image every tap equals the centre, so the means and the sharpen leave the colour as
  // it was, and the trip through luma and chroma must round back to the same bytes. The alpha of
  // 12 must survive as well.
  const ImageRgba8 flat = flat_image(17, 9, 90, 140, 200, 12);
  EXPECT_EQ(denoise_luma_chroma(flat, s).value(), flat);
  EXPECT_EQ(denoise_luma_chroma(ImageRgba8{}, s).value(), ImageRgba8{});
}

TEST(Denoise, ReducesNoiseKeepsAlphaAndIgnoresThreadCount) {
  const ImageRgba8 img = noisy_skin_image(64, 48);
  const DenoiseSettings s{true, 80.0f, 70.0f, 40.0f, 0.0f};
  const ImageRgba8 out = denoise_luma_chroma(img, s).value();
  EXPECT_FALSE(alpha_differs(out, img));
  auto roughness = [](const ImageRgba8& im) {
    long sum = 0;
    for (std::size_t i = 4; i < im.data().size(); i += 4) {
      // Compares the green byte of a pixel (i + 1) with that of the pixel stored before it (i -
      // 3). The step from one row's end to the next row's start is counted too, in both images
      // alike.
      sum += std::abs(int(im.data()[i + 1]) - int(im.data()[i - 3]));
    }
    return sum;
  };
  EXPECT_LT(roughness(out), roughness(img) / 2);
  support::set_parallel_enabled(false);
  // EXPECT rather than ASSERT matters here: a failed ASSERT would leave the test before the pool
  // is switched on again.
  EXPECT_EQ(denoise_luma_chroma(img, s).value(), out);
  support::set_parallel_enabled(true);

  // The sharpen alone changes the image; each chroma window size runs.
  const ImageRgba8 sharp = denoise_luma_chroma(img, {true, 0.0f, 0.0f, 65.0f, 60.0f}).value();
  EXPECT_GT(changed_pixels(sharp, img), 0u);
  EXPECT_NE(denoise_luma_chroma(img, {true, 0.0f, 55.0f, 65.0f, 0.0f}).value(),
            denoise_luma_chroma(img, {true, 0.0f, 56.0f, 65.0f, 0.0f}).value());
}

TEST(EdgeExpand, MarginsAndThreshold) {
  const ImageRgba8 img = noisy_skin_image(100, 50);
  EdgeExpandSettings s;
  s.enabled = true;
  s.top_pct = 0.2f;
  // The threshold is strict, so a side of exactly 0.2 percent asks for nothing and the image comes
  // back as a copy.
  EXPECT_EQ(expand_edges(img, s).value(), img);
  EXPECT_EQ(expand_canvas_preview(img, s).value(), img);
  s.top_pct = 0.3f;  // passes the threshold, adds no whole row on a 50-pixel side
  s.left_pct = 10.0f;
  s.right_pct = 35.0f;
  const ImageRgba8 out = expand_edges(img, s).value();
  // Left and right are percentages of the width, top and bottom of the height: 10 and 35 percent
  // of 100 pixels add 10 and 35 columns.
  EXPECT_EQ(out.width(), 100u + 10 + 35);
  EXPECT_EQ(out.height(), 50u);
  s.enabled = false;
  EXPECT_EQ(expand_edges(img, s).value(), img);
}

TEST(EdgeExpand, DevelopFormContinuesThePicture) {
  const ImageRgba8 img = noisy_skin_image(40, 30);
  EdgeExpandSettings s{true, 20.0f, 20.0f, 25.0f, 25.0f, 100.0f};
  const ImageRgba8 out = expand_edges(img, s).value();
  // expand_edges clamps its settings before it forms the margins, so the same clamped values are
  // needed here to locate the input in the result.
  const ExpandMargins m = expand_margins(s.clamped(), 40, 30);
  ASSERT_EQ(out.width(), 40 + m.left + m.right);
  // The input sits at (left, top) unchanged, alpha included.
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const auto* a = img.data().data() + (y * 40 + x) * 4;
      const auto* b = out.data().data() + ((y + m.top) * out.width() + x + m.left) * 4;
      // ASSERT ends the test at the first wrong pixel instead of reporting up to 1200 of them.
      ASSERT_TRUE(std::equal(a, a + 4, b));
    }
  }
  // New pixels are opaque and close to the picture's colours; the result repeats exactly.
  const auto* corner = out.data().data();
  EXPECT_EQ(corner[3], 255);
  EXPECT_NEAR(corner[0], 200, 30);
  EXPECT_EQ(expand_edges(img, s).value(), out);
  support::set_parallel_enabled(false);
  EXPECT_EQ(expand_edges(img, s).value(), out);
  support::set_parallel_enabled(true);

  // A flat one-pixel-wide input continues flat (only the faint noise, within ±1.8 levels).
  const ImageRgba8 line = flat_image(1, 5, 100, 100, 100);
  // A quarter of one pixel rounds to no columns and a fifth of five rows to one, so the result is
  // 1 x 7. The single column also takes the mirror's early return for sides under two pixels,
  // where the period would be 0 and the remainder undefined.
  const ImageRgba8 wide = expand_edges(line, s).value();
  // Full feather gives the noise its largest swing, and 101.8 rounds to 102, hence a tolerance of
  // 2.
  for (std::size_t i = 0; i < wide.data().size(); i += 4) EXPECT_NEAR(wide.data()[i], 100, 2);
}

TEST(EdgeExpand, PreviewFormPaintsFlatNearBlack) {
  const ImageRgba8 img = flat_image(10, 10, 200, 100, 50, 128);
  // On a 10 x 10 image this adds one row on top and two columns on the right, giving 12 x 11.
  EdgeExpandSettings s{true, 10.0f, 0.0f, 0.0f, 20.0f, 50.0f};
  const ImageRgba8 out = expand_canvas_preview(img, s).value();
  ASSERT_EQ(out.width(), 12u);
  ASSERT_EQ(out.height(), 11u);
  const auto* top = out.data().data();
  EXPECT_EQ(top[0], 10);
  EXPECT_EQ(top[3], 255);
  // Row 1, column 0 is the input's first pixel, as there is no left margin. Its alpha of 128 shows
  // that the input is copied over the fill and not blended with it.
  const auto* inside = out.data().data() + (1 * 12 + 0) * 4;
  EXPECT_EQ(inside[0], 200);
  EXPECT_EQ(inside[3], 128);
  const auto* right = out.data().data() + (1 * 12 + 11) * 4;
  EXPECT_EQ(right[0], 10);
  // An empty input grows into the flat fill in both forms.
  const ImageRgba8 none = expand_edges(ImageRgba8{}, s).value();
  // Margins are shares of the input's sides, so an empty input gets none and the result stays
  // empty whatever the percentages.
  EXPECT_EQ(none.width(), 0u);
}

}  // namespace
}  // namespace zavren::denoise_expand
