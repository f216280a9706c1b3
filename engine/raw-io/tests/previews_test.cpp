#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "temp_files.hpp"
#include "zavren/raw_io/calibration_chart.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/raw_io/session_import.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::raw_io {
namespace {

namespace fs = std::filesystem;
using testing::write_temp;
const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

ImageRgba8 solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a = 255) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

TEST(Histogram, BinCountIsClamped) {
  const ImageRgba8 img = solid(2, 2, 1, 2, 3);
  for (auto [asked, got] :
       {std::pair{0u, 32u}, {16u, 32u}, {32u, 32u}, {100u, 100u}, {1000u, 256u}}) {
    const Histogram h = compute_histogram(img, asked);
    EXPECT_EQ(h.bins, got);
    EXPECT_EQ(h.luma.size(), got);
  }
}

TEST(Histogram, RedPixelAndGreyImage) {
  Histogram h = compute_histogram(solid(1, 1, 255, 0, 0), 128);
  EXPECT_EQ(h.r[127], 1.0f);
  EXPECT_EQ(h.g[0], 1.0f);
  EXPECT_EQ(h.b[0], 1.0f);
  EXPECT_EQ(h.luma[26], 1.0f);
  float others = 0;
  for (std::size_t i = 0; i < 128; ++i)
    others += (i == 127 ? 0 : h.r[i]) + (i == 26 ? 0 : h.luma[i]);
  EXPECT_EQ(others, 0.0f);
  // Alpha is ignored: a transparent grey counts with its colour.
  h = compute_histogram(solid(3, 3, 10, 10, 10, 0), 128);
  for (const auto* ch : {&h.r, &h.g, &h.b, &h.luma}) EXPECT_EQ((*ch)[4], 1.0f);
  EXPECT_EQ(compute_histogram(ImageRgba8{}, 64).r, std::vector<float>(64, 0.0f));
}

TEST(Histogram, SamplingStepKeepsLargeImagesBounded) {
  // 4000 × 3000: every 60th pixel, 200000 samples; a half-bright, half-dark split shows the
  // proportion survives sampling.
  std::vector<std::uint8_t> px(4000ull * 3000 * 4, 0);
  for (std::size_t i = 0; i < px.size() / 2; ++i) px[i] = 255;
  auto img = std::move(ImageRgba8::from_raw(4000, 3000, std::move(px))).value();
  const Histogram h = compute_histogram(img, 256);
  EXPECT_NEAR(h.r[255], 1.0f, 1e-6);
  EXPECT_NEAR(h.r[0], 1.0f, 0.01f);  // about as many dark as bright samples
}

TEST(PreviewEncoding, JpegAndPngRoundTrip) {
  const ImageRgba8 img = solid(16, 8, 200, 100, 50, 0);
  auto jpeg = encode_jpeg_bytes(img, 90);
  ASSERT_TRUE(jpeg);
  auto back = decode_image_bytes(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image.width(), 16u);
  EXPECT_NEAR(back->image.data()[0], 200, 3);
  EXPECT_EQ(back->image.data()[3], 255);  // alpha dropped, not composited
  auto png = encode_rgb_image_bytes(img);
  ASSERT_TRUE(png);
  auto png_back = decode_image_bytes(*png);
  ASSERT_TRUE(png_back);
  EXPECT_EQ(png_back->image.data()[0], 200);
  EXPECT_EQ(png_back->image.data()[1], 100);
  auto empty = encode_jpeg_bytes(ImageRgba8{}, 80);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), contracts::EngineError::Kind::ImageDecode);
  EXPECT_EQ(jpeg_data_url({1, 2, 3}), "data:image/jpeg;base64,AQID");
}

