/*
 * Checks the selection masks byte by byte, in three groups of tests: building shapes, reshaping
 * finished masks, and running with and without worker threads. Small cases draw a mask as text and
 * compare it with rows written by hand. Larger ones feed seeded noise to the engine and to slow
 * direct loops kept here, and expect equal bytes. The shape tests go through one helper that turns
 * an optional mask into the view the engine takes. Only the thread test changes shared state, the
 * parallel switch, and it turns that on again before its last comparison.
 */
#include "zavren/selection_engine/selection_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::selection_engine {
namespace {

using analysis::AiVisionMaskPack;
using contracts::ImageRgba8;
using Mask = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Four bytes a pixel with alpha at 255. The buffer length must match the size given to from_raw,
// because value() is taken without a check.
ImageRgba8 flat(std::uint32_t w, std::uint32_t h, Rgb c = {100, 100, 100}) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2], px[i + 3] = 255;
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// Pixels painted onto a copy of `img`.
ImageRgba8 painted(const ImageRgba8& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                   std::uint32_t y1, Rgb c) {
  // Both corners are inclusive, so 2, 0, 3, 2 covers columns 2 and 3 of rows 0 to 2. Nothing is
  // clipped: the corners must lie inside the image or the writes leave the row or the buffer.
  // Alpha keeps its old value.
  std::vector<std::uint8_t> px = img.data();
  for (std::uint32_t y = y0; y <= y1; ++y) {
    for (std::uint32_t x = x0; x <= x1; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * img.width() + x) * 4;
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  }
  return ImageRgba8::from_raw(img.width(), img.height(), std::move(px)).value();
}

// The same seed gives the same mask, since unsigned arithmetic wraps in a defined way. The
// decision rests on the top bits because the low bits of such a generator repeat after short
// periods.
Mask noise_mask(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Mask m(std::size_t{w} * h);
  for (auto& v : m) {
    seed = seed * 1664525u + 1013904223u;
    v = (seed >> 29) == 0 ? 255 : ((seed >> 27) == 1 ? static_cast<std::uint8_t>(seed >> 8) : 0);
  }
  return m;
}

ImageRgba8 noise_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // A ramp along the row plus noise. The ramp stays at or below 127 and the top six bits of the
    // seed add at most 63, so the sum never passes 190 and the cast loses nothing. Alpha gets
    // noise like the colour channels.
    px[i] = static_cast<std::uint8_t>((i / 4 % w) * 255 / w / 2 + (seed >> 26));
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// The mask as rows of '#' (255), '.' (0) and '+' (anything between).
std::string grid(const Mask& m, std::uint32_t w) {
  // Each row ends with a bar, so a failed comparison shows where rows break and two masks of equal
  // length but different width cannot look the same.
  std::string out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    out += m[i] == 255 ? '#' : (m[i] == 0 ? '.' : '+');
    if ((i + 1) % w == 0) out += '|';
  }
  return out;
}

// Ends each row with the same bar as grid, the last one included, so the two strings compare
// directly.
std::string rows(std::initializer_list<const char*> r) {
  std::string out;
  for (const char* s : r) out.append(s).append("|");
  return out;
}

// The mask is taken by value so that a test can pass a temporary. The span made from it points
// into this parameter, which lives until the engine has returned its own vector.
Mask build(const ImageRgba8& img, const SelectionGeometry& g, SelectionOp op = SelectionOp::Replace,
           std::optional<Mask> current = std::nullopt, const AiVisionMaskPack* subject = nullptr) {
  std::optional<std::span<const std::uint8_t>> cur;
  if (current) cur = std::span<const std::uint8_t>(*current);
  return build_selection_mask(img, cur, g, op, subject);
}

