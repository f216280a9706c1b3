/*
 * Tests the restoration of photographed prints, from finding the corners through straightening,
 * glare removal and shot merging to the full rescue pass. The pictures are computed pixel by
 * pixel, so expected sizes, colours and corners follow from arithmetic and no image files are
 * needed. The scene builder supplies both a photo and its true corners, which the detection and
 * end-to-end tests compare with what is found. The last test flips a process-wide threading switch
 * and has to set it back for whatever runs after it.
 */
#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

#include "zavren/contracts/luma.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_scanner_restore {
namespace {

using contracts::ImageRgba8;
using Rgba = std::array<std::uint8_t, 4>;

// Calls colour(x, y) once per pixel, row by row, and packs the results in the same row-major order
// that pixel() reads.
ImageRgba8 make_image(std::uint32_t w, std::uint32_t h, auto&& colour) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = colour(x, y);
      std::copy(c.begin(), c.end(), px.begin() + (static_cast<std::size_t>(y) * w + x) * 4);
    }
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

ImageRgba8 plain(std::uint32_t w, std::uint32_t h, Rgba c) {
  return make_image(w, h, [&](std::uint32_t, std::uint32_t) { return c; });
}

// Returns a copy of the four bytes, so it may be called on a temporary image. There is no bounds
// check: x and y must lie inside the picture.
Rgba pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.data().data() + (static_cast<std::size_t>(y) * img.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Brings the result to 0..1, so that the tests' brightness limits are fractions.
float luma(const Rgba& p) {
  return contracts::luma_rec601(p[0], p[1], p[2]) / 255.0f;
}

// A photographed print: a 540 × 360 print turned by 8° in a 900 × 700 photo, its picture a warm
// gradient with a white glare spot at its middle, on a table or page of the given colour.
struct PrintScene {
  ImageRgba8 photo;
  PrintQuad corners;  // the print's true corners, normalised
};

Rgba print_colour(float u, float v) {
  // Sky above, warm ground below, never brighter than a luma of about 0.6.
  const float r = 120.0f + 60.0f * v, g = 120.0f + 20.0f * u, b = 170.0f - 90.0f * v;
  // The glare: a white disc of 24 pixels' radius fading out over 5 pixels.
  const float du = (u - 0.5f) * 540.0f, dv = (v - 0.5f) * 360.0f;
  // Full glare up to a distance of 24, none from 29 on; at 26.5 the spot is 0.5, and a channel of
  // 150 is mixed to 150 + 102 · 0.5 = 201.
  const float spot = std::clamp((29.0f - std::sqrt(du * du + dv * dv)) / 5.0f, 0.0f, 1.0f);
  auto mix = [&](float c) { return static_cast<std::uint8_t>(c + (252.0f - c) * spot); };
  return {mix(r), mix(g), mix(b), 255};
}

// Builds the photo and its true corners from the same angle and centre, so the two agree by
// construction.
PrintScene print_scene(Rgba table) {
  constexpr float kW = 900, kH = 700, kPw = 540, kPh = 360;
  constexpr float kTurn = 8.0f * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(kTurn), s = std::sin(kTurn);
  const float cx = kW / 2, cy = kH / 2;
  PrintScene scene;
  // Top left, top right, bottom right, bottom left: the order in which the straightening pairs
  // corners with the unit square.
  const std::array<std::array<float, 2>, 4> local{
      {{-kPw / 2, -kPh / 2}, {kPw / 2, -kPh / 2}, {kPw / 2, kPh / 2}, {-kPw / 2, kPh / 2}}};
  for (std::size_t i = 0; i < 4; ++i) {
    // Rotates about the photo's centre, y pointing down. The first corner (-270, -180) lands near
    // (207.7, 134.2), which is (0.231, 0.192) as fractions.
    const float x = cx + local[i][0] * c - local[i][1] * s;
    const float y = cy + local[i][0] * s + local[i][1] * c;
    scene.corners[i] = {x / kW, y / kH};
  }
  scene.photo = make_image(900, 700, [&](std::uint32_t x, std::uint32_t y) {
    const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
    // The inverse rotation, from photo pixel back to print position; the shift by 0.5 moves the
    // origin from the print's centre to its top left corner.
    const float u = (dx * c + dy * s) / kPw + 0.5f;
    const float v = (-dx * s + dy * c) / kPh + 0.5f;
    if (u < 0 || u > 1 || v < 0 || v > 1) return table;
    return print_colour(u, v);
  });
  return scene;
}

// Compares corners index by index, so the right outline listed from another starting corner fails
// too. The tolerance is a fraction of the picture: 0.05 allows 45 pixels across and 35 down in the
// 900 × 700 scene.
void expect_corners_near(const PrintQuad& found, const PrintQuad& truth, float tolerance) {
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(found[i][0], truth[i][0], tolerance) << "corner " << i;
    EXPECT_NEAR(found[i][1], truth[i][1], tolerance) << "corner " << i;
  }
}

