/*
 * Checks text and logo watermarks from the layout arithmetic up to the drawn pixels. The layout
 * and glyph tests call the pure functions with worked numbers; the drawing tests compare an image
 * with an untouched copy, so that changes outside the mark show up. Logos go through real files in
 * a TempDir, including broken ones, and a failed load must leave the image as it was. The expected
 * numbers depend on the clamps for scale and opacity, which the last test also holds the dialog's
 * sliders to.
 */
#include "zavren/exporter/watermark.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <filesystem>

#include "slider_test_support.hpp"
#include "test_support.hpp"
#include "zavren/exporter/export.hpp"

namespace zavren::exporter {
namespace {

using contracts::ImageRgba8;
using testing::TempDir;

TEST(TextWatermarkLayout, WorkedExamples) {
  const TextLayout big =
      text_watermark_layout(4000, 3000, U"Studio Ola", 0.16f, WatermarkPosition::BottomRight);
  EXPECT_NEAR(big.font_size, 105.6f, 1e-3f);
  // 0.88 of the font size.
  EXPECT_NEAR(big.advance, 92.928f, 1e-3f);
  // Ten characters at 92.928 make 929.28, rounded up so that the box holds the whole text. The
  // height goes from 105.6 to 106 in the same way.
  EXPECT_EQ(big.box_width, 930u);
  EXPECT_EQ(big.box_height, 106u);
  EXPECT_EQ(big.margin, 96);
  // 4000 - 930 - 96 = 2974, and for y 3000 - 106 - 96 = 2798.
  EXPECT_EQ(big.origin.x, 2974);
  EXPECT_EQ(big.origin.y, 2798);

  const std::u32string long_text(54, U'A');
  const TextLayout narrow =
      text_watermark_layout(1000, 800, long_text, 0.16f, WatermarkPosition::BottomRight);
  // Here the width decides: 54 characters of 0.88 font size each may fill 84 % of the image, or
  // 840 pixels.
  EXPECT_NEAR(narrow.font_size, 0.84f * 1000 / (0.88f * 54), 1e-3f);  // ≈ 17.68
  // Overlong text counts 54 characters.
  EXPECT_EQ(
      text_watermark_layout(1000, 800, std::u32string(80, U'B'), 0.16f, WatermarkPosition::Center)
          .characters,
      54u);
}

TEST(TextWatermarkLayout, ScaleBoundsAndPositions) {
  const std::u32string t = U"AB";
  // Scales outside 0.05 to 0.5 draw as the nearest bound. The sizes are compared with each other,
  // so this holds whatever the size formula is.
  EXPECT_EQ(text_watermark_layout(4000, 3000, t, 0.01f, WatermarkPosition::TopLeft).font_size,
            text_watermark_layout(4000, 3000, t, 0.05f, WatermarkPosition::TopLeft).font_size);
  EXPECT_EQ(text_watermark_layout(1000, 1000, t, 0.9f, WatermarkPosition::TopLeft).font_size,
            text_watermark_layout(1000, 1000, t, 0.5f, WatermarkPosition::TopLeft).font_size);
  struct Case {
    WatermarkPosition p;
    std::int64_t x, y;
  };
  // 1000 × 500 image, 100 × 50 box, margin max(round(16), 14) = 16.
  for (const Case c :
       {Case{WatermarkPosition::BottomRight, 884, 434},
        Case{WatermarkPosition::BottomLeft, 16, 434}, Case{WatermarkPosition::TopRight, 884, 16},
        Case{WatermarkPosition::TopLeft, 16, 16}, Case{WatermarkPosition::Center, 450, 225}}) {
    // Right and bottom subtract box and margin, 1000 - 100 - 16 = 884 and 500 - 50 - 16 = 434.
    // Center ignores the margin: (1000 - 100) / 2 = 450.
    const BoxOrigin o = place_box(1000, 500, 100, 50, c.p);
    EXPECT_EQ(o.x, c.x);
    EXPECT_EQ(o.y, c.y);
  }
  // A box larger than the image is pinned to 0.
  const BoxOrigin o = place_box(100, 100, 500, 500, WatermarkPosition::BottomRight);
  // Without the pin, 100 - 500 less the margin would put the origin at a negative position.
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
}

TEST(StrokeFont, SegmentCounts) {
  // Characters the font lacks, such as '!' and ß, give no segments, just like a space. Changing a
  // glyph's strokes means changing its count here.
  const std::pair<char32_t, std::size_t> counts[] = {
      {'A', 3},  {'B', 10}, {'C', 7},   {'D', 6},        {'E', 4},   {'F', 3},  {'G', 9},
      {'H', 3},  {'I', 3},  {'J', 4},   {'K', 3},        {'L', 2},   {'M', 4},  {'N', 3},
      {'O', 8},  {'P', 6},  {'Q', 9},   {'R', 7},        {'S', 11},  {'T', 2},  {'U', 5},
      {'V', 2},  {'W', 4},  {'X', 2},   {'Y', 3},        {'Z', 3},   {'0', 9},  {'1', 3},
      {'2', 6},  {'3', 11}, {'4', 3},   {'5', 8},        {'6', 11},  {'7', 2},  {'8', 15},
      {'9', 11}, {U'&', 9}, {U'@', 13}, {U'\u00A9', 13}, {U'\'', 1}, {U'-', 1}, {U'\u2014', 1},
      {U'.', 1}, {U'/', 1}, {U'_', 1},  {U'\u00B7', 1},  {U' ', 0},  {U'!', 0}, {U'\u00DF', 0},
  };
  for (const auto& [c, n] : counts)
    EXPECT_EQ(glyph_segments(c).size(), n) << static_cast<std::uint32_t>(c);
  // 'a' - 32 is 'A'. Lower case has as many strokes as its capital; only the counts are compared,
  // not the shapes.
  for (char32_t c = 'a'; c <= 'z'; ++c)
    EXPECT_EQ(glyph_segments(c).size(), glyph_segments(c - 32).size());
  // Accents append to the base letter: ś = S + acute, ñ = N + tilde (3), ł = L + slash, ü = U +
  // umlaut (2).
  EXPECT_EQ(glyph_segments(U'\u015B').size(), 12u);
  // N has 3 strokes and the tilde adds 3.
  EXPECT_EQ(glyph_segments(U'\u00D1').size(), 6u);
  EXPECT_EQ(glyph_segments(U'\u0142').size(), 3u);
  // U has 5 strokes and the umlaut adds 2.
  EXPECT_EQ(glyph_segments(U'\u00FC').size(), 7u);
  EXPECT_EQ(glyph_segments(U'\u0105').size(), 4u);  // ą
  EXPECT_EQ(glyph_segments(U'\u017C').size(), 4u);  // ż
  // Every stroke stays inside the cell's reach.
  for (char32_t c :
       std::u32string(U"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789&@\u00A9\u0104\u00D3\u0141")) {
    for (const GlyphSegment& s : glyph_segments(c)) {
      for (float x : {s.x0, s.x1})
        EXPECT_TRUE(x >= -0.05f && x <= 0.7f) << static_cast<std::uint32_t>(c);
      // The range goes past 0 to 1 on both sides, so a glyph may reach beyond its font-size box.
      // Code that places or clips text has to allow for that.
      for (float y : {s.y0, s.y1})
        EXPECT_TRUE(y >= -0.28f && y <= 1.14f) << static_cast<std::uint32_t>(c);
    }
  }
}

// Compares colour only, so a change in alpha alone does not count. Both images must have the same
// size, as b is read with a's indices.
std::size_t changed_pixels(const ImageRgba8& a, const ImageRgba8& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.data().size(); i += 4) {
    if (a.data()[i] != b.data()[i] || a.data()[i + 1] != b.data()[i + 1] ||
        a.data()[i + 2] != b.data()[i + 2])
      ++n;
  }
  return n;
}

TEST(TextWatermark, DrawsInItsBoxOnly) {
  // An alpha of 77 is neither 0 nor 255, so a blend that writes alpha would show.
  const ImageRgba8 original = testing::gradient(640, 400, 77);
  ImageRgba8 img = original;
  draw_text_watermark(img, "Ślub Año 2024 © ola@studio", 0.45f, WatermarkPosition::BottomRight,
                      0.16f);
  EXPECT_GT(changed_pixels(img, original), 200u);
  // Text, scale and position must repeat those of the draw call, or the pixels are held against
  // the wrong box.
  const TextLayout layout = text_watermark_layout(640, 400, U"Ślub Año 2024 © ola@studio", 0.16f,
                                                  WatermarkPosition::BottomRight);
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      const std::size_t i = (std::size_t{y} * 640 + x) * 4;
      ASSERT_EQ(img.data()[i + 3], 77);  // alpha untouched
      // Allows 30 pixels to the left and 60 above the box for strokes and accents that reach out
      // of it. The mark sits bottom right, so only these two sides are checked.
      const bool near = x + 30 >= layout.origin.x && y + 60 >= layout.origin.y;
      if (!near) {
        ASSERT_EQ(img.data()[i], original.data()[i]) << x << "," << y;
      }
    }
  }
}

