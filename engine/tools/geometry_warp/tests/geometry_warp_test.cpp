/*
 * Checks the puppet warp, the bilinear sampler and the upright correction on pictures drawn in
 * memory. Gradients encode the position in the colour, so a sampled pixel tells where it came
 * from, while bars and bands give edges whose lean can be measured before and after a correction.
 * Several tests feed the same lean through guides and through the photo estimate to hold both to
 * one sign convention. One test switches the shared parallel setting off and must restore it for
 * those that follow.
 */
#include "zavren/geometry_warp/geometry_warp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "zavren/support/parallel.hpp"

namespace zavren::geometry_warp {
namespace {

using contracts::ImageRgba8;

ImageRgba8 make_image(std::uint32_t w, std::uint32_t h, auto&& colour) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 4> c = colour(x, y);
      std::copy(c.begin(), c.end(), px.begin() + (static_cast<std::size_t>(y) * w + x) * 4);
    }
  }
  // The buffer is sized to w × h × 4 above, so the result is unwrapped without a check.
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

// Both sides must be at least 2, as w - 1 and h - 1 are divisors. Red follows the column and green
// the row: column 30 of 101 has red 76.
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  return make_image(w, h, [&](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 255 / (w - 1)),
                                       static_cast<std::uint8_t>(y * 255 / (h - 1)), 90, alpha};
  });
}

// Dark bars on a light wall; each bar runs from (top_x, 0) to (bottom_x, h − 1) in pixels.
ImageRgba8 bars(std::uint32_t w, std::uint32_t h, std::vector<std::pair<float, float>> lines) {
  return make_image(w, h, [&](std::uint32_t x, std::uint32_t y) {
    const float t = static_cast<float>(y) / static_cast<float>(h - 1);
    // Soft edges, as a lens draws them.
    float light = 1.0f;
    for (const auto& [top, bottom] : lines) {
      const float d = std::fabs(static_cast<float>(x) - (top + (bottom - top) * t));
      // Fully dark up to 3 pixels from the centre line, fully light from 6 on; halfway, at 4.5
      // pixels, the value is 125.
      light = std::min(light, std::clamp((d - 3.0f) / 3.0f, 0.0f, 1.0f));
    }
    const auto v = static_cast<std::uint8_t>(30.0f + 190.0f * light);
    return std::array<std::uint8_t, 4>{v, v, v, 255};
  });
}

// The mean column of the bars' dark pixels of a row within [x0, x1); the fill colour of
// uncovered corners does not count.
float dark_centre(const ImageRgba8& img, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  float sum = 0.0f, n = 0.0f;
  for (std::uint32_t x = x0; x < x1; ++x) {
    const std::uint8_t v = img.data()[(static_cast<std::size_t>(y) * img.width() + x) * 4];
    // The bars go down to 30 and the fill colour is 8, so the lower bound tells them apart. The
    // upper bound keeps the pixels within about 4 of the centre line.
    if (v > 15 && v < 100) {
      sum += static_cast<float>(x);
      n += 1.0f;
    }
  }
  // No column is negative, so −1 marks a row without dark pixels.
  return n > 0.0f ? sum / n : -1.0f;
}

