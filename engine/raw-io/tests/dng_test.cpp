// Synthetic DNG files from a test-side writer: a monochrome sensor, and a file whose sensor data
// is cut off but which carries a JPEG preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_files.hpp"
#include "tiff_builder.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/raw_io/session_import.hpp"

namespace zavren::raw_io {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The two sizes differ so that a quarter turn shows in the reported width and height. At two bytes
// a sample the sensor strip takes 64 × 48 × 2 = 6144 bytes.
constexpr std::uint32_t kW = 64, kH = 48;

// A diagonal ramp of little-endian 16-bit samples, brighter towards the bottom right.
std::vector<std::uint8_t> ramp_pixels() {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      // Multiplies before dividing, since (x + y) / 112 would be 0 everywhere in integers. The
      // values run from 1000 at the first pixel to 1000 + 110 * 60000 / 112 = 59928 at the last,
      // below the white level of 65535.
      const std::uint16_t v = static_cast<std::uint16_t>(1000 + (x + y) * 60000 / (kW + kH));
      px.push_back(static_cast<std::uint8_t>(v));
      px.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return px;
}

// The sensor directory for both kinds of file: `mono_dng` extends it into the main directory,
// `preview_only_dng` uses it unchanged as the SubIFD. The entries are already in ascending tag
// order, which the second use relies on.
std::vector<TiffEntry> raw_entries(std::uint32_t strip_offset, std::uint32_t strip_bytes) {
  return {longs(254, {0}),
          longs(256, {kW}),
          longs(257, {kH}),
          shorts(258, {16}),
          shorts(259, {1}),
          shorts(262, {34892}),
          longs(273, {strip_offset}),
          shorts(277, {1}),
          longs(278, {kH}),
          longs(279, {strip_bytes}),
          shorts(284, {1}),
          longs(50717, {65535})};
}

// Monochrome linear DNG: one IFD holding the sensor data, with an orientation code and an
// optional EXIF directory.
std::vector<std::uint8_t> mono_dng(std::uint16_t orientation, std::vector<TiffEntry> exif = {}) {
  const std::vector<std::uint8_t> px = ramp_pixels();
  const auto build = [&](std::uint32_t strip_offset) {
    std::vector<TiffEntry> e = raw_entries(strip_offset, static_cast<std::uint32_t>(px.size()));
    e.push_back(ascii(271, "Zavren"));
    e.push_back(ascii(272, "Mono Test"));
    e.push_back(shorts(274, {orientation}));
    e.push_back(bytes_entry(50706, 1, 4, {1, 4, 0, 0}));
    e.push_back(ascii(50708, "Zavren Mono Test"));
    // The entries added above have lower tags than 50717, the last one of `raw_entries`. Only this
    // directory is sorted here; the caller has to pass `exif` in tag order.
    std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    return tiff_block(e, exif);
  };
  // Measures with a zero offset, then builds again with the real one. The length stays the same,
  // so the pixels land where the strip offset points.
  std::vector<std::uint8_t> out = build(0);
  out = build(static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), px.begin(), px.end());
  return out;
}

// IFD0 is a JPEG preview, its SubIFD the sensor data, which is cut off at the end of the file.
std::vector<std::uint8_t> preview_only_dng(const std::vector<std::uint8_t>& jpeg, std::uint32_t jw,
                                           std::uint32_t jh, std::uint16_t orientation) {
  // Returns the two directories together with the position of the second, which the first has to
  // name in tag 330 and which is known only after a build.
  const auto build = [&](std::uint32_t raw_ifd, std::uint32_t jpeg_at, std::uint32_t strip_at) {
    std::vector<TiffEntry> e0 = {longs(254, {1}),
                                 longs(256, {jw}),
                                 longs(257, {jh}),
                                 shorts(258, {8, 8, 8}),
                                 shorts(259, {7}),
                                 shorts(262, {6}),
                                 ascii(271, "Zavren"),
                                 ascii(272, "Preview Test"),
                                 longs(273, {jpeg_at}),
                                 shorts(274, {orientation}),
                                 shorts(277, {3}),
                                 longs(278, {jh}),
                                 longs(279, {static_cast<std::uint32_t>(jpeg.size())}),
                                 longs(330, {raw_ifd}),
                                 bytes_entry(50706, 1, 4, {1, 4, 0, 0})};
    std::vector<std::uint8_t> out(8);
    // The TIFF header: "II" for little-endian, the number 42, and the first directory at byte 8,
    // right after the header.
    out[0] = out[1] = 'I';
    put16(out, 2, 42);
    put32(out, 4, 8);
    append_ifd(out, e0);
    // Directories start on an even byte, so an odd end is rounded up, for instance 301 to 302.
    // This has to agree with where `append_ifd` puts the directory.
    const auto raw_at = static_cast<std::uint32_t>(out.size() + (out.size() & 1));
    append_ifd(out, raw_entries(strip_at, kW * kH * 2));
    return std::make_pair(out, raw_at);
  };
  // The first build, with zero offsets, gives the position of the sensor directory and the length
  // of the header. The second puts the JPEG at that length and claims the sensor strip right
  // behind it.
  auto [first, raw_at] = build(0, 0, 0);
  const auto jpeg_at = static_cast<std::uint32_t>(first.size());
  auto [out, raw_at2] = build(raw_at, jpeg_at, jpeg_at + static_cast<std::uint32_t>(jpeg.size()));
  // The offsets from the first build hold only if the second has the same layout.
  EXPECT_EQ(raw_at, raw_at2);
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;  // the sensor strip would follow here
}