// The strip encoder joins separately encoded strips with restart markers: the joined stream must
// decode to exactly the pixels of a one-piece encoding of the same picture (a strip joined at the
// wrong place, a wrong marker number or a missed partial MCU row would show), and its bytes must
// not depend on threads. A real photo, whole (strips of full MCU rows) and cut to sides that end
// in partial MCUs, with more strips than the eight restart marker numbers.
TEST(PreviewEncoding, StripJpegDecodesLikeOnePieceEncoding) {
  auto photo = decode_image_file(kFixtures / "photos" / "forest_path_2560x1600.jpg");
  ASSERT_TRUE(photo) << photo.error().text();
  const ImageRgba8& full = photo->image;
  auto cut = [&](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::memcpy(&px[std::size_t{y} * w * 4], &full.data()[std::size_t{y} * full.width() * 4],
                  std::size_t{w} * 4);
    }
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = static_cast<std::uint8_t>(i);
    return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
  };
  for (const ImageRgba8& picture : {cut(full.width(), full.height()), cut(1001, 777)}) {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < picture.data().size(); i += 4) {
      rgb.insert(rgb.end(), picture.data().begin() + i, picture.data().begin() + i + 3);
    }
    auto one_piece = encode_jpeg_rgb(rgb, picture.width(), picture.height(), 96);
    auto strips = encode_jpeg_rgbx(picture, 96);
    ASSERT_TRUE(one_piece && strips);
    EXPECT_NE(*strips, *one_piece);  // restart markers present
    auto a = decode_image_bytes(*one_piece);
    auto b = decode_image_bytes(*strips);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->image.width(), picture.width());
    EXPECT_EQ(b->image.height(), picture.height());
    EXPECT_TRUE(a->image.data() == b->image.data()) << picture.width() << " x " << picture.height();

    support::set_parallel_enabled(false);
    auto serial = encode_jpeg_rgbx(picture, 96);
    support::set_parallel_enabled(true);
    ASSERT_TRUE(serial);
    EXPECT_TRUE(*serial == *strips);
  }
}

// The export's encoder: packed RGB in strips, at both colour resolutions, decodes to exactly the
// pixels of the one-piece encoding, for a whole photo and one cut to partial MCUs on both sides,
// and its bytes do not depend on threads nor on whether the colours come packed or as RGBA rows.
TEST(PreviewEncoding, RgbStripJpegDecodesLikeOnePieceEncoding) {
  auto photo = decode_image_file(kFixtures / "photos" / "forest_path_2560x1600.jpg");
  ASSERT_TRUE(photo) << photo.error().text();
  const ImageRgba8& full = photo->image;
  struct Case {
    std::uint32_t w, h;
    bool full_colour;
    int quality;
  };
  for (const Case c :
       {Case{full.width(), full.height(), true, 92}, Case{full.width(), full.height(), false, 80},
        Case{1001, 777, true, 95}, Case{1001, 777, false, 60}, Case{37, 9, true, 92}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " full colour " +
                 std::to_string(c.full_colour));
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < c.h; ++y) {
      const std::uint8_t* row = full.data().data() + std::size_t{y} * full.width() * 4;
      for (std::uint32_t x = 0; x < c.w; ++x) rgb.insert(rgb.end(), row + x * 4, row + x * 4 + 3);
    }
    auto one_piece = encode_jpeg_rgb(rgb, c.w, c.h, c.quality, c.full_colour);
    auto strips = encode_jpeg_rgb_strips(rgb, c.w, c.h, c.quality, c.full_colour);
    ASSERT_TRUE(one_piece && strips);
    auto a = decode_image_bytes(*one_piece);
    auto b = decode_image_bytes(*strips);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->image.width(), c.w);
    EXPECT_EQ(b->image.height(), c.h);
    EXPECT_TRUE(a->image.data() == b->image.data());

    support::set_parallel_enabled(false);
    auto serial = encode_jpeg_rgb_strips(rgb, c.w, c.h, c.quality, c.full_colour);
    support::set_parallel_enabled(true);
    ASSERT_TRUE(serial);
    EXPECT_TRUE(*serial == *strips);

    // The same colours read from RGBA rows, whatever their alpha, give the very same bytes.
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      rgba.insert(rgba.end(), rgb.begin() + static_cast<std::ptrdiff_t>(i),
                  rgb.begin() + static_cast<std::ptrdiff_t>(i + 3));
      rgba.push_back(static_cast<std::uint8_t>(i * 7));
    }
    auto picture = ImageRgba8::from_raw(c.w, c.h, std::move(rgba));
    ASSERT_TRUE(picture);
    auto from_rgba = encode_jpeg_rgbx(*picture, c.quality, c.full_colour);
    ASSERT_TRUE(from_rgba);
    EXPECT_TRUE(*from_rgba == *strips);
  }
  // A buffer shorter than the picture is refused.
  const std::vector<std::uint8_t> short_rgb(10 * 10 * 3 - 1);
  EXPECT_FALSE(encode_jpeg_rgb_strips(short_rgb, 10, 10, 90, true));
}