std::array<std::uint8_t, 4> pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.data().data() + (static_cast<std::size_t>(y) * img.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(PuppetWarp, WithoutAMovedPinThePictureIsCopiedAlphaIncluded) {
  const ImageRgba8 img = gradient(40, 30, 77);
  // The second warp moves its pin by 0.00005, under the distance that counts as a move. Alpha 77
  // proves the copy, since resampling would write 255.
  for (const PuppetWarp& warp :
       {PuppetWarp{}, PuppetWarp{{{{0.5f, 0.5f}, {0.50005f, 0.5f}, 0.2f}}, 2.0f}}) {
    EXPECT_EQ(apply_puppet_warp(img, warp).value(), img);
  }
}

TEST(PuppetWarp, OneMovedPinShiftsThePictureAndUncoversTheFillColour) {
  // 101 columns make a span of 100, so a shift of 0.1 is ten whole columns and no blending blurs
  // the comparison.
  const ImageRgba8 img = gradient(101, 51);
  // Anchor minus target is (0.1, 0): result x samples source x + 10.
  const PuppetWarp warp{{{{0.6f, 0.5f}, {0.5f, 0.5f}, 0.2f}}, 2.0f};
  const ImageRgba8 out = apply_puppet_warp(img, warp).value();
  ASSERT_EQ(out.width(), 101u);
  EXPECT_EQ(pixel(out, 20, 10), pixel(img, 30, 10));
  // Column 90 reads column 100, the last one inside; column 95 would read 105 and gets the fill
  // colour.
  EXPECT_EQ(pixel(out, 90, 40), pixel(img, 100, 40));
  EXPECT_EQ(pixel(out, 95, 40), (std::array<std::uint8_t, 4>{8, 8, 8, 255}));
}

TEST(PuppetWarp, AFixedPinHoldsItsSurroundingsWhileTheMovedOnePulls) {
  const ImageRgba8 img = gradient(200, 200);
  // The first pin has equal anchor and target and only holds; the second pulls content about 12
  // columns to the right.
  const PuppetWarp warp{
      {{{0.5f, 0.25f}, {0.5f, 0.25f}, 0.22f}, {{0.5f, 0.72f}, {0.56f, 0.72f}, 0.24f}}, 2.2f};
  const ImageRgba8 out = apply_puppet_warp(img, warp).value();
  // Near the fixed pin the picture stays; at the moved target it shows the anchor's content.
  EXPECT_NEAR(pixel(out, 100, 50)[0], pixel(img, 100, 50)[0], 2);
  // Target 0.56 × 199 is about column 111 and anchor 0.5 × 199 about column 100. One column is
  // about 1.3 levels of red, so the tolerance is a little over two columns.
  EXPECT_NEAR(pixel(out, 111, 143)[0], pixel(img, 100, 143)[0], 3);
}

TEST(PuppetWarp, StiffnessAndRadiusAreUsedWithinTheirRanges) {
  const ImageRgba8 img = gradient(60, 40);
  // The second, fixed pin is needed: with a single pin the weights cancel out and neither
  // stiffness nor radius would change the picture.
  auto run = [&](float stiffness, float radius) {
    return apply_puppet_warp(img, PuppetWarp{{{{0.3f, 0.3f}, {0.4f, 0.35f}, radius},
                                              {{0.8f, 0.8f}, {0.8f, 0.8f}, 0.3f}},
                                             stiffness})
        .value();
  };
  // Values outside a range must give the very bytes of its nearest bound: 1.2 to 4 for stiffness,
  // 0.05 to 0.6 for radius.
  EXPECT_EQ(run(0.5f, 0.3f), run(1.2f, 0.3f));
  EXPECT_EQ(run(10.0f, 0.3f), run(4.0f, 0.3f));
  EXPECT_EQ(run(2.0f, 0.0f), run(2.0f, 0.05f));
  EXPECT_EQ(run(2.0f, 2.0f), run(2.0f, 0.6f));
}

// Every pin weighs in at every pixel: 100,000 pins once held the warp for six minutes. Beyond the
// cap the warp is refused at once; the cap itself still warps.
TEST(PuppetWarp, MorePinsThanItsCapAreRefusedAtOnce) {
  const ImageRgba8 img = gradient(8, 6);
  PuppetWarp warp;
  warp.pins.assign(100000, PuppetPin{{0.5f, 0.5f}, {0.6f, 0.5f}, 0.2f});
  const auto start = std::chrono::steady_clock::now();
  auto refused = apply_puppet_warp(img, warp);
  // Taken before the result is looked at, so that the time covers the refusal alone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Invalid parameter: Puppet warp takes at most 128 pins (100000 given)");
  // Cuts the list down to exactly the cap, which must still be accepted.
  warp.pins.resize(kMaxPuppetPins);
  EXPECT_TRUE(apply_puppet_warp(img, warp));
}

TEST(BilinearSampler, TheLastColumnIsInsideAndBeyondItIsTheFillColour) {
  const ImageRgba8 img = gradient(10, 10, 3);
  // Column 9 of 10 is the last valid position. The source alpha is 3, so 255 shows that alpha is
  // set and not sampled.
  EXPECT_EQ(sample_bilinear_rgb(img.data().data(), 10, 10, 9.0f, 9.0f),
            (std::array<std::uint8_t, 4>{255, 255, 90, 255}));
  EXPECT_EQ(sample_bilinear_rgb(img.data().data(), 10, 10, 9.01f, 2.0f),
            (std::array<std::uint8_t, 4>{8, 8, 8, 255}));
  EXPECT_EQ(sample_bilinear_rgb(img.data().data(), 10, 10, -0.01f, 2.0f),
            (std::array<std::uint8_t, 4>{8, 8, 8, 255}));
}

TEST(GuidedUpright, GuidedLinesWithoutGuidesResampleInPlaceAndMakeEveryPixelOpaque) {
  const ImageRgba8 img = gradient(33, 21, 10);
  // Automatic cropping is on, yet a correction of nothing must leave the scale at 1.
  const UprightSettings settings{UprightMode::GuidedLines, {}, true};
  const UprightCorrection c = estimate_upright(img, settings);
  EXPECT_EQ(c.rotation_deg, 0.0f);
  EXPECT_EQ(c.scale, 1.0f);
  const ImageRgba8 out = apply_guided_upright(img, settings).value();
  for (std::size_t i = 0; i < img.data().size(); ++i) {
    // Colours must come back exactly; each fourth byte, the alpha, changes from 10 to 255.
    EXPECT_EQ(out.data()[i], i % 4 == 3 ? 255 : img.data()[i]) << i;
  }
}

// A bar whose top leans to the right, in a 300 × 240 photo.
constexpr float kLeanTop = 170.0f;
// The bar crosses column 150 halfway down, so both halves read by the photo estimate hold part of
// its edge. Its lean is 40 pixels over 239 rows, about 9.5 degrees.
constexpr float kLeanBottom = 130.0f;

// Gives the same line in either drawing direction, with pixel columns divided by 299 to run from 0
// to 1.
GuideLine guide_along_lean(bool top_to_bottom) {
  const Point top{kLeanTop / 299.0f, 0.0f};
  const Point bottom{kLeanBottom / 299.0f, 1.0f};
  return top_to_bottom ? GuideLine{top, bottom, true} : GuideLine{bottom, top, true};
}

TEST(GuidedUpright, AGuideAndTheEstimateTurnALeaningEdgeTheSameWay) {
  const ImageRgba8 img = bars(300, 240, {{kLeanTop, kLeanBottom}});
  // Top minus bottom, positive when the top leans right: about 166.7 − 133.2, or 33.5 pixels.
  const float lean_before = dark_centre(img, 20, 0, 300) - dark_centre(img, 220, 0, 300);
  ASSERT_GT(lean_before, 25.0f);
  const UprightCorrection level = estimate_upright(img, {UprightMode::Level, {}, false});
  const UprightCorrection guided =
      estimate_upright(img, {UprightMode::GuidedLines, {guide_along_lean(true)}, false});
  // The top leans clockwise: both turn the photo counter-clockwise.
  EXPECT_LT(level.rotation_deg, -1.0f);
  EXPECT_LT(guided.rotation_deg, -1.0f);
  for (const UprightSettings& settings :
       {UprightSettings{UprightMode::Level, {}, false},
        UprightSettings{UprightMode::GuidedLines, {guide_along_lean(true)}, false},
        UprightSettings{UprightMode::GuidedLines, {guide_along_lean(false)}, false}}) {
    const ImageRgba8 out = apply_guided_upright(img, settings).value();
    // Measured over 120 rows and not 200, but the limit still bites: an uncorrected bar would show
    // 20 pixels here, against about 8.4 allowed.
    const float lean_after = dark_centre(out, 60, 0, 300) - dark_centre(out, 180, 0, 300);
    EXPECT_LT(std::fabs(lean_after), std::fabs(lean_before) / 4.0f)
        << static_cast<int>(settings.mode);
  }
}

TEST(GuidedUpright, GuidesAreMeasuredInPixelsOnAWidePhoto) {
  // A wall leaning 6° (in pixels) on a 900 × 700 photo, and a horizon rising by 6°.
  const ImageRgba8 img = gradient(900, 700);
  const float lean = std::tan(6.0f * 3.14159265f / 180.0f);
  // The ends lie 600 rows and about 63 columns apart. Without the aspect the same guide would read
  // as about 4.7 degrees, far outside the tolerance.
  const GuideLine wall{{(300.0f + 300.0f * lean) / 899.0f, 50.0f / 699.0f},
                       {(300.0f - 300.0f * lean) / 899.0f, 650.0f / 699.0f},
                       true};
  const GuideLine horizon{
      {0.0f, (350.0f + 450.0f * lean) / 699.0f}, {1.0f, (350.0f - 450.0f * lean) / 699.0f}, false};
  // The signs differ on purpose: a top leaning right is turned back counter-clockwise, a horizon
  // rising to the right clockwise.
  EXPECT_NEAR(estimate_upright(img, {UprightMode::GuidedLines, {wall}, true}).rotation_deg, -6.0f,
              0.05f);
  EXPECT_NEAR(estimate_upright(img, {UprightMode::GuidedLines, {horizon}, true}).rotation_deg, 6.0f,
              0.05f);
}

TEST(GuidedUpright, TheDrawingDirectionOfAGuideDoesNotMatter) {
  const ImageRgba8 img = gradient(50, 40);
  const UprightCorrection down =
      estimate_upright(img, {UprightMode::GuidedLines, {guide_along_lean(true)}, true});
  const UprightCorrection up =
      estimate_upright(img, {UprightMode::GuidedLines, {guide_along_lean(false)}, true});
  EXPECT_FLOAT_EQ(down.rotation_deg, up.rotation_deg);
  // Covers horizontal_slope, which flips on the sign of dx, while the lean above covers the flip
  // on dy in vertical_tilt.
  const GuideLine rising{{0.1f, 0.6f}, {0.9f, 0.4f}, false};
  const GuideLine rising_back{{0.9f, 0.4f}, {0.1f, 0.6f}, false};
  EXPECT_FLOAT_EQ(
      estimate_upright(img, {UprightMode::GuidedLines, {rising}, true}).rotation_deg,
      estimate_upright(img, {UprightMode::GuidedLines, {rising_back}, true}).rotation_deg);
}

TEST(GuidedUpright, AHorizontalGuideLevelsAHorizonRisingToTheRight) {
  // A dark band whose upper edge rises from row 150 at the left to row 110 at the right.
  const ImageRgba8 img = make_image(300, 240, [](std::uint32_t x, std::uint32_t y) {
    const float edge = 150.0f - 40.0f * static_cast<float>(x) / 299.0f;
    return static_cast<float>(y) > edge ? std::array<std::uint8_t, 4>{40, 60, 40, 255}
                                        : std::array<std::uint8_t, 4>{200, 210, 240, 255};
  });
  // Follows the edge drawn above: 40 rows over 299 columns, about 7.6 degrees.
  const GuideLine horizon{{0.0f, 150.0f / 239.0f}, {1.0f, 110.0f / 239.0f}, false};
  const UprightSettings settings{UprightMode::GuidedLines, {horizon}, false};
  EXPECT_GT(estimate_upright(img, settings).rotation_deg, 5.0f);  // clockwise
  const ImageRgba8 out = apply_guided_upright(img, settings).value();
  auto edge_row = [&](std::uint32_t x) {
    for (std::uint32_t y = 0; y < 240; ++y) {
      // Finds the first ground pixel from the top. Sky fails on blue, and the fill colour, dark in
      // blue too, fails on red.
      if (pixel(out, x, y)[2] < 100 && pixel(out, x, y)[0] > 20) return static_cast<int>(y);
    }
    return -1;
  };
  // Before the correction the edge differs by about 16 rows between these columns.
  EXPECT_LE(std::abs(edge_row(90) - edge_row(210)), 3);
}

TEST(GuidedUpright, GuidesAndTheEstimateAgreeOnTheVerticalPerspective) {
  // Two walls converging towards the top, as seen when the camera tilts up.
  const ImageRgba8 img = bars(400, 300, {{120.0f, 80.0f}, {280.0f, 320.0f}});
  const UprightCorrection estimated = estimate_upright(img, {UprightMode::Vertical, {}, false});
  const GuideLine left{{120.0f / 399.0f, 0.0f}, {80.0f / 399.0f, 1.0f}, true};
  const GuideLine right{{280.0f / 399.0f, 0.0f}, {320.0f / 399.0f, 1.0f}, true};
  const UprightCorrection guided =
      estimate_upright(img, {UprightMode::GuidedLines, {left, right}, false});
  EXPECT_LT(estimated.vertical, -0.05f);
  EXPECT_LT(guided.vertical, -0.05f);
  // Opposite tilts of the same size average to zero, leaving pure perspective.
  EXPECT_NEAR(guided.rotation_deg, 0.0f, 0.01f);
  for (const UprightCorrection& c : {estimated, guided}) {
    // Calls the resampling directly, so the estimated and the guided numbers go through the same
    // path, without any enlarging.
    const ImageRgba8 out = resample_upright(img, c).value();
    // Compares the gap between the walls near the top and near the bottom. It starts at about 171
    // against 230 pixels, and the difference must fall below 0.6 of that.
    const float top = dark_centre(out, 40, 200, 400) - dark_centre(out, 40, 0, 200);
    const float bottom = dark_centre(out, 260, 200, 400) - dark_centre(out, 260, 0, 200);
    const float before_top = dark_centre(img, 40, 200, 400) - dark_centre(img, 40, 0, 200);
    const float before_bottom = dark_centre(img, 260, 200, 400) - dark_centre(img, 260, 0, 200);
    EXPECT_LT(std::fabs(top - bottom), std::fabs(before_top - before_bottom) * 0.6f);
  }
}

TEST(GuidedUpright, OnlyTheFirstTwoVerticalAndTheFirstHorizontalGuideCount) {
  const ImageRgba8 img = gradient(50, 40);
  const GuideLine v0{{0.3f, 0.0f}, {0.25f, 1.0f}, true};
  const GuideLine v1{{0.7f, 0.0f}, {0.72f, 1.0f}, true};
  // Tilts by about 27 degrees, so counting it by mistake would change the rotation and the
  // perspective visibly.
  const GuideLine v2{{0.5f, 0.0f}, {0.9f, 1.0f}, true};
  const GuideLine h0{{0.0f, 0.5f}, {1.0f, 0.45f}, false};
  const GuideLine h1{{0.0f, 0.5f}, {1.0f, 0.9f}, false};
  const auto c2 = estimate_upright(img, {UprightMode::GuidedLines, {v0, v1, h0}, true});
  // Mixes the kinds and puts the extra guides last: the order counts within a kind, not between
  // vertical and horizontal.
  const auto c3 = estimate_upright(img, {UprightMode::GuidedLines, {v0, h0, v1, v2, h1}, true});
  EXPECT_EQ(c2.rotation_deg, c3.rotation_deg);
  EXPECT_EQ(c2.vertical, c3.vertical);
  EXPECT_EQ(c2.horizontal, c3.horizontal);
  // Shows that the horizontal guide was used at all; next to vertical guides its slope goes into
  // this number.
  EXPECT_NE(c2.horizontal, 0.0f);
  EXPECT_LE(c2.scale, 1.45f);
}

TEST(GuidedUpright, AFlatGuideMarkedVerticalTurnsByTheLargestAngle) {
  const ImageRgba8 img = gradient(50, 40);
  // With no height the tilt comes out near 90 degrees and is clamped. Its sign follows the drawing
  // direction here, hence the absolute value below.
  const GuideLine flat{{0.2f, 0.5f}, {0.8f, 0.5f}, true};
  EXPECT_FLOAT_EQ(
      std::fabs(estimate_upright(img, {UprightMode::GuidedLines, {flat}, true}).rotation_deg),
      18.0f);
}

TEST(GeometryWarp, TheBytesDoNotDependOnTheThreadCount) {
  const ImageRgba8 img = bars(257, 129, {{100.0f, 80.0f}});
  const PuppetWarp warp{
      {{{0.5f, 0.25f}, {0.5f, 0.25f}, 0.22f}, {{0.5f, 0.72f}, {0.56f, 0.72f}, 0.24f}}, 2.2f};
  const ImageRgba8 warped = apply_puppet_warp(img, warp).value();
  const ImageRgba8 upright = apply_guided_upright(img, {}).value();
  // The switch is shared by the whole process, so it has to be turned back on before the checks
  // and the tests that follow.
  support::set_parallel_enabled(false);
  const ImageRgba8 warped_one = apply_puppet_warp(img, warp).value();
  const ImageRgba8 upright_one = apply_guided_upright(img, {}).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(warped, warped_one);
  EXPECT_EQ(upright, upright_one);
}

TEST(GeometryWarp, TinyPhotosKeepTheirSize) {
  // Sides of 1 exercise the span guards, and sides below 5 are too small for the edge search, so
  // the upright correction has nothing to do.
  for (const auto& [w, h] : {std::pair{1u, 7u}, std::pair{4u, 4u}, std::pair{7u, 1u}}) {
    const ImageRgba8 img = make_image(w, h, [](std::uint32_t, std::uint32_t) {
      return std::array<std::uint8_t, 4>{50, 60, 70, 255};
    });
    const ImageRgba8 up = apply_guided_upright(img, {}).value();
    EXPECT_EQ(up, img);
    // Only the size is compared, because this pin moves the picture to the right and uncovers the
    // fill colour in the first column.
    const ImageRgba8 warped =
        apply_puppet_warp(img, {{{{0.0f, 0.0f}, {0.1f, 0.0f}, 0.3f}}, 2.0f}).value();
    EXPECT_EQ(warped.width(), w);
    EXPECT_EQ(warped.height(), h);
  }
}

}  // namespace
}  // namespace zavren::geometry_warp