TEST(TextWatermark, OpacityBoundsSizeLimitsAndBlankText) {
  const ImageRgba8 original = testing::solid(300, 200, 60);
  auto drawn = [&](float opacity, std::string_view text = "AAA") {
    ImageRgba8 img = original;
    draw_text_watermark(img, text, opacity, WatermarkPosition::Center, 0.2f);
    return img;
  };
  // Opacity 0 does not switch the watermark off: it draws as 0.08, which the next check confirms
  // is visible.
  EXPECT_EQ(drawn(0.0f), drawn(0.08f));
  EXPECT_NE(drawn(0.0f), original);
  EXPECT_EQ(drawn(2.0f), drawn(1.0f));
  EXPECT_EQ(drawn(1.0f, "   "), original);  // spaces have no glyphs

  // One short side is enough to skip the text, even with the other at 500 pixels.
  for (const auto& [w, h] : {std::pair{60u, 500u}, std::pair{500u, 63u}}) {
    ImageRgba8 small = testing::solid(w, h, 60);
    const ImageRgba8 before = small;
    draw_text_watermark(small, "STUDIO", 1.0f, WatermarkPosition::Center, 0.5f);
    EXPECT_EQ(small, before);
  }
}

TEST(LogoWatermark, TransparencyPlacementAndSizeLimits) {
  TempDir dir;
  // A 40 × 40 logo: transparent except a 10 × 10 opaque white square in its middle.
  std::vector<std::uint8_t> px(40 * 40 * 4, 0);
  // The square covers 15 to 24 in both directions, leaving a clear border of 15 pixels all round.
  for (int y = 15; y < 25; ++y) {
    for (int x = 15; x < 25; ++x) {
      std::uint8_t* p = px.data() + (y * 40 + x) * 4;
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  }
  const std::string logo = dir.file("logo.png");
  testing::write_rgba_png(logo, ImageRgba8::from_raw(40, 40, std::move(px)).value());

  // Image 200 × 100: T = min(max(round(0.2·100·1.65) = 33, 24), 116) = 33; margin 14.
  const ImageRgba8 original = testing::solid(200, 100, 20);
  ImageRgba8 img = original;
  ASSERT_TRUE(draw_logo_watermark(img, logo, 1.0f, WatermarkPosition::BottomRight, 0.2f));
  // The logo's top left corner, (153, 53).
  const std::int64_t x0 = 200 - 33 - 14, y0 = 100 - 33 - 14;
  std::size_t changed = 0;
  for (std::int64_t y = 0; y < 100; ++y) {
    for (std::int64_t x = 0; x < 200; ++x) {
      const std::uint8_t v = img.data()[(y * 200 + x) * 4];
      // Scaling from 40 to 33 pixels moves the square from 15..25 to about 12.4..20.6. The window
      // 10..23 leaves about two pixels each side for the blur of resampling.
      const bool in_square = x >= x0 + 10 && x < x0 + 23 && y >= y0 + 10 && y < y0 + 23;
      if (v != 20) {
        ++changed;
        EXPECT_TRUE(in_square) << x << "," << y;
      }
    }
  }
  // The scaled square covers about 8.25 * 8.25 = 68 pixels, so 50 leaves room for rounding at its
  // edges.
  EXPECT_GT(changed, 50u);

  // At a corner of a small image nothing is written outside it (the image stays valid).
  ImageRgba8 small = testing::solid(40, 40, 20);
  EXPECT_TRUE(draw_logo_watermark(small, logo, 1.0f, WatermarkPosition::TopLeft, 0.5f));
  // 60 pixels wide gets a logo; 31 gets none and the file is not even opened.
  ImageRgba8 tall = testing::solid(60, 500, 20);
  EXPECT_TRUE(draw_logo_watermark(tall, logo, 1.0f, WatermarkPosition::Center, 0.5f));
  EXPECT_NE(tall, testing::solid(60, 500, 20));
  ImageRgba8 thin = testing::solid(31, 500, 20);
  // The path does not exist, so success proves that the size is checked before the file is opened.
  EXPECT_TRUE(
      draw_logo_watermark(thin, dir.file("missing.png"), 1.0f, WatermarkPosition::Center, 0.5f));
  EXPECT_EQ(thin, testing::solid(31, 500, 20));
}

TEST(LogoWatermark, UnreadableLogoFails) {
  TempDir dir;
  const std::string junk = dir.file("logo.png");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // loop reads it.
  std::ofstream(junk) << "not an image";
  ImageRgba8 img = testing::solid(100, 100, 20);
  for (const std::string& path : {junk, dir.file("missing.png")}) {
    auto r = draw_logo_watermark(img, path, 1.0f, WatermarkPosition::Center, 0.2f);
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix. The reason behind it differs between the two files
    // and is left open.
    EXPECT_EQ(
        r.error().to_string().rfind("Export error: Cannot load watermark logo " + path + ": ", 0),
        0u)
        << r.error().to_string();
  }
  EXPECT_EQ(img, testing::solid(100, 100, 20));
}

TEST(LogoWatermark, HostileLogoFilesFailWithoutTakingMemoryOrBlocking) {
  TempDir dir;
  // A decompression bomb: a 9000 × 8000 one-bit PNG of zeros is about 10 KB on disk but would
  // take 288 MB as RGBA.
  const std::string bomb = dir.file("bomb.png");
  {
    std::FILE* f = std::fopen(bomb.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 9000, 8000, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One bit per pixel makes 9000 / 8 = 1125 bytes a row, and the same row is written 8000 times.
    const std::vector<std::uint8_t> row(9000 / 8, 0);
    for (int y = 0; y < 8000; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  // A real logo cut short.
  std::vector<std::uint8_t> px(64 * 64 * 4, 200);
  const std::string whole = dir.file("whole.png");
  testing::write_rgba_png(whole, ImageRgba8::from_raw(64, 64, std::move(px)).value());
  const auto size = std::filesystem::file_size(whole);
  std::filesystem::copy_file(whole, dir.file("cut.png"));
  std::filesystem::resize_file(dir.file("cut.png"), size / 2);
  // A FIFO nobody writes to, and a folder.
  const std::string fifo = dir.file("fifo.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.png"));

  struct Case {
    std::string path;
    // Empty means that only the prefix is compared.
    std::string reason;
  };
  // Opening a FIFO for reading can wait for a writer, and /dev/zero never ends, so both must be
  // turned down by file type. In the last case a C string would stop at the NUL and name
  // whole.png, a valid logo; the error shows that the full path was looked at.
  for (const Case& c :
       {Case{bomb, "image too large for a logo (9000 x 8000)"}, Case{dir.file("cut.png"), ""},
        Case{fifo, "not a regular file"}, Case{dir.file("folder.png"), "not a regular file"},
        Case{"/dev/zero", "not a regular file"},
        Case{whole + std::string(1, '\0') + ".txt", "Invalid argument"}}) {
    SCOPED_TRACE(c.path);
    ImageRgba8 img = testing::solid(100, 100, 20);
    auto r = draw_logo_watermark(img, c.path, 1.0f, WatermarkPosition::Center, 0.2f);
    ASSERT_FALSE(r);
    const std::string prefix = "Export error: Cannot load watermark logo " + c.path + ": ";
    EXPECT_EQ(r.error().to_string().rfind(prefix, 0), 0u) << r.error().to_string();
    if (!c.reason.empty()) {
      EXPECT_EQ(r.error().to_string(), prefix + c.reason);
    }
    // The image must come back untouched, with no part of a logo drawn before the failure.
    EXPECT_EQ(img, testing::solid(100, 100, 20));
  }
}

// The export dialog's watermark sliders offer only sizes and opacities the watermarks draw as
// given (they clamp the scale to 0.05..0.5 and the opacity to 0.08..1).
TEST(Watermark, DialogSlidersStayWithinWhatTheWatermarksDraw) {
  // The scale and opacity bounds repeat the clamps tested in ScaleBoundsAndPositions and
  // OpacityBoundsSizeLimitsAndBlankText, so change them together.
  EXPECT_EQ(contracts::test::check_sliders_within<ExportSettings>({{"jpegQuality", 50, 100},
                                                                   {"watermarkScale", 0.05f, 0.5f},
                                                                   {"watermarkOpacity", 0.08f, 1}}),
            3);
}

}  // namespace
}  // namespace zavren::exporter