// The strip PNG encoder: every picture decodes to exactly its colours (alpha dropped), whatever
// its shape (one strip or many, rows of one pixel, a one-pixel picture); the photo comes out no
// bigger than the one-piece encoder's, and the bytes do not depend on threads.
TEST(PreviewEncoding, StripPngDecodesToThePictureColours) {
  auto photo = decode_image_file(kFixtures / "photos" / "forest_path_2560x1600.jpg");
  ASSERT_TRUE(photo) << photo.error().text();
  const ImageRgba8& full = photo->image;
  auto cut = [&](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t from =
            (std::size_t{y % full.height()} * full.width() + x % full.width()) * 4;
        std::memcpy(&px[(std::size_t{y} * w + x) * 4], &full.data()[from], 4);
      }
    }
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = static_cast<std::uint8_t>(i);
    return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
  };
  const ImageRgba8 pictures[] = {cut(full.width(), full.height()),
                                 cut(1001, 777),
                                 cut(1, 1),
                                 cut(3, 1000),
                                 cut(6000, 3),
                                 cut(1, 300)};
  for (const ImageRgba8& picture : pictures) {
    SCOPED_TRACE(std::to_string(picture.width()) + " x " + std::to_string(picture.height()));
    auto png = encode_png_rgbx(picture, 9);
    ASSERT_TRUE(png) << png.error().text();
    auto decoded = decode_image_bytes(*png);
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_EQ(decoded->image.width(), picture.width());
    ASSERT_EQ(decoded->image.height(), picture.height());
    std::vector<std::uint8_t> opaque(picture.data().begin(), picture.data().end());
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    EXPECT_TRUE(std::equal(opaque.begin(), opaque.end(), decoded->image.data().begin()));

    support::set_parallel_enabled(false);
    auto serial = encode_png_rgbx(picture, 9);
    support::set_parallel_enabled(true);
    ASSERT_TRUE(serial);
    EXPECT_TRUE(*serial == *png);
  }
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < full.data().size(); i += 4) {
    rgb.insert(rgb.end(), full.data().begin() + i, full.data().begin() + i + 3);
  }
  auto one_piece = encode_png_rgb(rgb, full.width(), full.height());
  auto strips = encode_png_rgbx(full, 9);
  ASSERT_TRUE(one_piece && strips);
  EXPECT_LE(strips->size(), one_piece->size());
}