TEST(SyntheticDng, MonochromeSensorDevelopsToGrey) {
  const fs::path p = write_temp("mono.dng", mono_dng(6));
  auto loaded = decode_raw_to_acescg(p, std::nullopt, nullptr, 0, "DNG");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->meta.width, kH);  // orientation 6 turns 64 × 48 upright to 48 × 64
  EXPECT_EQ(loaded->meta.height, kW);
  EXPECT_EQ(loaded->meta.exif.orientation, 6);
  EXPECT_EQ(loaded->meta.exif.input_icc_profile, "Camera Linear Matrix -> ACEScg f32");
  const auto& d = loaded->image.data();
  for (std::size_t i = 0; i < d.size(); i += 4) {
    ASSERT_EQ(d[i], d[i + 1]) << i;
    ASSERT_EQ(d[i + 1], d[i + 2]) << i;
  }
  // Compares the red of the first and last upright pixels. Orientation 6 brings the sensor's
  // bottom left (x + y = 47, value 26178) to the first and its top right (x + y = 63, value 34750)
  // to the last, so a turn the other way would fail here.
  EXPECT_LT(d[0], d[d.size() - 4]);  // the ramp survives
  auto linear = import_photo_linear(p);
  ASSERT_TRUE(linear);
  // The linear picture has three floats a pixel and no alpha, hence the step of 3.
  for (std::size_t i = 0; i < linear->image.data().size(); i += 3) {
    ASSERT_EQ(linear->image.data()[i], linear->image.data()[i + 2]);
    ASSERT_GE(linear->image.data()[i], 0.0f);
  }
}

TEST(SyntheticDng, NulAndBlankTextsAreAbsent) {
  // Keeps every byte of the value, NULs included, and counts them all. It adds no terminator, so
  // the cases append their own where they want one.
  const auto text = [](std::uint16_t tag, std::string value) {
    std::vector<std::uint8_t> d(value.begin(), value.end());
    return bytes_entry(tag, 2, static_cast<std::uint32_t>(d.size()), d);
  };
  // As long as a normal EXIF date: 19 characters and the closing NUL.
  const std::string nuls(20, '\0');
  struct Case {
    std::string name;
    std::vector<TiffEntry> exif;
    std::optional<std::string> captured_at;
  };
  const Case cases[] = {
      // The date of a camera without a clock: NULs only; the digitised date stands in.
      {"nul_original.dng",
       {text(0x9003, nuls), text(0x9004, std::string("2021:06:07 08:09:10") + '\0')},
       "2021:06:07 08:09:10"},
      {"nul_both.dng", {text(0x9003, nuls), text(0x9004, nuls)}, std::nullopt},
      {"blank.dng", {text(0x9003, std::string(19, ' ') + '\0')}, std::nullopt},
      // A real date padded with NULs keeps its text.
      {"padded.dng",
       {text(0x9003, std::string("2024:05:01 14:03:22") + nuls)},
       "2024:05:01 14:03:22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TiffEntry> exif = c.exif;
    // Every case also carries an exposure time, which shows that the EXIF directory was read even
    // when no date comes out of it.
    exif.push_back(rational(0x829A, 1, 250));
    // The exposure tag 0x829A was added last but belongs before the date tags 0x9003 and 0x9004.
    std::sort(exif.begin(), exif.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    const fs::path p = write_temp(c.name, mono_dng(1, exif));
    auto loaded = decode_raw_to_acescg(p, std::nullopt, nullptr, 0, "DNG");
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->meta.exif.captured_at, c.captured_at);
    EXPECT_EQ(loaded->meta.exif.shutter_speed, "1/250s");
  }
}

TEST(SyntheticDng, CutOffSensorDataFallsBackToThePreview) {
  // A flat opaque colour, so the later pixel check does not depend on which corner the rotation
  // puts first.
  std::vector<std::uint8_t> px(40 * 30 * 4, 0);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = 200, px[i + 1] = 120, px[i + 2] = 40, px[i + 3] = 255;
  auto image = std::move(ImageRgba8::from_raw(40, 30, std::move(px))).value();
  const auto jpeg = encode_jpeg_bytes(image, 95);
  ASSERT_TRUE(jpeg);
  // The preview's 40 × 30 differs from the sensor's 64 × 48, so the sizes below show which picture
  // was used.
  const fs::path p = write_temp("preview_only.dng", preview_only_dng(*jpeg, 40, 30, 8));
  auto loaded = decode_raw_to_acescg(p, std::nullopt, nullptr, 123, "DNG");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // This text tells the fallback from a developed sensor, which reports "Camera Linear Matrix ->
  // ACEScg f32" instead.
  EXPECT_EQ(loaded->meta.exif.input_icc_profile, "Embedded RAW Preview (sRGB)");
  EXPECT_EQ(loaded->meta.display_icc_profile, "sRGB IEC61966-2.1");
  EXPECT_EQ(loaded->meta.color_space, "ACEScg Linear f32 (RAW Demosaic)");
  EXPECT_EQ(loaded->meta.width, 30u);  // orientation 8 applied to the preview
  EXPECT_EQ(loaded->meta.height, 40u);
  // JPEG is lossy, so the red of 200 may come back slightly off.
  EXPECT_NEAR(loaded->image.data()[0], 200, 4);
  // The session list has to take the same fallback and report the upright size too, without an
  // error.
  const SessionPhotoEntry entry = import_photo_isolated(p, 300);
  ASSERT_FALSE(entry.error) << *entry.error;
  EXPECT_EQ(entry.width, 30u);
  EXPECT_EQ(entry.height, 40u);
}

}  // namespace
}  // namespace zavren::raw_io