// The image is 10 by 4, so a fraction of 0.1 is one column and 0.25 is one row.
TEST(SelectionShapes, RasteriseOnAGrid) {
  const ImageRgba8 img = flat(10, 4);
  const std::string cols_2_to_4 = rows({"..###.....", "..###.....", "..###.....", "..###....."});
  struct Case {
    std::string name;
    SelectionGeometry geometry;
    std::string expected;
  };
  // A rectangle from 0.25 to 0.5 covers 2.5 to 5, which rounds outwards to columns 2 to 4. The NaN
  // corners collapse the height to zero, hence an empty grid. Ellipses test whole coordinates: a
  // radius of 2 about column 5 reaches columns 3 to 7 on the centre row. The lasso scans at half
  // rows: on row 0 the slanted edge is at 10 - 10 · 0.5 / 4 = 8.75, so nine columns fill, and on
  // row 3 it is at 1.25, so two fill.
  const std::vector<Case> cases = {
      {"rect rounds outwards", RectSelection{0.25f, 0.0f, 0.5f, 1.0f}, cols_2_to_4},
      {"rect corners swapped", RectSelection{0.5f, 1.0f, 0.25f, 0.0f}, cols_2_to_4},
      {"rect clamped", RectSelection{-3.0f, 0.26f, 0.21f, 9.0f},
       rows({"..........", "###.......", "###.......", "###......."})},
      {"rect NaN corner takes the other", RectSelection{kNaN, 0.0f, 0.25f, kNaN},
       rows({"..........", "..........", "..........", ".........."})},
      {"rect of zero width", RectSelection{0.3f, 0.0f, 0.3f, 1.0f},
       rows({"..........", "..........", "..........", ".........."})},
      {"ellipse of zero width", EllipseSelection{0.5f, 0.5f, 0.0f, 0.5f},
       rows({".....#....", ".....#....", ".....#....", ".....#...."})},
      {"ellipse", EllipseSelection{0.5f, 0.5f, 0.2f, 0.25f},
       rows({"..........", ".....#....", "...#####..", ".....#...."})},
      {"ellipse NaN", EllipseSelection{kNaN, 0.5f, 0.2f, 0.25f},
       rows({"..........", "..........", "..........", ".........."})},
      {"lasso of two points", LassoSelection{{{0.0f, 0.0f}, {1.0f, 1.0f}}},
       rows({"..........", "..........", "..........", ".........."})},
      {"lasso triangle", LassoSelection{{{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}}},
       rows({"#########.", "#######...", "####......", "##........"})},
      {"lasso outside the image", LassoSelection{{{2.0f, 2.0f}, {3.0f, 2.0f}, {3.0f, 3.0f}}},
       rows({"..........", "..........", "..........", ".........."})},
      {"lasso with a NaN corner", LassoSelection{{{0.0f, 0.0f}, {kNaN, 0.0f}, {0.0f, 1.0f}}},
       rows({"..........", "..........", "..........", ".........."})},
      {"all", SelectAll{}, rows({"##########", "##########", "##########", "##########"})},
      {"clear", SelectClear{}, rows({"..........", "..........", "..........", ".........."})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grid(build(img, c.geometry), 10), c.expected);
  }
}

// Coordinates this large must be clamped or saturated before they become indices, because
// converting an out-of-range float to an integer is undefined.
TEST(SelectionShapes, HugeAndNonFiniteNumbersStayInsideTheImage) {
  const ImageRgba8 img = flat(9, 7);
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<std::string, SelectionGeometry>> shapes = {
      {"rect", RectSelection{-1e30f, -inf, 1e30f, inf}},
      {"ellipse", EllipseSelection{0.5f, 0.5f, 1e30f, inf}},
      {"lasso",
       LassoSelection{{{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}}}},
      {"lasso with infinities", LassoSelection{{{-inf, -inf}, {inf, -inf}, {0.5f, inf}}}},
      {"wand", MagicWandSelection{1e30f, -1e30f, inf, true}},
      {"wand NaN", MagicWandSelection{kNaN, kNaN, kNaN, false}},
      {"one-click", SmartObjectSelection{-inf, kNaN, 1e30f}},
  };
  for (const auto& [name, g] : shapes) {
    SCOPED_TRACE(name);
    const Mask m = build(img, g);
    ASSERT_EQ(m.size(), 63u);
    // Partial values would be wrong even for the one-click shape: the picture has one colour, so
    // its region is the whole picture and refining averages only 255s.
    for (const std::uint8_t v : m) EXPECT_TRUE(v == 0 || v == 255);
  }
  // The rectangle and the finite lasso enclose the whole picture, so for these two the exact
  // result is known. Both indices follow the order of the list above.
  EXPECT_EQ(build(img, shapes[0].second), Mask(63, 255));
  EXPECT_EQ(build(img, shapes[2].second), Mask(63, 255));
}

