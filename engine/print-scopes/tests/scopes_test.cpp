/*
 * Feeds build_scope_buffers pictures whose scopes can be worked out by hand, then compares the
 * statistics and single pixels of the result. The pictures are empty, of one colour, a grey ramp,
 * a colour pattern, or black with a few white pixels. The tests tell a waveform trace from the
 * graticule through lit_rows, which rests on background and graticule_row, so a change to the
 * drawn grid must be made there too. The second argument picks the waveform: true gives one shared
 * trace, false the parade with a panel per colour channel.
 */
#include "zavren/print_scopes/scopes.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace zavren::print_scopes {
namespace {

using testing::pixel;
using testing::solid;
using Rgb = std::array<std::uint8_t, 3>;

// The grid lines lie about a quarter of the height apart, from row 0 at the top to row 135 at the
// bottom.
bool graticule_row(std::uint32_t y) {
  return y == 0 || y == 34 || y == 68 || y == 102 || y == 135;
}

// The grey expected where no trace was drawn: 28 on a grid line and 7 between them, the same in
// all three channels.
Rgb background(std::uint32_t y) {
  const std::uint8_t b = graticule_row(y) ? 28 : 7;
  return {b, b, b};
}

// The rows of a waveform column that hold a trace (brighter than the background).
std::vector<std::uint32_t> lit_rows(const contracts::ImageRgba8& wave, std::uint32_t x) {
  // A pixel counts as soon as one channel differs from the background, so the coloured traces of
  // the parade are found as well. The rows come out in ascending order, which lets callers use
  // front() as the top of the trace and back() as its bottom.
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < wave.height(); ++y) {
    if (pixel(wave, x, y) != background(y)) rows.push_back(y);
  }
  return rows;
}

TEST(Scopes, EmptyPictureGivesOnlyTheGraticules) {
  const ScopeBuffers s = build_scope_buffers(contracts::ImageRgba8{}, true);
  // Without samples the first three figures are 0 but the last is 100, so a picture with nothing
  // to measure is not reported as badly aligned.
  EXPECT_EQ(s.stats, (ScopeStats{0, 0, 0, 100}));
  ASSERT_EQ(s.waveform.width(), kWaveformWidth);
  ASSERT_EQ(s.waveform.height(), kWaveformHeight);
  ASSERT_EQ(s.vectorscope.width(), kVectorscopeSize);
  for (std::uint32_t x = 0; x < kWaveformWidth; ++x) EXPECT_TRUE(lit_rows(s.waveform, x).empty());
  EXPECT_EQ(pixel(s.vectorscope, 84, 84), (Rgb{34, 34, 34}));  // centre cross
  EXPECT_EQ(pixel(s.vectorscope, 20, 20), (Rgb{7, 7, 7}));
}

TEST(Scopes, WhiteAndBlackLandOnTheTopAndBottomRowsAndTheCentre) {
  const ScopeBuffers white = build_scope_buffers(solid(64, 48, {255, 255, 255}), true);
  EXPECT_FLOAT_EQ(white.stats.avg_ire, 100.0f);
  EXPECT_FLOAT_EQ(white.stats.clipped_highlights_pct, 100.0f);
  EXPECT_FLOAT_EQ(white.stats.crushed_blacks_pct, 0.0f);
  EXPECT_FLOAT_EQ(white.stats.skin_line_alignment_pct, 100.0f);
  // Row 0 is also a grid line, so the trace is told apart from grey 28 here, not from 7. The whole
  // column may hold no other lit row.
  EXPECT_EQ(lit_rows(white.waveform, 0), std::vector<std::uint32_t>{0});
  EXPECT_EQ(pixel(white.vectorscope, 84, 84), (Rgb{255, 255, 255}));

  const ScopeBuffers black = build_scope_buffers(solid(64, 48, {0, 0, 0}), true);
  EXPECT_FLOAT_EQ(black.stats.avg_ire, 0.0f);
  EXPECT_FLOAT_EQ(black.stats.crushed_blacks_pct, 100.0f);
  EXPECT_FLOAT_EQ(black.stats.clipped_highlights_pct, 0.0f);
  EXPECT_EQ(lit_rows(black.waveform, 0), std::vector<std::uint32_t>{135});
  EXPECT_EQ(pixel(black.vectorscope, 84, 84), (Rgb{255, 255, 255}));
  // One black sample adds 1: below ten samples the centre is not yet full.
  EXPECT_EQ(pixel(build_scope_buffers(solid(3, 3, {0, 0, 0}), true).vectorscope, 84, 84),
            (Rgb{250, 250, 250}));  // 34 + 9 x 24
}