// Each row takes the first filter of the smallest cost: rows made for each of the five filters
// (small values, noise, the Paeth prediction, a ramp, a copy of the row above) are
// filtered as pinned. The stream inside the one data chunk is inflated and hashed, so the pin
// holds whatever the compressor makes of it.
TEST(PreviewEncoding, StripPngRowsTakeTheirPinnedFilters) {
  constexpr std::uint32_t kWidth = 61, kHeight = 40;
  constexpr std::size_t kRow = std::size_t{kWidth} * 3;
  std::vector<std::uint8_t> rgb(kRow * kHeight);
  std::uint32_t seed = 2024;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = &rgb[y * kRow];
    const std::uint8_t* above = y > 0 ? row - kRow : nullptr;
    for (std::size_t i = 0; i < kRow; ++i) {
      const int left = i >= 3 ? row[i - 3] : 0;
      const int up = above ? above[i] : 0;
      const int up_left = above && i >= 3 ? above[i - 3] : 0;
      const int p = left + up - up_left;
      const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - up_left);
      const int paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : up_left;
      switch (y % 5) {
        case 0:
          row[i] = static_cast<std::uint8_t>((next() & 1) * 2);
          break;
        case 1:
          row[i] = static_cast<std::uint8_t>(next());
          break;
        case 2:
          row[i] = static_cast<std::uint8_t>(paeth + (next() & 1));
          break;
        case 3:
          row[i] = static_cast<std::uint8_t>(i * 7);
          break;
        default:
          row[i] = static_cast<std::uint8_t>(up);
          break;
      }
    }
  }
  std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4, 255);
  for (std::size_t p = 0; p < std::size_t{kWidth} * kHeight; ++p) {
    std::memcpy(&rgba[p * 4], &rgb[p * 3], 3);
  }
  const auto picture = ImageRgba8::from_raw(kWidth, kHeight, std::move(rgba)).value();
  auto png = encode_png_rgbx(picture, 3);
  ASSERT_TRUE(png) << png.error().text();
  constexpr std::size_t kIdatData = 8 + 25 + 8;  // signature, header chunk, data chunk's head
  ASSERT_GT(png->size(), kIdatData);
  ASSERT_EQ(std::memcmp(png->data() + kIdatData - 4, "IDAT", 4), 0);
  const std::size_t idat = (std::size_t{(*png)[kIdatData - 8]} << 24) |
                           (std::size_t{(*png)[kIdatData - 7]} << 16) |
                           (std::size_t{(*png)[kIdatData - 6]} << 8) | (*png)[kIdatData - 5];
  std::vector<std::uint8_t> rows((kRow + 1) * kHeight);
  uLongf rows_size = rows.size();
  ASSERT_EQ(uncompress(rows.data(), &rows_size, png->data() + kIdatData, idat), Z_OK);
  ASSERT_EQ(rows_size, rows.size());
  std::set<std::uint8_t> filters;
  for (std::size_t i = 0; i < rows.size(); i += kRow + 1) filters.insert(rows[i]);
  EXPECT_EQ(filters.size(), 5u);
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint8_t b : rows) h = (h ^ b) * 1099511628211ull;
  EXPECT_EQ(h, 4761230673444767866ull);
}

// The one Lanczos3 resampler (previews, export sizes, watermark logos): a flat image stays flat
// at every size, up or down, each channel on its own.
TEST(Resample, Lanczos3KeepsFlatImagesFlat) {
  struct Case {
    std::uint32_t w, h, nw, nh;
  };
  const Case cases[] = {
      {1, 1, 7, 3}, {40, 30, 13, 9}, {13, 9, 40, 30}, {64, 2, 3, 1}, {5, 5, 5, 6}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> flat(std::size_t{c.w} * c.h * 4);
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>(37 + i % 4);
    const auto out = resize_lanczos3(
        contracts::ImageRgba8::from_raw(c.w, c.h, std::move(flat)).value(), c.nw, c.nh);
    ASSERT_EQ(out.width(), c.nw);
    ASSERT_EQ(out.height(), c.nh);
    for (std::size_t i = 0; i < out.data().size(); ++i) {
      ASSERT_EQ(out.data()[i], 37 + i % 4) << c.w << "x" << c.h << " to " << c.nw << "x" << c.nh;
    }
  }
}