TEST(SelectionShapes, SelfCrossingLassoFillsEvenOdd) {
  // A five-pointed star drawn in one stroke: its inner pentagon is crossed twice, so it stays out.
  const ImageRgba8 img = flat(41, 41);
  std::vector<std::array<float, 2>> star;
  for (int k = 0; k < 5; ++k) {
    // The angle steps through corners 0, 2, 4, 1, 3, so each stroke skips a corner and the outline
    // crosses itself. In plain order it would be a convex pentagon with its centre filled. The
    // start at -π/2 is the top, as y grows downwards.
    const double a = -M_PI / 2 + (k * 2 % 5) * 2 * M_PI / 5;
    star.push_back({static_cast<float>(0.5 + 0.45 * std::cos(a)),
                    static_cast<float>(0.5 + 0.45 * std::sin(a))});
  }
  const Mask m = build(img, LassoSelection{star});
  EXPECT_EQ(m[20 * 41 + 20], 0);   // the centre
  EXPECT_EQ(m[5 * 41 + 20], 255);  // the top point
  for (const auto& tip : star) {   // every arm, 70% of the way out from the centre
    // The inner pentagon of such a star reaches about 0.38 of the way to the tips, so a point at
    // 0.7 lies well inside an arm.
    const auto x = static_cast<std::size_t>(41 * (0.5f + 0.7f * (tip[0] - 0.5f)));
    const auto y = static_cast<std::size_t>(41 * (0.5f + 0.7f * (tip[1] - 0.5f)));
    EXPECT_EQ(m[y * 41 + x], 255) << x << "," << y;
  }
  EXPECT_EQ(m[1 * 41 + 1], 0);  // outside
}

TEST(SelectionShapes, MagicWandMatchesByColourDistance) {
  // Background 100; a near patch 2 away in every channel (12 in squared units), a far patch
  // (17), and an island of the seed colour behind a black wall.
  ImageRgba8 img = flat(12, 3);
  // Near patch in columns 2 and 3, far patch in column 5, wall in column 8. That leaves background
  // in columns 0, 1, 4, 6, 7 and 9 to 11.
  img = painted(img, 2, 0, 3, 2, {102, 102, 102});
  img = painted(img, 5, 0, 5, 2, {102, 102, 103});
  img = painted(img, 8, 0, 8, 2, {0, 0, 0});
  // The seed is column 0 of row round(0.5 · 2) = 1, which is background.
  const auto wand = [&](float tol, bool contiguous) {
    return grid(build(img, MagicWandSelection{0.0f, 0.5f, tol, contiguous}), 12);
  };
  // The far patch walls off the rest of the background from the seed.
  EXPECT_EQ(wand(0.0f, true), rows({"#####.......", "#####.......", "#####......."}));
  // Zero and NaN both become the lowest tolerance, 2, whose limit is 3 · 2 · 2 = 12. The near
  // patch sits exactly on that limit and is taken; the far patch at 17 is not.
  EXPECT_EQ(wand(kNaN, true), wand(0.0f, true));
  // Without region growth the background beyond both walls counts too, and only columns 5 and 8
  // stay out.
  EXPECT_EQ(wand(0.0f, false), rows({"#####.##.###", "#####.##.###", "#####.##.###"}));
  // The limit is now 3 · 2.5 · 2.5 = 18.75, so the far patch joins and the growth runs on to the
  // black column.
  EXPECT_EQ(wand(2.5f, true), rows({"########....", "########....", "########...."}));
  // The tolerance is cut to 180, a limit of 97200. Black is 3 · 100 · 100 = 30000 away, so the
  // wall matches as well.
  EXPECT_EQ(wand(1e9f, true), rows({"############", "############", "############"}));
  // The seed clamps into the image; a seed on the wall grows only the wall.
  EXPECT_EQ(grid(build(img, MagicWandSelection{8.0f / 11.0f, 9.0f, 10.0f, true}), 12),
            rows({"........#...", "........#...", "........#..."}));
}