TEST(PrintQuad, APrintIsFoundOnADarkTableAndOnALightPage) {
  // One table is darker than the print and the other lighter, so the edge contrast has both signs.
  for (const Rgba table : {Rgba{58, 44, 34, 255}, Rgba{215, 212, 205, 255}}) {
    const PrintScene scene = print_scene(table);
    const QuadDetection found = detect_print_quad(scene.photo);
    EXPECT_GE(found.confidence, 0.45f) << int(table[0]);
    EXPECT_EQ(found.suggested_rotate_deg, 0);
    expect_corners_near(found.corners, scene.corners, 0.05f);
  }
}

TEST(PrintQuad, SmallPlainAndEmptyPicturesGiveTheirFixedAnswers) {
  // A width of 31 is expected to give the whole frame with no confidence, however tall the picture
  // is.
  const QuadDetection tiny = detect_print_quad(plain(31, 500, {0, 0, 0, 255}));
  EXPECT_EQ(tiny.corners, kWholeFrame);
  EXPECT_EQ(tiny.confidence, 0.0f);
  for (const Rgba c : {Rgba{255, 255, 255, 255}, Rgba{20, 20, 20, 255}}) {
    const QuadDetection none = detect_print_quad(plain(200, 150, c));
    // A picture without edges gets a different answer from a tiny one: a frame inset by 5 % with a
    // low, non-zero confidence.
    EXPECT_FLOAT_EQ(none.confidence, 0.25f);
    EXPECT_FLOAT_EQ(none.corners[0][0], 0.05f);
    EXPECT_FLOAT_EQ(none.corners[2][1], 0.95f);
  }
}

TEST(Rectify, AnInsetQuadKeepsItsPixelSizeAndTheSidesKeepTheirProportions) {
  const ImageRgba8 img = plain(3000, 2000, {100, 120, 140, 7});
  const PrintQuad inset{Point{0.05f, 0.05f}, Point{0.95f, 0.05f}, Point{0.95f, 0.95f},
                        Point{0.05f, 0.95f}};
  const ImageRgba8 out = rectify_print_quad(img, inset).value();
  // 0.9 of 3000 and 0.9 of 2000; both fit between the smallest and largest side, so no scaling
  // takes place.
  EXPECT_EQ(out.width(), 2700u);
  EXPECT_EQ(out.height(), 1800u);
  // The source alpha of 7 is not carried over; straightened pixels are opaque.
  EXPECT_EQ(pixel(out, 5, 5), (Rgba{100, 120, 140, 255}));
  // Larger than the largest side: both sides shrink by one factor (6000 × 4000 → 4096 × 2731).
  const ImageRgba8 big = rectify_print_quad(plain(6000, 4000, {1, 2, 3, 255}), kWholeFrame).value();
  EXPECT_EQ(big.width(), 4096u);
  // 4000 · 4096 / 6000 = 2730.67, rounded to the nearest pixel.
  EXPECT_EQ(big.height(), 2731u);
  // Smaller than the smallest side: both grow by one factor (20 × 10 → 64 × 32).
  const ImageRgba8 small = rectify_print_quad(plain(20, 10, {1, 2, 3, 255}), kWholeFrame).value();
  EXPECT_EQ(small.width(), 64u);
  EXPECT_EQ(small.height(), 32u);
}

