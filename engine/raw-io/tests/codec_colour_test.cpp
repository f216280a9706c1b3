// Ordinary files at their own depth and in their own colours: 16-bit PNG and TIFF, embedded RGB
// profiles into ACEScg, CMYK JPEG and TIFF through their CMYK profile, TIFF orientation.
#include <gtest/gtest.h>
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::raw_io {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path temp_path(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / "zavren_raw_io_colour_tests";
  fs::create_directories(dir);
  return dir / name;
}

// A PNG of `w` × 1 pixels, RGB, 8 or 16 bits (16-bit samples given big-endian by libpng's rule,
// passed here as numbers), with an optional iCCP chunk.
fs::path write_png(const std::string& name, std::uint32_t w, int depth,
                   const std::vector<std::uint16_t>& samples,
                   const std::vector<std::uint8_t>& icc = {}) {
  const fs::path p = temp_path(name);
  FILE* f = std::fopen(p.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, 1, depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) {
    png_set_iCCP(png, info, "icc", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
  }
  png_write_info(png, info);
  std::vector<std::uint8_t> row;
  for (std::uint16_t v : samples) {
    if (depth == 16) row.push_back(static_cast<std::uint8_t>(v >> 8));
    row.push_back(static_cast<std::uint8_t>(v));
  }
  png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return p;
}

// A TIFF of w × h pixels with `spp` samples per pixel of `bps` bits in one strip.
fs::path write_tiff(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint16_t spp,
                    std::uint16_t bps, std::uint16_t photometric, const void* data,
                    std::uint16_t orientation = ORIENTATION_TOPLEFT,
                    const std::vector<std::uint8_t>& icc = {}) {
  const fs::path p = temp_path(name);
  TIFF* t = TIFFOpen(p.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  if (!icc.empty()) {
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  }
  const std::size_t bytes = std::size_t{w} * h * spp * (bps / 8);
  TIFFWriteEncodedStrip(t, 0, const_cast<void*>(data), static_cast<tmsize_t>(bytes));
  TIFFClose(t);
  return p;
}

// A CMYK JPEG written the way Adobe's programs write it: inverted inks and the APP14 marker.
fs::path write_cmyk_jpeg(const std::string& name, const std::vector<std::uint8_t>& inks,
                         std::uint32_t w, const std::vector<std::uint8_t>& icc) {
  const fs::path p = temp_path(name);
  FILE* f = std::fopen(p.c_str(), "wb");
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = 8;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  std::vector<std::uint8_t> row(inks.size());
  for (std::size_t i = 0; i < inks.size(); ++i) row[i] = static_cast<std::uint8_t>(255 - inks[i]);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return p;
}

TEST(CodecDepth, SixteenBitPngAndTiffKeepTheirSamples) {
  // Two colours that 8 bits cannot tell apart.
  const std::vector<std::uint16_t> samples = {0x1000, 0x2000, 0x3000, 0x1040, 0x2040, 0x3040};
  const fs::path png = write_png("deep.png", 2, 16, samples);
  const fs::path tif =
      write_tiff("deep.tif", 2, 1, 3, 16, PHOTOMETRIC_RGB, samples.data(), ORIENTATION_TOPLEFT);
  for (const fs::path& p : {png, tif}) {
    SCOPED_TRACE(p.string());
    auto decoded = decode_image_file(p, {}, true);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->bit_depth, 16);
    ASSERT_EQ(decoded->samples16.size(), 8u);
    EXPECT_EQ(decoded->samples16[0], 0x1000);
    EXPECT_EQ(decoded->samples16[4], 0x1040);
    EXPECT_EQ(decoded->samples16[3], 0xFFFF);
    // The 8-bit image is the rounded reduction; both pixels agree there.
    EXPECT_EQ(decoded->image.data()[0], decoded->image.data()[4]);
    // Without the request the 16-bit samples are not kept.
    EXPECT_TRUE(decode_image_file(p)->samples16.empty());

    auto linear = import_photo_linear(p);
    ASSERT_TRUE(linear) << linear.error().to_string();
    EXPECT_EQ(linear->metadata.bit_depth, 16);
    EXPECT_EQ(linear->metadata.input_icc_profile, "sRGB IEC61966-2.1");
    const auto& px = linear->image.data();
    EXPECT_GT(px[3], px[0]) << "the second pixel is brighter at 16 bits";
    // ACEScg green of sRGB (0x1000, 0x2000, 0x3000) / 65535: 0.0701937 · 0.00515 + 0.9163539 ·
    // 0.01435 + 0.0134524 · 0.0294 ≈ 0.0139 (8 bits would give 0x20 / 255 → 0.0144).
    EXPECT_NEAR(px[1], 0.0139f, 0.001f);
  }
}

TEST(CodecDepth, TiledSixteenBitTiffWithPartialEdgeTiles) {
  // 20 × 10 pixels in 16 × 16 tiles: the right-hand tiles and the bottom rows are partial.
  constexpr std::uint32_t w = 20, h = 10, t = 16;
  const fs::path p = temp_path("tiled16.tif");
  TIFF* tif = TIFFOpen(p.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, t);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, t);
  const auto sample = [](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint16_t>(x * 3000 + y * 200 + c * 7);
  };
  std::vector<std::uint16_t> tile(t * t * 3);
  for (std::uint32_t ty = 0; ty < h; ty += t) {
    for (std::uint32_t tx = 0; tx < w; tx += t) {
      for (std::uint32_t y = 0; y < t; ++y) {
        for (std::uint32_t x = 0; x < t; ++x) {
          for (int c = 0; c < 3; ++c) tile[(y * t + x) * 3 + c] = sample(tx + x, ty + y, c);
        }
      }
      TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
    }
  }
  TIFFClose(tif);
  auto d = decode_image_file(p, {}, true);
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_EQ(d->samples16.size(), std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(d->samples16[(y * w + x) * 4 + c], sample(x, y, c)) << x << "," << y;
      }
    }
  }
}