// Region growth as written out: a first-in first-out queue from the seed, neighbours left,
// right, up, down, a pixel that does not match dropped without spreading.
Mask direct_wand(const ImageRgba8& img, std::uint32_t sx, std::uint32_t sy, float t) {
  // The seed comes as pixel indices and the tolerance is used as given, so callers must do the
  // rounding themselves and pass a tolerance within 2 to 180, where the engine's clamp changes
  // nothing.
  const std::uint32_t w = img.width(), h = img.height();
  const auto* px = img.data().data();
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return px + (std::size_t{y} * w + x) * 4;
  };
  const auto* seed = at(sx, sy);
  Mask out(std::size_t{w} * h, 0), visited(std::size_t{w} * h, 0);
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue{{sx, sy}};
  visited[std::size_t{sy} * w + sx] = 1;
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    const auto* p = at(x, y);
    const int dr = p[0] - seed[0], dg = p[1] - seed[1], db = p[2] - seed[2];
    // The same float expression as in the engine, so a colour exactly on the limit falls on the
    // same side in both.
    if (!(static_cast<float>(dr * dr + dg * dg + db * db) <= 3.0f * t * t)) continue;
    out[std::size_t{y} * w + x] = 255;
    const auto visit = [&](std::uint32_t nx, std::uint32_t ny) {
      // A pixel is marked when it is queued, not when it is taken out, so it enters the queue at
      // most once however many neighbours reach it.
      if (visited[std::size_t{ny} * w + nx] == 0) {
        visited[std::size_t{ny} * w + nx] = 1;
        queue.emplace_back(nx, ny);
      }
    };
    if (x > 0) visit(x - 1, y);
    if (x + 1 < w) visit(x + 1, y);
    if (y > 0) visit(x, y - 1);
    if (y + 1 < h) visit(x, y + 1);
  }
  return out;
}

TEST(SelectionShapes, RegionGrowthMatchesTheQueueWalk) {
  // Noise with soft gradients gives ragged regions with holes, bays and islands.
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const ImageRgba8 img = noise_image(83, 61, seed);
    for (const float tol : {2.0f, 20.0f, 45.0f, 90.0f}) {
      SCOPED_TRACE(std::to_string(seed) + " tolerance " + std::to_string(tol));
      const Mask grown = build(img, MagicWandSelection{0.37f, 0.61f, tol, true});
      EXPECT_EQ(grown, direct_wand(img, 30, 37, tol));  // round(0.37 · 82), round(0.61 · 60)
      // The middle tolerances guard the test itself: if the region were one pixel or the whole
      // picture, agreement of the two walks would prove little. The lowest and highest tolerances
      // are compared without this check.
      if (tol == 20.0f || tol == 45.0f) {  // a real region: more than the seed, less than all
        const auto n = std::count(grown.begin(), grown.end(), 255);
        EXPECT_GT(n, 1);
        EXPECT_LT(n, 83 * 61);
      }
    }
  }
}

TEST(SelectionShapes, OneClickObjectUsesTheMatteOnTheSubject) {
  const ImageRgba8 img = flat(8, 8);
  AiVisionMaskPack pack;
  pack.matte_w = 4;
  pack.matte_h = 4;
  pack.subject_matte = {0, 0,   0,   0,  //
                        0, 120, 60,  0,  //
                        0, 200, 255, 0,  //
                        0, 0,   0,   0};
  // round(0.34 · 3) = 1 on both axes, which is byte 5 of the matte. Its 120 is exactly the lowest
  // value that counts as a hit.
  const SmartObjectSelection click{0.34f, 0.34f, 50.0f};  // matte cell (1, 1)
  // 120 at the click: the matte, soft values kept, nearest cell per pixel.
  const Mask on = build(img, click, SelectionOp::Replace, std::nullopt, &pack);
  // Pixel 2 maps to cell round(2 / 7 · 3) = 1, pixel 4 to round(1.71) = 2 and pixel 5 to
  // round(2.14) = 2. These pixels therefore read 120, 60 and 255.
  EXPECT_EQ(on[2 * 8 + 2], 120);
  EXPECT_EQ(on[2 * 8 + 4], 60);
  EXPECT_EQ(on[5 * 8 + 5], 255);
  EXPECT_EQ(on[0], 0);
  // 119: the colour region from the click instead (the whole flat picture), edge-refined.
  pack.subject_matte[5] = 119;
  // Sensitivity 50 gives a tolerance of 18 + 0.45 · 50 = 40.5. The refining step leaves a mask
  // that is 255 throughout as it is.
  const Mask off = build(img, click, SelectionOp::Replace, std::nullopt, &pack);
  EXPECT_EQ(off, Mask(64, 255));
  // A matte with fewer bytes than its size counts as none.
  pack.subject_matte[5] = 200;
  // Byte 5 is still there and well above the threshold, so only the length check, 6 bytes against
  // 4 · 4, can send this click to the colour region.
  pack.subject_matte.resize(6);
  EXPECT_EQ(build(img, click, SelectionOp::Replace, std::nullopt, &pack), Mask(64, 255));
  EXPECT_EQ(build(img, click, SelectionOp::Replace, std::nullopt, nullptr), Mask(64, 255));
}