TEST(Rectify, OnePixelWideOrHighSourcesAndNonNumbersAreRefused) {
  for (const auto& [w, h] : {std::pair{1u, 50u}, std::pair{50u, 1u}, std::pair{0u, 0u}}) {
    EXPECT_FALSE(rectify_print_quad(plain(w, h, {9, 9, 9, 255}), kWholeFrame)) << w << "x" << h;
  }
  PrintQuad bad = kWholeFrame;
  // One bad coordinate out of eight is enough. The 40 × 40 picture passes the size check, so the
  // refusal comes from the corner check.
  bad[2][0] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(rectify_print_quad(plain(40, 40, {9, 9, 9, 255}), bad));
}

TEST(Rectify, ASingularQuadResamplesTheWholePicture) {
  const ImageRgba8 img = make_image(64, 48, [](std::uint32_t x, std::uint32_t y) {
    return Rgba{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 0, 255};
  });
  // Four equal corners have zero edge lengths, hence the 32 × 32 output, and make the equations
  // singular, hence the identity mapping.
  const PrintQuad collapsed{Point{0.5f, 0.5f}, Point{0.5f, 0.5f}, Point{0.5f, 0.5f},
                            Point{0.5f, 0.5f}};
  const ImageRgba8 out = rectify_print_quad(img, collapsed).value();
  EXPECT_EQ(out.width(), 32u);
  EXPECT_EQ(out.height(), 32u);
  // The first sample lies at 0.5 / 32 · 63 = 0.98, a red of about 4; the last lies at 62.02, about
  // 248. Sampling the collapsed point would give mid red in both places.
  EXPECT_LT(pixel(out, 0, 0)[0], 10);
  EXPECT_GT(pixel(out, 31, 31)[0], 230);
}

TEST(PhotographedPrint, IsFoundRectifiedAndDeGlared) {
  const PrintScene scene = print_scene({58, 44, 34, 255});
  const QuadDetection found = detect_print_quad(scene.photo);
  AlbumRestoreSettings settings;  // the interface's starting values
  settings.corners = found.corners;
  settings.glare_remove = 82;
  settings.glare_sensitivity = 58;
  const ImageRgba8 rescued = rescue_album_photo(scene.photo, settings).value();
  // Upright, with the print's proportions (the detector trims 3.6 % of each side).
  EXPECT_NEAR(static_cast<float>(rescued.width()) / rescued.height(), 1.5f, 0.06f);
  // 540 · 0.93 is about 502; the 20 pixels either way leave room for the detector's inaccuracy.
  EXPECT_NEAR(rescued.width(), 540.0f * 0.93f, 20.0f);
  // No table left in the corners, and the glare at the middle is gone.
  const ImageRgba8 straightened = rectify_print_quad(scene.photo, found.corners).value();
  const std::uint32_t w = straightened.width(), h = straightened.height();
  for (const auto& [x, y] :
       {std::pair{1u, 1u}, std::pair{w - 2, 1u}, std::pair{1u, h - 2}, std::pair{w - 2, h - 2}}) {
    // The table's red is 58 and the print's is at least 120, so a corner above 110 has hardly any
    // table mixed in.
    EXPECT_GT(pixel(straightened, x, y)[0], 110) << x << "," << y;
  }
  // Straightening alone must leave the glare in place; otherwise the darker middle in the next
  // check would prove nothing about its removal.
  EXPECT_GT(luma(pixel(straightened, w / 2, h / 2)), 0.9f);
  EXPECT_LT(luma(pixel(rescued, w / 2, h / 2)), 0.75f);
}

TEST(GlareAndFlatField, BelowOnePercentTheResultIsACopyAlphaIncluded) {
  const ImageRgba8 img = plain(20, 20, {10, 200, 30, 40});
  // Strengths of 0.5 and 0.9 both count as off, so even the alpha of 40 survives.
  EXPECT_EQ(remove_glare_and_flat_field(img, 0.5f, 50, 0.9f), img);
  // With the flat-field level at 50 the pass runs: plain colour stays as it was, but alpha becomes
  // 255.
  const ImageRgba8 lit = remove_glare_and_flat_field(img, 0, 50, 50);
  EXPECT_EQ(pixel(lit, 3, 3), (Rgba{10, 200, 30, 255}));
}