// Both resamplers give the bytes they gave when each made a whole-size horizontal pass before
// its vertical one (the digests were taken then), on one thread and on many: reductions (the
// viewport's picture, thumbnails), enlargements and one-pixel edges, on a noisy picture.
TEST(Resample, BothFiltersKeepTheirBytesOnAnyThreadCount) {
  struct Case {
    std::uint32_t w, h, nw, nh;
    bool triangle;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {2560, 1707, 778, 519, true, 12232066526005705429ull},
      {2560, 1707, 1600, 1067, true, 12604712186975485887ull},
      {997, 13, 61, 1, true, 16650812482025983036ull},
      {1, 1, 13, 9, true, 5654276885643599449ull},
      {37, 5, 19, 3, true, 2387335303617440873ull},
      {300, 200, 901, 601, true, 5914396499545953641ull},
      {2560, 1707, 778, 519, false, 4150301347242210125ull},
      {300, 200, 901, 601, false, 2908342049180296321ull},
      {5, 700, 3, 11, false, 10905846693515991172ull},
  };
  const auto fnv = [](const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> noisy(std::size_t{c.w} * c.h * 4);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < noisy.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      noisy[i] = static_cast<std::uint8_t>((i / 4 % 251) + (seed >> 28));
    }
    const auto src = contracts::ImageRgba8::from_raw(c.w, c.h, std::move(noisy)).value();
    const auto run = [&] {
      return c.triangle ? resize_triangle(src, c.nw, c.nh) : resize_lanczos3(src, c.nw, c.nh);
    };
    support::set_parallel_enabled(false);
    const auto serial = run();
    support::set_parallel_enabled(true);
    const auto pooled = run();
    ASSERT_EQ(pooled.width(), c.nw);
    ASSERT_EQ(pooled.height(), c.nh);
    EXPECT_EQ(serial.data(), pooled.data()) << c.w << "x" << c.h << " to " << c.nw << "x" << c.nh;
    EXPECT_EQ(fnv(pooled.data()), c.digest)
        << c.w << "x" << c.h << " to " << c.nw << "x" << c.nh << (c.triangle ? " triangle" : "");
  }
}

// The one PNG writer: every layout its callers use reads back as written (RGB and RGBA bytes,
// 16-bit samples stored most significant byte first, the ICC profile), in memory and to a file;
// a short buffer or an unknown depth is refused.
TEST(PngWriter, EveryLayoutReadsBackAsWritten) {
  const std::uint32_t w = 5, h = 3;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + 11);
  auto four = encode_png_rgba(rgba, w, h);
  ASSERT_TRUE(four) << four.error().text();
  auto read = decode_image_bytes(*four);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(std::vector<std::uint8_t>(read->image.data().begin(), read->image.data().end()), rgba);

  std::vector<std::uint8_t> big_endian(std::size_t{w} * h * 3 * 2);
  for (std::size_t i = 0; i < big_endian.size(); ++i) {
    big_endian[i] = static_cast<std::uint8_t>(i * 53 + 7);
  }
  std::ifstream icc_file(fs::path(ZAVREN_FIXTURES_DIR) / "icc/compatibleWithAdobeRGB1998.icc",
                         std::ios::binary);
  const std::vector<std::uint8_t> icc{std::istreambuf_iterator<char>(icc_file), {}};
  if (icc.empty()) GTEST_SKIP() << "fixture missing: icc/compatibleWithAdobeRGB1998.icc";
  PngOptions deep;
  deep.bit_depth = 16;
  deep.compression_level = 1;
  deep.icc_profile = icc;
  const fs::path file = fs::temp_directory_path() / ("png_writer_" + std::to_string(::getpid()));
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    auto written = write_png_rgb(out, big_endian, w, h, deep);
    std::fclose(out);
    ASSERT_TRUE(written) << written.error().text();
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  fs::remove(file);
  auto deep_read = decode_image_bytes(bytes, {}, {}, true);
  ASSERT_TRUE(deep_read) << deep_read.error().text();
  EXPECT_EQ(deep_read->bit_depth, 16);
  EXPECT_EQ(deep_read->icc_profile, icc);
  ASSERT_EQ(deep_read->samples16.size(), std::size_t{w} * h * 4);
  for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t i = (p * 3 + c) * 2;
      ASSERT_EQ(deep_read->samples16[p * 4 + c], (big_endian[i] << 8) | big_endian[i + 1]) << p;
    }
  }

  EXPECT_FALSE(encode_png_rgb(std::vector<std::uint8_t>(w * h * 3 - 1), w, h));
  EXPECT_FALSE(encode_png_rgba(rgba, w, h + 1));
  EXPECT_FALSE(encode_png_rgb(std::vector<std::uint8_t>(w * h * 3), w, h, PngOptions{12}));
}