TEST(SelectionShapes, CombineWithTheCurrentSelection) {
  const ImageRgba8 img = flat(4, 1);
  const Mask current = {0, 100, 200, 255};
  const RectSelection right_half{0.5f, 0.0f, 1.0f, 1.0f};  // 0 0 255 255
  struct Case {
    std::string name;
    SelectionGeometry geometry;
    SelectionOp op;
    std::optional<Mask> current;
    Mask expected;
  };
  // Subtract stops at zero: 200 - 255 gives 0. With no current mask, or one of another length, the
  // shape comes back as it is, so subtracting from nothing yields the shape and not an empty mask.
  // Clear returns before the masks are combined, so Add does not bring the old selection back.
  const std::vector<Case> cases = {
      {"replace", right_half, SelectionOp::Replace, current, {0, 0, 255, 255}},
      {"add", right_half, SelectionOp::Add, current, {0, 100, 255, 255}},
      {"subtract", right_half, SelectionOp::Subtract, current, {0, 100, 0, 0}},
      {"intersect", right_half, SelectionOp::Intersect, current, {0, 0, 200, 255}},
      {"subtract without a selection",
       right_half,
       SelectionOp::Subtract,
       std::nullopt,
       {0, 0, 255, 255}},
      {"intersect without a selection",
       right_half,
       SelectionOp::Intersect,
       std::nullopt,
       {0, 0, 255, 255}},
      {"current of another size",
       right_half,
       SelectionOp::Subtract,
       Mask{255, 255, 255},
       {0, 0, 255, 255}},
      {"all subtract", SelectAll{}, SelectionOp::Subtract, current, {0, 0, 0, 0}},
      {"all intersect", SelectAll{}, SelectionOp::Intersect, current, current},
      {"clear add", SelectClear{}, SelectionOp::Add, current, {0, 0, 0, 0}},
      {"clear intersect", SelectClear{}, SelectionOp::Intersect, current, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(img, c.geometry, c.op, c.current), c.expected);
  }
}

TEST(SelectionShapes, EmptyImageGivesAnEmptyMask) {
  // A width of 0 with a height of 5 still means no pixels. The engine must return before it looks
  // for a seed, because the seed index needs at least one column and one row.
  const ImageRgba8 empty = ImageRgba8::from_raw(0, 5, {}).value();
  const std::vector<SelectionGeometry> shapes = {RectSelection{0, 0, 1, 1},
                                                 EllipseSelection{0.5f, 0.5f, 0.5f, 0.5f},
                                                 LassoSelection{{{0, 0}, {1, 0}, {0, 1}}},
                                                 MagicWandSelection{0.5f, 0.5f, 30, true},
                                                 SmartObjectSelection{0.5f, 0.5f, 50},
                                                 SelectAll{},
                                                 SelectClear{}};
  for (const auto& g : shapes) {
    // The current mask of three bytes must not lend its length to the result.
    EXPECT_TRUE(build(empty, g, SelectionOp::Add, Mask{1, 2, 3}).empty());
  }
}

// The operations as written out: every window summed directly.
Mask direct_feather(const Mask& m, std::uint32_t w, std::uint32_t h, std::int64_t r) {
  // The box is averaged along rows first and then down columns. The row averages stay as floats,
  // so rounding happens once, at the end.
  std::vector<float> across(m.size());
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      float sum = 0;
      std::int64_t n = 0;
      // The window is cut at the picture's edge and n counts the samples really inside, so the
      // border does not darken. With r = 1 a corner pixel averages 2 · 2 samples instead of 9.
      for (std::int64_t q = std::max<std::int64_t>(x - r, 0);
           q <= std::min<std::int64_t>(x + r, w - 1); ++q, ++n) {
        sum += m[y * w + q];
      }
      across[y * w + x] = sum / static_cast<float>(n);
    }
  }
  Mask out(m.size());
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      float sum = 0;
      std::int64_t n = 0;
      for (std::int64_t q = std::max<std::int64_t>(y - r, 0);
           q <= std::min<std::int64_t>(y + r, h - 1); ++q, ++n) {
        sum += across[q * w + x];
      }
      out[y * w + x] = static_cast<std::uint8_t>(
          std::round(std::clamp(sum / static_cast<float>(n), 0.0f, 255.0f)));
    }
  }
  return out;
}