TEST(Scopes, PrimariesAndSkinToneLandWhereTheirChromaPoints) {
  struct Case {
    Rgb rgb;
    std::uint32_t vx, vy;
    // Only colours in the skin quadrant are judged. Red falls inside it but off the line and gives
    // 0, while blue falls outside, leaves nothing to judge and gives 100, as the empty picture
    // does.
    float skin_pct;
  };
  const Case cases[] = {
      {{255, 0, 0}, 67, 10, 0.0f},       // up and a little left, outside the ring, 103 degrees
      {{0, 0, 255}, 158, 91, 100.0f},    // right, on the ring, outside the skin quadrant
      {{230, 180, 150}, 72, 69, 100.0f}  // the skin tone, at about 128 degrees
  };
  for (const Case& c : cases) {
    const ScopeBuffers s = build_scope_buffers(solid(40, 30, c.rgb), false);
    SCOPED_TRACE(::testing::Message()
                 << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]));
    // Every sample at one point: that point is the brightest of the picture.
    const Rgb at = pixel(s.vectorscope, c.vx, c.vy);
    // The three channels must average at least 240, which leaves room for a point that is nearly
    // but not fully white.
    EXPECT_GE(at[0] + at[1] + at[2], 3 * 240)
        << int(at[0]) << "," << int(at[1]) << "," << int(at[2]);
    EXPECT_FLOAT_EQ(s.stats.skin_line_alignment_pct, c.skin_pct);
  }
  // The mean uses the Rec. 709 luma weights: 0.2126 x 230 + 0.7152 x 180 + 0.0722 x 150 = 188.5,
  // and 188.5 / 255 is 73.9 percent.
  EXPECT_NEAR(build_scope_buffers(solid(10, 10, {230, 180, 150}), true).stats.avg_ire, 73.9f,
              0.05f);
}

TEST(Scopes, GreyRampDrawsADescendingTraceAndStaysAtTheVectorscopeCentre) {
  contracts::ImageRgba8 ramp = solid(240, 20, {0, 0, 0});
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      // Runs from 0 in column 0 to 255 in column 239, so every column holds one grey over its full
      // height.
      const auto v = static_cast<std::uint8_t>(x * 255 / 239);
      testing::set_pixel(ramp, x, y, {v, v, v});
    }
  }
  const ScopeBuffers s = build_scope_buffers(ramp, true);
  // One below the bottom row, so the first column passes wherever its trace lies.
  std::uint32_t last = 136;
  for (std::uint32_t x = 0; x < 239; ++x) {
    const std::vector<std::uint32_t> rows = lit_rows(s.waveform, x);
    ASSERT_FALSE(rows.empty()) << x;
    // Rows count downwards, so a brighter column must have its topmost lit row at the same height
    // or higher than the column before.
    EXPECT_LE(rows.front(), last) << x;
    last = rows.front();
  }
  EXPECT_EQ(lit_rows(s.waveform, 0).back(), 135u);
  // The last column visited is 238, whose grey is 238 x 255 / 239 = 253, just short of white, so
  // row 1 is accepted as well as row 0.
  EXPECT_LE(last, 1u);
  for (std::uint32_t y = 0; y < kVectorscopeSize; ++y) {
    for (std::uint32_t x = 0; x < kVectorscopeSize; ++x) {
      // Greys have no chroma, so all samples fall on this one point and it is the only one allowed
      // to be bright.
      if (x == 84 && y == 84) continue;
      const Rgb p = pixel(s.vectorscope, x, y);
      EXPECT_LE(p[2], 99) << x << "," << y;  // graticule, skin line or background only
    }
  }
  EXPECT_EQ(pixel(s.vectorscope, 84, 84), (Rgb{255, 255, 255}));
}

TEST(Scopes, ParadeKeepsThreePanelsApart) {
  contracts::ImageRgba8 image = solid(300, 200, {0, 0, 0});
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) {
      // The casts wrap at 256, so x = 299 gives red 43. Red and blue thereby pass through all
      // their values, and the panels have traces at many heights.
      testing::set_pixel(image, x, y,
                         {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                          static_cast<std::uint8_t>(x + y)});
    }
  }
  const ScopeBuffers s = build_scope_buffers(image, false);
  // The panels repeat every 80 columns and the last two columns of each stay blank, which is the
  // gap between them.
  for (std::uint32_t x : {78u, 79u, 158u, 159u, 238u, 239u}) {
    EXPECT_TRUE(lit_rows(s.waveform, x).empty()) << x;
  }
  // A red panel holds only red, a blue panel only blue.
  for (std::uint32_t y = 0; y < kWaveformHeight; ++y) {
    const Rgb red = pixel(s.waveform, 10, y);
    const Rgb blue = pixel(s.waveform, 170, y);
    // Only the foreign channel is compared: green must keep its background value in the red panel,
    // and red must keep it in the blue one.
    EXPECT_EQ(red[1], background(y)[1]);
    EXPECT_EQ(blue[0], background(y)[0]);
  }
}

TEST(Scopes, SamplingGridFollowsThePictureSize) {
  // 100 x 50: every pixel is a sample, so one white pixel is one in 5,000.
  contracts::ImageRgba8 small = solid(100, 50, {0, 0, 0});
  // The very last pixel, which is counted only if the grid reaches the far corner.
  testing::set_pixel(small, 99, 49, {255, 255, 255});
  EXPECT_NEAR(build_scope_buffers(small, true).stats.clipped_highlights_pct, 100.0 / 5000, 1e-6);

  // 4000 x 3000: steps of 16 and 16, 250 x 188 samples; (8, 0) lies between them.
  contracts::ImageRgba8 large = solid(4000, 3000, {0, 0, 0});
  // On the grid, as 16 is one step and 2992 = 187 x 16 is the last of the 188 sampled rows. If the
  // pixel at (8, 0) were counted too, the share would double and miss the tolerance.
  testing::set_pixel(large, 16, 2992, {255, 255, 255});
  testing::set_pixel(large, 8, 0, {255, 255, 255});
  EXPECT_NEAR(build_scope_buffers(large, true).stats.clipped_highlights_pct, 100.0 / (250 * 188),
              1e-6);
}

}  // namespace
}  // namespace zavren::print_scopes