TEST(CodecColour, EmbeddedRgbProfileConvertsIntoAcescg) {
  const auto adobe = file_bytes(kFixtures / "icc/compatibleWithAdobeRGB1998.icc");
  ASSERT_FALSE(adobe.empty());
  const std::vector<std::uint16_t> green_white = {0, 255, 0, 255, 255, 255};
  auto plain = import_photo_linear(write_png("srgb_green.png", 2, 8, green_white));
  auto tagged = import_photo_linear(write_png("adobe_green.png", 2, 8, green_white, adobe));
  ASSERT_TRUE(plain && tagged);
  EXPECT_EQ(tagged->metadata.input_icc_profile, "Compatible with Adobe RGB (1998)");
  EXPECT_EQ(tagged->icc_profile, adobe);
  // Adobe RGB's green is more saturated than sRGB's: less red and blue in ACEScg.
  const auto& s = plain->image.data();
  const auto& a = tagged->image.data();
  EXPECT_LT(a[0] / a[1], s[0] / s[1] * 0.7f);
  // White stays white in both (relative colorimetric).
  for (int c = 3; c < 6; ++c) {
    EXPECT_NEAR(s[c], 1.0f, 0.01f);
    EXPECT_NEAR(a[c], 1.0f, 0.01f);
  }
  // A profile that does not open falls back to sRGB under its fallback name (libpng refuses to
  // write one, libtiff does not).
  std::vector<std::uint8_t> broken(adobe.begin(), adobe.begin() + 200);
  const std::uint8_t gw[] = {0, 255, 0, 255, 255, 255};
  auto fallback = import_photo_linear(
      write_tiff("broken_icc.tif", 2, 1, 3, 8, PHOTOMETRIC_RGB, gw, ORIENTATION_TOPLEFT, broken));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->metadata.input_icc_profile, "sRGB IEC61966-2.1 (Fallback)");
  EXPECT_NEAR(fallback->image.data()[1], s[1], 1e-5f);
}

TEST(CodecColour, CmykJpegAndTiffGoThroughTheirCmykProfile) {
  const auto fogra = file_bytes(kFixtures / "icc/FOGRA39L_coated.icc");
  ASSERT_FALSE(fogra.empty());
  // Pixels: no ink, full cyan, full magenta + yellow, full black.
  const std::vector<std::uint8_t> inks = {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255};
  std::vector<std::uint8_t> tiff_inks;
  for (int y = 0; y < 8; ++y) tiff_inks.insert(tiff_inks.end(), inks.begin(), inks.end());
  const fs::path jpg = write_cmyk_jpeg("cmyk.jpg", inks, 4, fogra);
  const fs::path tif = write_tiff("cmyk.tif", 4, 8, 4, 8, PHOTOMETRIC_SEPARATED, tiff_inks.data(),
                                  ORIENTATION_TOPLEFT, fogra);
  for (const fs::path& p : {jpg, tif}) {
    SCOPED_TRACE(p.string());
    auto d = decode_image_file(p);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->icc_profile.empty()) << "the pixels are sRGB after the CMYK conversion";
    EXPECT_EQ(d->cmyk_profile_name, "FOGRA39L Coated");
    auto linear = import_photo_linear(p);
    ASSERT_TRUE(linear);
    EXPECT_EQ(linear->metadata.input_icc_profile, "FOGRA39L Coated");
    const auto& px = d->image.data();
    // Unprinted paper is white.
    EXPECT_GE(px[0], 245);
    EXPECT_GE(px[1], 245);
    EXPECT_GE(px[2], 245);
    // Press cyan is well inside sRGB's cyan: its green is far below the plain formula's 255.
    EXPECT_LT(px[4], 40);
    EXPECT_LT(px[5], 190);
    EXPECT_GT(px[6], 200);
    // Magenta + yellow print a red.
    EXPECT_GT(px[8], 200);
    EXPECT_LT(px[9], 70);
    // Full black alone is a dark grey on a press, not pure black.
    EXPECT_GT(px[12], 20);
    EXPECT_LT(px[12], 90);
    EXPECT_EQ(px[15], 255);
  }
  // Without a profile the plain ink mix stands: full cyan is (0, 255, 255).
  auto plain = decode_image_file(write_cmyk_jpeg("cmyk_plain.jpg", inks, 4, {}));
  ASSERT_TRUE(plain);
  EXPECT_LE(plain->image.data()[4], 3);
  EXPECT_GE(plain->image.data()[5], 252);
}

TEST(CodecOrientation, TiffPixelsComeInStoredOrderForTheOrientationStep) {
  // 2 × 2 stored pixels: red, green / blue, white; Orientation 3 (rotate 180°).
  const std::uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  const fs::path p = write_tiff("rot180.tif", 2, 2, 3, 8, PHOTOMETRIC_RGB, px, 3);
  auto d = decode_image_file(p);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->image.data()[0], 255);  // stored top-left red
  EXPECT_EQ(d->image.data()[1], 0);
  // Opened through the import, the orientation is applied once: white comes to the top left.
  auto linear = import_photo_linear(p);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->metadata.orientation, 3);
  EXPECT_NEAR(linear->image.data()[0], 1.0f, 0.01f);
  EXPECT_NEAR(linear->image.data()[2], 1.0f, 0.01f);
}

}  // namespace
}  // namespace zavren::raw_io