Mask direct_grow(const Mask& m, std::int64_t w, std::int64_t h, std::int64_t amount) {
  // The amount is 64 bits wide here, so the absolute value of the smallest 32-bit number is
  // defined. Anything beyond 24 either way acts as 24.
  const std::int64_t r = std::min<std::int64_t>(std::abs(amount), 24);
  Mask out(m.size());
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // The start value cannot affect the result: 0 loses to any larger byte under max, and 255 to
      // any smaller one under min. A positive amount grows the selection, a negative one shrinks
      // it.
      std::uint8_t v = amount > 0 ? 0 : 255;
      // Positions outside the picture are left out instead of read as unselected, so shrinking
      // does not eat into a selection from the picture's border.
      for (std::int64_t j = std::max<std::int64_t>(y - r, 0); j <= std::min(y + r, h - 1); ++j) {
        for (std::int64_t i = std::max<std::int64_t>(x - r, 0); i <= std::min(x + r, w - 1); ++i) {
          v = amount > 0 ? std::max(v, m[j * w + i]) : std::min(v, m[j * w + i]);
        }
      }
      out[y * w + x] = v;
    }
  }
  return out;
}

TEST(SelectionReshape, FeatherAveragesOverTheBox) {
  Mask dot(21 * 21, 0);
  dot[10 * 21 + 10] = 255;
  const Mask soft = feather_selection_mask(dot, 21, 21, 1);
  for (std::uint32_t y = 0; y < 21; ++y) {
    for (std::uint32_t x = 0; x < 21; ++x) {
      const bool near = y >= 9 && y <= 11 && x >= 9 && x <= 11;
      // The row pass leaves 255 / 3 = 85 in three pixels and the column pass 85 / 3 = 28.33, which
      // rounds to 28.
      ASSERT_EQ(soft[y * 21 + x], near ? 28 : 0) << x << "," << y;  // round(255 / 9)
    }
  }
  const Mask m = noise_mask(37, 29, 7);
  EXPECT_EQ(feather_selection_mask(m, 37, 29, 3), direct_feather(m, 37, 29, 3));
  // A radius of 48 already covers the whole 37 by 29 picture from any pixel, so a larger one must
  // give the same bytes.
  EXPECT_EQ(feather_selection_mask(m, 37, 29, 1000), direct_feather(m, 37, 29, 48));
  EXPECT_EQ(feather_selection_mask(m, 37, 29, 0), m);
  EXPECT_EQ(feather_selection_mask(m, 37, 28, 3), m);  // not this size: unchanged
  // The product of these sides needs 64 bits; in 32 bits it would wrap round to 1. The size check
  // has to reject it before any work is sized by it.
  EXPECT_EQ(feather_selection_mask(m, 0xffffffffu, 0xffffffffu, 3), m);
}