TEST(GlareAndFlatField, AWhitePictureIsNotGlareAndUnevenLightIsEvenedOut) {
  const ImageRgba8 white = plain(120, 100, {255, 255, 255, 255});
  EXPECT_EQ(remove_glare_and_flat_field(white, 100, 100, 0), white);
  const ImageRgba8 ramp = make_image(160, 100, [](std::uint32_t x, std::uint32_t) {
    // Runs from 60 to 219, so the byte never wraps.
    const auto v = static_cast<std::uint8_t>(60 + x);
    return Rgba{v, v, v, 255};
  });
  const ImageRgba8 even = remove_glare_and_flat_field(ramp, 0, 50, 100);
  const int before = pixel(ramp, 150, 50)[0] - pixel(ramp, 10, 50)[0];
  const int after = pixel(even, 150, 50)[0] - pixel(even, 10, 50)[0];
  EXPECT_LT(after, before);
  // The ramp starts with a difference of 140 between the two columns; it has to shrink without
  // being flattened fully or reversed.
  EXPECT_GT(after, 0);
}

TEST(Multishot, EachPixelComesFromTheShotThatLooksLeastLikeGlare) {
  EXPECT_FALSE(merge_multishot_glare_free({}));
  const ImageRgba8 white = plain(8, 6, {255, 255, 255, 10});
  const ImageRgba8 grey = plain(8, 6, {128, 128, 128, 10});
  // A single shot comes back unchanged, its alpha of 10 included, whereas merging two shots makes
  // the result opaque, even when they are identical.
  EXPECT_EQ(merge_multishot_glare_free({white}).value(), white);
  EXPECT_EQ(pixel(merge_multishot_glare_free({white, grey}).value(), 2, 2),
            (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(merge_multishot_glare_free({grey, grey}).value(), plain(8, 6, {128, 128, 128, 255}));
  // A second shot of another size is stretched to the first one's.
  const ImageRgba8 merged =
      merge_multishot_glare_free({white, plain(3, 9, {20, 20, 20, 255})}).value();
  EXPECT_EQ(merged.width(), 8u);
  EXPECT_EQ(merged.height(), 6u);
}

TEST(Multishot, TwoAngledShotsOfAGlaredPrintMergeWithoutTheGlare) {
  // The same print, its glare spot in another place in each shot.
  auto shot = [](float spot_u) {
    return make_image(600, 400, [=](std::uint32_t x, std::uint32_t y) {
      const float u = x / 599.0f, v = y / 399.0f;
      const float du = u - spot_u, dv = v - 0.5f;
      // A radius of 0.1 in fractions. The centres 0.3 and 0.7 are 0.4 apart, so the two spots
      // never overlap and each point is free of glare in at least one shot.
      const bool glare = du * du + dv * dv < 0.01f;
      return glare ? Rgba{250, 250, 250, 255}
                   : Rgba{static_cast<std::uint8_t>(90 + 60 * u), 110, 140, 255};
    });
  };
  const ImageRgba8 first = prepare_scan_shot(shot(0.3f));
  const ImageRgba8 merged =
      merge_multishot_glare_free({first, prepare_scan_shot(shot(0.7f))}).value();
  EXPECT_EQ(merged.width(), first.width());
  EXPECT_EQ(merged.height(), first.height());
  float brightest = 0.0f;
  // Every third pixel is enough, as a leftover spot would be dozens of pixels wide.
  for (std::uint32_t y = 0; y < merged.height(); y += 3) {
    for (std::uint32_t x = 0; x < merged.width(); x += 3) {
      brightest = std::max(brightest, luma(pixel(merged, x, y)));
    }
  }
  // The print itself reaches a luma of about 0.49 and the glare 0.98, so 0.7 separates them
  // clearly.
  EXPECT_LT(brightest, 0.7f);
  // Each shot on its own is glared.
  EXPECT_GT(luma(pixel(first, first.width() * 3 / 10, first.height() / 2)), 0.9f);
}

TEST(AlbumRescue, QuarterTurnsAndSwitchedOffPasses) {
  // Red holds x and green holds y, so each pixel of the turned picture tells where it came from.
  const ImageRgba8 img = make_image(6, 4, [](std::uint32_t x, std::uint32_t y) {
    return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255};
  });
  // Positive angles turn clockwise: after 90° the top left pixel is the old bottom left, (0, 3).
  // Angles between quarter turns go to the nearest one, and halves go to the lower: 135 acts as
  // 90, 45 as 0 and -45 as -90.
  for (const auto& [deg, w, px] :
       {std::tuple{90, 4u, Rgba{0, 3, 0, 255}}, std::tuple{450, 4u, Rgba{0, 3, 0, 255}},
        std::tuple{135, 4u, Rgba{0, 3, 0, 255}}, std::tuple{-90, 4u, Rgba{5, 0, 0, 255}},
        std::tuple{-45, 4u, Rgba{5, 0, 0, 255}}, std::tuple{180, 6u, Rgba{5, 3, 0, 255}},
        std::tuple{45, 6u, Rgba{0, 0, 0, 255}}, std::tuple{-360, 6u, Rgba{0, 0, 0, 255}}}) {
    const ImageRgba8 turned = rotate_by_quarter_turns(img, deg);
    EXPECT_EQ(turned.width(), w) << deg;
    EXPECT_EQ(pixel(turned, 0, 0), px) << deg;
  }
  // With every other pass off, the rescue must equal the bare turn byte for byte, which shows that
  // a disabled pass leaves no trace.
  AlbumRestoreSettings off;
  off.apply_dewarp = false;
  off.glare_remove = off.flat_field_level = off.dust_scratch_remove = 0;
  off.chemical_color_restore = off.detail_restore = 0;
  off.rotate_deg = 90;
  EXPECT_EQ(rescue_album_photo(img, off).value(), rotate_by_quarter_turns(img, 90));
}

TEST(AlbumRescue, DoublingStopsAbove2048AndDefaultsStraightenTheWholeFrame) {
  AlbumRestoreSettings settings;
  settings.upscale2x = true;
  settings.glare_remove = settings.flat_field_level = settings.dust_scratch_remove = 0;
  settings.chemical_color_restore = settings.detail_restore = 0;
  const ImageRgba8 doubled =
      rescue_album_photo(plain(300, 200, {50, 60, 70, 255}), settings).value();
  EXPECT_EQ(doubled.width(), 600u);
  EXPECT_EQ(doubled.height(), 400u);
  // One pixel beyond 2048 is enough to skip the doubling. Straightening keeps the width as well,
  // since 40 is above the smallest side and 2049 below the largest.
  const ImageRgba8 kept = rescue_album_photo(plain(2049, 40, {50, 60, 70, 255}), settings).value();
  EXPECT_EQ(kept.width(), 2049u);
  // Fails only because straightening is on by default and refuses a side of one pixel.
  EXPECT_FALSE(rescue_album_photo(plain(1, 40, {1, 1, 1, 255}), AlbumRestoreSettings{}));
}

TEST(AlbumRescue, TheBytesDoNotDependOnTheThreadCount) {
  const PrintScene scene = print_scene({58, 44, 34, 255});
  AlbumRestoreSettings settings;
  // The corners are found once and shared by both runs, so the comparison covers the rescue alone
  // and not the detector.
  settings.corners = detect_print_quad(scene.photo).corners;
  const ImageRgba8 many = rescue_album_photo(scene.photo, settings).value();
  support::set_parallel_enabled(false);
  const ImageRgba8 one = rescue_album_photo(scene.photo, settings).value();
  // Switched back before the comparison, so a mismatch cannot leave later tests running on one
  // thread.
  support::set_parallel_enabled(true);
  EXPECT_EQ(many, one);
}

}  // namespace
}  // namespace zavren::photo_scanner_restore