// The JPEG writer stores colour at half resolution unless asked for every pixel's colour (the
// export's high-quality deliveries): the first component's sampling factors in the frame header.
TEST(PreviewEncoding, JpegColourResolutionFollowsTheRequest) {
  const std::uint32_t w = 24, h = 16;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  for (const auto& [full, factors] : {std::pair{false, 0x22}, std::pair{true, 0x11}}) {
    auto jpeg = encode_jpeg_rgb(rgb, w, h, 95, full);
    ASSERT_TRUE(jpeg) << jpeg.error().text();
    std::size_t sof = 2;
    while (sof + 4 < jpeg->size() && !((*jpeg)[sof] == 0xFF && (*jpeg)[sof + 1] == 0xC0)) {
      sof += 2 + ((std::size_t{(*jpeg)[sof + 2]} << 8) | (*jpeg)[sof + 3]);
    }
    ASSERT_LT(sof + 11, jpeg->size());
    EXPECT_EQ((*jpeg)[sof + 11], factors) << "full colour " << full;
    EXPECT_EQ(jpeg_dimensions(*jpeg), std::make_pair(w, h));
  }
}

TEST(CalibrationChart, WorkedPixelsAndMeta) {
  auto a = build_calibration_chart(1280, 820);
  auto b = build_calibration_chart(1280, 820);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->meta.id, b->meta.id);
  EXPECT_EQ(a->image, b->image);
  const auto px = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = a->image.data().data() + (std::size_t{y} * 1280 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(0, 0), (std::array<int, 4>{110, 82, 58, 255}));
  EXPECT_EQ(px(1279, 819), (std::array<int, 4>{65, 48, 33, 255}));
  const auto centre = px(640, 377);
  EXPECT_NEAR(centre[0], 213, 1);
  EXPECT_NEAR(centre[1], 158, 1);
  EXPECT_NEAR(centre[2], 122, 1);
  EXPECT_EQ(px(180, 730), (std::array<int, 4>{20, 20, 20, 255}));   // first patch, first row
  EXPECT_EQ(px(1099, 787), (std::array<int, 4>{96, 62, 46, 255}));  // last patch, last row
  EXPECT_NE(px(179, 760), (std::array<int, 4>{20, 20, 20, 255}));
  EXPECT_NE(px(640, 788)[0], px(640, 787)[0]);
  EXPECT_EQ(a->meta.filename, "Zavren_Studio_Calibration_Chart.png");
  EXPECT_EQ(a->meta.source_path, std::nullopt);
  EXPECT_EQ(a->meta.file_size_bytes, 1280u * 820 * 4);
  EXPECT_EQ(a->meta.exif.bit_depth, 32);
  EXPECT_EQ(a->meta.exif.shutter_speed, "1/250s");
  auto empty = build_calibration_chart(0, 10);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->meta.file_size_bytes, 0u);
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(const SessionPhotoEntry& e) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(e.thumbnail_data_url->rfind(prefix, 0), 0u);
  auto bytes =
      support::decode_base64(std::string_view(*e.thumbnail_data_url).substr(prefix.size()));
  EXPECT_TRUE(bytes);
  return jpeg_dimensions(*bytes).value_or(std::make_pair(0u, 0u));
}

TEST(SessionImport, RawUsesEmbeddedJpeg) {
  const SessionPhotoEntry e = import_photo_isolated(kFixtures / "raw/canon_eos30d.cr2", 300);
  ASSERT_FALSE(e.error) << *e.error;
  EXPECT_TRUE(e.is_raw);
  EXPECT_EQ(e.format, "CR2");
  EXPECT_EQ(e.width, 1728u);  // the embedded image's size, not the sensor's
  EXPECT_EQ(e.height, 1152u);
  EXPECT_EQ(thumbnail_size(e), std::make_pair(300u, 200u));
  EXPECT_EQ(e.exif.camera_model, "EOS 30D");
  EXPECT_EQ(e.file_size_bytes, 7523286u);
  EXPECT_NE(e.exif.input_icc_profile, std::string(kEmbeddedPreviewLabel));
}