TEST(SelectionReshape, ExpandAndContractTakeTheSquareWindow) {
  const Mask m = noise_mask(33, 27, 11);
  // 40 and the minimum lie beyond the cap of 24. The minimum also has no positive counterpart in
  // 32 bits, so a plain negation would overflow.
  for (const std::int32_t amount : {1, 4, -1, -5, 40, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(amount);
    EXPECT_EQ(expand_contract_selection_mask(m, 33, 27, amount), direct_grow(m, 33, 27, amount));
  }
  EXPECT_EQ(expand_contract_selection_mask(m, 33, 27, 0), m);
  // The swapped sides have the same product as the real ones, so the length alone cannot tell them
  // apart; the amount of zero is what keeps the mask unchanged.
  EXPECT_EQ(expand_contract_selection_mask(m, 27, 33, 0), m);
  EXPECT_EQ(expand_contract_selection_mask(m, 33, 26, 3), m);
}

TEST(SelectionReshape, RefineFollowsColourEdges) {
  // Black left half unselected, white right half selected: the edge already follows the colours.
  const ImageRgba8 img = painted(flat(10, 6, {0, 0, 0}), 5, 0, 9, 5, {255, 255, 255});
  Mask halves(60, 0);
  for (std::uint32_t y = 0; y < 6; ++y) std::fill_n(halves.begin() + y * 10 + 5, 5, 255);
  // Black and white differ by 3 in squared units, a weight near e^-104, so samples across the edge
  // cannot move a rounded value.
  EXPECT_EQ(refine_selection_edge(img, halves, 2), halves);
  // A stray selected pixel inside one colour spreads over its window: round(255 / 9) with r = 1.
  Mask stray(60, 0);
  stray[2 * 10 + 2] = 255;
  const Mask refined = refine_selection_edge(img, stray, 1);
  EXPECT_EQ(refined[2 * 10 + 2], 28);
  EXPECT_EQ(refined[1 * 10 + 1], 28);
  // Two columns from the stray pixel, so a window of radius 1 does not reach it.
  EXPECT_EQ(refined[2 * 10 + 4], 0);
  EXPECT_EQ(refine_selection_edge(img, stray, 0), stray);
  // 59 bytes for a picture of 60 pixels: the mask comes back untouched.
  EXPECT_EQ(refine_selection_edge(img, Mask(59, 9), 2), Mask(59, 9));
}

// Edge refinement as written out: every sample of every window weighed.
Mask direct_refine(const ImageRgba8& img, const Mask& m, std::int64_t r) {
  const std::int64_t w = img.width(), h = img.height();
  const auto* px = img.data().data();
  Mask out(m.size());
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      const auto* p = px + (y * w + x) * 4;
      float sw = 0, swm = 0;
      for (std::int64_t dy = -r; dy <= r; ++dy) {
        for (std::int64_t dx = -r; dx <= r; ++dx) {
          // Positions beyond the border repeat the nearest edge pixel, so each window has the full
          // (2r + 1)² samples. The feather reference instead cuts its window short.
          const std::int64_t qx = std::clamp<std::int64_t>(x + dx, 0, w - 1);
          const std::int64_t qy = std::clamp<std::int64_t>(y + dy, 0, h - 1);
          const auto* q = px + (qy * w + qx) * 4;
          const float dr = q[0] / 255.0f - p[0] / 255.0f, dg = q[1] / 255.0f - p[1] / 255.0f,
                      db = q[2] / 255.0f - p[2] / 255.0f;
          // Equal colours weigh 1 and the weight falls as they differ: a gap of 0.12 in one
          // channel, about 31 of 255 levels, gives e^-0.5, or about 0.61.
          const float wgt = std::exp(-(dr * dr + dg * dg + db * db) / 0.0288f);
          sw += wgt;
          swm += wgt * static_cast<float>(m[qy * w + qx]);
        }
      }
      out[y * w + x] =
          sw > 0.0001f ? static_cast<std::uint8_t>(std::round(std::clamp(swm / sw, 0.0f, 255.0f)))
                       : m[y * w + x];
    }
  }
  return out;
}

TEST(SelectionReshape, RefineMatchesEveryWindowWeighedInFull) {
  // A soft-edged ellipse with speckles: flat inside and outside, partial along the edge.
  const ImageRgba8 img = noise_image(71, 53, 4);
  Mask m =
      feather_selection_mask(build(img, EllipseSelection{0.45f, 0.5f, 0.3f, 0.35f}), 71, 53, 2);
  const Mask speckle = noise_mask(71, 53, 8);
  // Taking the larger value on every seventh pixel adds speckles without erasing any of the soft
  // ellipse.
  for (std::size_t i = 0; i < m.size(); i += 7) m[i] = std::max(m[i], speckle[i]);
  for (const std::uint64_t r : {1u, 2u, 4u, 8u, 30u}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(refine_selection_edge(img, m, r),
              direct_refine(img, m, static_cast<std::int64_t>(r)));
  }
  // A block of partial selection: flat windows of a value between 0 and 255.
  for (std::uint32_t y = 5; y < 25; ++y) std::fill_n(m.begin() + y * 71 + 3, 30, 128);
  // Where all samples of a window are equal, their weighted mean is that value whatever the
  // weights, here 128.
  EXPECT_EQ(refine_selection_edge(img, m, 3), direct_refine(img, m, 3));
}

TEST(SelectionReshape, InvertComplementsAnyLength) {
  EXPECT_EQ(invert_selection_mask(Mask{0, 1, 128, 255}), (Mask{255, 254, 127, 0}));
  EXPECT_TRUE(invert_selection_mask(Mask{}).empty());
}

TEST(SelectionShapes, WildInputsGiveMasksOfThePictureSize) {
  // Random shapes mixing ordinary values with huge, infinite and NaN ones, current masks and
  // mattes of wrong lengths, pictures down to one pixel: every read is bounds-checked.
  const std::vector<float> wild = {0.0f, 0.5f,  1.0f,   -0.3f,
                                   1.7f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                                   kNaN, 1e-7f};
  std::uint32_t seed = 77;
  const auto next = [&](std::uint32_t n) {
    // The lowest eight bits are dropped because they repeat quickly in this kind of generator. The
    // bound n must not be zero.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const auto any = [&] {
    // About one draw in three is a wild value; the rest run from -0.05 to 1.06, so ordinary shapes
    // also stick out a little past the picture.
    return next(3) == 0 ? wild[next(10)] : static_cast<float>(next(1000)) / 900.0f - 0.05f;
  };
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t w = 1 + next(30), h = 1 + next(20);
    const ImageRgba8 img = noise_image(w, h, trial);
    SelectionGeometry g;
    switch (next(7)) {
      case 0:
        // Braced lists evaluate their elements from left to right, so the draws are used in a
        // fixed order and a failing trial can be repeated.
        g = RectSelection{any(), any(), any(), any()};
        break;
      case 1:
        g = EllipseSelection{any(), any(), any(), any()};
        break;
      case 2: {
        LassoSelection l;
        for (std::uint32_t i = 0, n = next(7); i < n; ++i) l.points.push_back({any(), any()});
        g = l;
        break;
      }
      case 3:
        g = MagicWandSelection{any(), any(), any() * 100.0f, next(2) == 0};
        break;
      case 4:
        g = SmartObjectSelection{any(), any(), any() * 100.0f};
        break;
      case 5:
        g = SelectAll{};
        break;
      default:
        g = SelectClear{};
        break;
    }
    AiVisionMaskPack pack;
    pack.matte_w = next(5);
    pack.matte_h = next(5);
    // Half the draws match the stated size, which may itself be zero, and the others take a random
    // length. The value 200 is above the hit threshold, so a matte that is accepted decides the
    // click.
    pack.subject_matte.assign(next(2) == 0 ? pack.matte_w * pack.matte_h : next(30), 200);
    std::optional<Mask> current;
    if (next(2) == 0) current = noise_mask(w, next(2) == 0 ? h : 1 + next(20), trial);
    const Mask m = build(img, g, static_cast<SelectionOp>(next(4)), current, &pack);
    // An assertion and not an expectation: the calls below use this mask, so a wrong length ends
    // the test here.
    ASSERT_EQ(m.size(), std::size_t{w} * h) << "trial " << trial;
    const std::uint64_t amount = next(60);
    // Half the time the width is drawn afresh and mostly disagrees with the mask; the result must
    // still be as long as the input.
    const std::uint32_t mw = next(2) == 0 ? w : 1 + next(30);
    EXPECT_EQ(feather_selection_mask(m, mw, h, amount).size(), m.size());
    EXPECT_EQ(
        expand_contract_selection_mask(m, mw, h, static_cast<std::int32_t>(amount) - 30).size(),
        m.size());
    EXPECT_EQ(refine_selection_edge(img, m, amount % 9).size(), m.size());
  }
}

TEST(SelectionThreads, SameBytesOnOneThreadAndMany) {
  const ImageRgba8 img = noise_image(97, 71, 3);
  const Mask m = noise_mask(97, 71, 5);
  // Runs row-parallel shapes and the three reshaping operations on fixed inputs, so two calls may
  // differ only through the threading.
  const auto all = [&] {
    std::vector<Mask> out;
    out.push_back(build(img, EllipseSelection{0.4f, 0.6f, 0.3f, 0.2f}));
    out.push_back(
        build(img, LassoSelection{{{0.1f, 0.1f}, {0.9f, 0.3f}, {0.2f, 0.9f}, {0.7f, 0.7f}}}));
    out.push_back(build(img, MagicWandSelection{0.3f, 0.3f, 40.0f, false}));
    out.push_back(build(img, SmartObjectSelection{0.3f, 0.3f, 80.0f}));
    out.push_back(feather_selection_mask(m, 97, 71, 5));
    out.push_back(expand_contract_selection_mask(m, 97, 71, -3));
    out.push_back(refine_selection_edge(img, m, 3));
    return out;
  };
  // The switch outlasts this test, so it is turned on again before the second run, which also
  // leaves it on for whatever runs next.
  support::set_parallel_enabled(false);
  const auto serial = all();
  support::set_parallel_enabled(true);
  EXPECT_EQ(all(), serial);
}

}  // namespace
}  // namespace zavren::selection_engine