// A raw cut short (1.5 MB of the 7.5 MB file: its embedded JPEG whole, its sensor data not) is
// marked as one that opens from the camera's preview; its thumbnail still comes from that JPEG.
TEST(SessionImport, RawCutShortIsMarkedAsItsEmbeddedPreview) {
  std::ifstream in(kFixtures / "raw/canon_eos30d.cr2", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  for (const std::size_t keep : {std::size_t{1500000}, bytes.size() - 1}) {
    SCOPED_TRACE(keep);
    const SessionPhotoEntry e = import_photo_isolated(
        write_temp("cut.cr2", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + keep)), 300);
    ASSERT_FALSE(e.error) << *e.error;
    ASSERT_TRUE(e.thumbnail_data_url);
    EXPECT_EQ(e.exif.input_icc_profile, std::string(kEmbeddedPreviewLabel));
  }
}

TEST(SessionImport, SmallJpegIsEnlargedToTheEdge) {
  auto jpeg = encode_jpeg_bytes(solid(120, 80, 10, 20, 30), 90);
  const SessionPhotoEntry e = import_photo_isolated(write_temp("small.jpg", *jpeg), 300);
  ASSERT_FALSE(e.error) << *e.error;
  EXPECT_EQ(e.width, 120u);
  EXPECT_EQ(e.height, 80u);
  EXPECT_EQ(thumbnail_size(e), std::make_pair(300u, 200u));
  EXPECT_FALSE(e.is_raw);
}

TEST(SessionImport, FailuresBecomeEntryErrors) {
  const SessionPhotoEntry bad_raw =
      import_photo_isolated(write_temp("bad.nef", std::vector<std::uint8_t>(64, 1)), 300);
  ASSERT_TRUE(bad_raw.error);
  EXPECT_TRUE(bad_raw.is_raw);
  EXPECT_TRUE(bad_raw.exif.is_raw);
  EXPECT_EQ(bad_raw.exif.bit_depth, 0);
  EXPECT_EQ(bad_raw.thumbnail_data_url, std::nullopt);
  EXPECT_EQ(bad_raw.width, 0u);
  const SessionPhotoEntry noext = import_photo_isolated(write_temp("noextension", {1, 2, 3}), 300);
  EXPECT_EQ(noext.format, "IMG");
  EXPECT_FALSE(noext.is_raw);
  ASSERT_TRUE(noext.error);
  const SessionPhotoEntry missing = import_photo_isolated("/nonexistent/a.jpg", 300);
  EXPECT_EQ(missing.file_size_bytes, 0u);
  ASSERT_TRUE(missing.error);
}

TEST(QuickPreview, EmbeddedOrReducedJpegAndNeverASensorDevelop) {
  const auto pixels_of = [](const QuickPreview& q) {
    const std::string_view prefix = "data:image/jpeg;base64,";
    EXPECT_EQ(q.data_url.rfind(prefix, 0), 0u);
    auto bytes = support::decode_base64(std::string_view(q.data_url).substr(prefix.size()));
    EXPECT_TRUE(bytes);
    return jpeg_dimensions(*bytes).value_or(std::make_pair(0u, 0u));
  };
  auto raw = quick_photo_preview(kFixtures / "raw/canon_eos30d.cr2", 1600);
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::make_pair(raw->width, raw->height), std::make_pair(1728u, 1152u));
  EXPECT_EQ(pixels_of(*raw), std::make_pair(1600u, 1067u));
  auto jpeg = quick_photo_preview(
      write_temp("quick.JPG", *encode_jpeg_bytes(solid(2400, 1600, 10, 20, 30), 90)), 600);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(std::make_pair(jpeg->width, jpeg->height), std::make_pair(2400u, 1600u));
  EXPECT_EQ(pixels_of(*jpeg), std::make_pair(600u, 400u));
  // Nothing quick: a PNG, a raw file without an embedded picture, a missing or broken file.
  for (const fs::path& none :
       {write_temp("quick.png", *encode_rgb_image_bytes(solid(64, 64, 1, 2, 3))),
        write_temp("quick.nef", std::vector<std::uint8_t>(64, 1)), fs::path("/nonexistent/a.jpg"),
        write_temp("broken.jpg", {0xFF, 0xD8, 0xFF, 0x00})}) {
    EXPECT_FALSE(quick_photo_preview(none, 600)) << none;
  }
}

}  // namespace
}  // namespace zavren::raw_io
