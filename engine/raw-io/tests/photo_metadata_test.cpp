/*
 * Checks how camera metadata turns into PhotoMetadata, by two routes. For ordinary photos the
 * tests build a small TIFF block, wrap it in a JPEG, write it to a temp file and read it back with
 * read_photo_metadata; for raw files they fill a RawDecoderMetadata by hand and pass it to
 * metadata_from_raw. Around these sit tests of the exposure and rounding helpers, of the parser on
 * corrupt offsets, of the pixel moves for each orientation code and of the JSON form.
 */
#include "zavren/raw_io/photo_metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "temp_files.hpp"
#include "tiff_builder.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/raw_io/exif_reader.hpp"

namespace zavren::raw_io {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(ExposureTime, Table) {
  struct Case {
    std::uint32_t n, d;
    std::optional<std::string> text;
  };
  // A third of a second and shorter is written as 1/n, with n the rounded quotient: 3/1000000
  // gives 1000000 / 3, so 333333. From half a second up the value is decimal, without a fraction
  // when it is whole. A zero on either side gives no text.
  const Case cases[] = {
      {1, 250, "1/250s"}, {10, 2500, "1/250s"},     {1, 3, "1/3s"},       {2, 1, "2s"},
      {13, 10, "1.3s"},   {1, 2, "0.5s"},           {0, 1, std::nullopt}, {1, 0, std::nullopt},
      {30, 1, "30s"},     {3, 1000000, "1/333333s"}};
  for (const Case& c : cases)
    EXPECT_EQ(format_exposure_time(c.n, c.d), c.text) << c.n << "/" << c.d;
}

TEST(RationalRounding, OneDecimal) {
  // Exact comparison works because the result must be the very float that the literal 2.8f gives,
  // for 28/10 and 14/5 alike.
  EXPECT_EQ(round_rational_one_decimal(28, 10), 2.8f);
  EXPECT_EQ(round_rational_one_decimal(14, 5), 2.8f);
  EXPECT_EQ(round_rational_one_decimal(50, 1), 50.0f);
  EXPECT_EQ(round_rational_one_decimal(0, 0), std::nullopt);
  EXPECT_EQ(round_rational_one_decimal(1, 20), 0.1f);  // 0.05 rounds away from zero
}

// Builds a TIFF block with a main and an Exif directory. An empty date_original leaves tag 0x9003
// out altogether, which differs from storing a blank one. The spaces after "Canon" are there to
// test trimming.
std::vector<std::uint8_t> sample_exif(const std::string& date_original) {
  std::vector<TiffEntry> exif = {rational(0x829A, 1, 250), rational(0x829D, 28, 10),
                                 shorts(0x8827, {400}), rational(0x920A, 50, 1),
                                 ascii(0xA434, "EF50mm f/1.8 II")};
  if (!date_original.empty()) exif.push_back(ascii(0x9003, date_original));
  // TIFF wants the entries of a directory in ascending tag order, and 0x9003, appended last,
  // belongs before 0x920A. The main directory's list below is already in order.
  std::sort(exif.begin(), exif.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  return tiff_block({ascii(0x010F, "Canon   "), ascii(0x0110, "Canon EOS 5D"), shorts(0x0112, {6}),
                     ascii(0x0132, "2020:01:02 03:04:05"), ascii(0x013B, "Ann Lee"),
                     ascii(0x8298, "(c) Ann Lee")},
                    exif);
}

TEST(ReadPhotoMetadata, JpegExifFieldsAndRendering) {
  const auto path = write_temp("exif.jpg", jpeg_with_exif(sample_exif("2024:05:01 14:03:22")));
  const PhotoMetadata m = read_photo_metadata(path);
  EXPECT_EQ(m.camera_make, "Canon");
  EXPECT_EQ(m.camera_model, "Canon EOS 5D");
  EXPECT_EQ(m.lens_model, "EF50mm f/1.8 II");
  EXPECT_EQ(m.iso, 400u);
  EXPECT_EQ(m.aperture_f, 2.8f);
  EXPECT_EQ(m.shutter_speed, "1/250s");
  EXPECT_EQ(m.focal_length_mm, 50.0f);
  // The date's colons become dashes; the time keeps its own.
  EXPECT_EQ(m.captured_at, "2024-05-01 14:03:22");
  EXPECT_EQ(m.orientation, 6);
  EXPECT_EQ(m.artist, "Ann Lee");
  EXPECT_EQ(m.copyright, "(c) Ann Lee");
  EXPECT_FALSE(m.is_raw);
  EXPECT_EQ(m.bit_depth, 8);
  EXPECT_EQ(m.input_icc_profile, std::nullopt);

  auto exif = read_exif_file(path);
  ASSERT_TRUE(exif);
  // The reader itself keeps the padding and adds quotes; the trimming to "Canon" seen above
  // happens in read_photo_metadata.
  EXPECT_EQ(render_exif_field(*exif->find(0x010F, ExifDirectory::Main)), "\"Canon   \"");
}

TEST(ReadPhotoMetadata, DateFallbacksAndBlankDate) {
  // No DateTimeOriginal: the main directory's DateTime, in the reader's rendering.
  EXPECT_EQ(
      read_photo_metadata(write_temp("nodate.jpg", jpeg_with_exif(sample_exif("")))).captured_at,
      "2020-01-02 03:04:05");
  // A date of blanks and colons counts as present but unknown, so DateTime does not replace it.
  EXPECT_EQ(read_photo_metadata(
                write_temp("blank.jpg", jpeg_with_exif(sample_exif("    :  :     :  :  "))))
                .captured_at,
            "unknown");
  // Text that is not a date is passed on unchanged.
  EXPECT_EQ(
      read_photo_metadata(write_temp("odd.jpg", jpeg_with_exif(sample_exif("yesterday noon"))))
          .captured_at,
      "yesterday noon");
  // A date the camera never set, stored as NULs only: absent, so DateTime stands in.
  EXPECT_EQ(read_photo_metadata(
                write_temp("nuls.jpg", jpeg_with_exif(sample_exif(std::string(20, '\0')))))
                .captured_at,
            "2020-01-02 03:04:05");
}

TEST(ReadPhotoMetadata, NoExifGivesDefaults) {
  const fs::path fixtures = ZAVREN_FIXTURES_DIR;
  // A file without Exif, a missing file and a cut one all give the defaults, with no error to the
  // caller. The last one's segment length of 0x10 promises 14 bytes after the length field, but
  // only two follow.
  for (const fs::path& p :
       {fixtures / "photos/astronaut.png", fs::path("/nonexistent.jpg"),
        write_temp("bad.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x'})}) {
    EXPECT_EQ(read_photo_metadata(p), PhotoMetadata{}) << p;
  }
}

TEST(ReadPhotoMetadata, RealJpegFixture) {
  const fs::path p = fs::path(ZAVREN_FIXTURES_DIR) / "photos/storm_road_sky_1920x1280.jpg";
  const PhotoMetadata m = read_photo_metadata(p);
  EXPECT_EQ(m.camera_make, "Canon");
  EXPECT_EQ(m.camera_model, "Canon EOS 400D DIGITAL");
  ASSERT_TRUE(m.captured_at);
  EXPECT_EQ(m.captured_at->substr(0, 10), "2008-04-20");
}

TEST(ExifReader, HostileOffsetsAreRefused) {
  // The name is longer than four bytes, so the entry stores an offset to it. That offset sits at
  // 18: the directory starts at 8, its count takes 2 bytes, and the value field is 8 bytes into
  // the entry. Only this field is lost; the parse still succeeds.
  std::vector<std::uint8_t> block = tiff_block({ascii(0x010F, "A long maker name")});
  // Point the Make value far outside the block and the IFD count past the end.
  put32(block, 8 + 2 + 8, 0xFFFFFFF0u);
  auto exif = parse_tiff_metadata(block);
  ASSERT_TRUE(exif);
  EXPECT_EQ(exif->find(0x010F, ExifDirectory::Main), nullptr);
  std::vector<std::uint8_t> huge_count = tiff_block({shorts(0x0112, {3})});
  // The directory now claims 65535 entries in a block that holds one; the real entry must still be
  // found.
  put16(huge_count, 8, 0xFFFF);
  auto exif2 = parse_tiff_metadata(huge_count);
  ASSERT_TRUE(exif2);
  EXPECT_NE(exif2->find(0x0112, ExifDirectory::Main), nullptr);
  std::vector<std::uint8_t> bad_ifd = tiff_block({shorts(0x0112, {3})});
  // Bytes 4 to 7 hold the first directory's offset. With no readable directory the whole parse
  // fails. Adding the 2 count bytes to this offset in 32 bits would wrap round to 1, which looks
  // valid.
  put32(bad_ifd, 4, 0xFFFFFFFFu);
  EXPECT_FALSE(parse_tiff_metadata(bad_ifd));
}

TEST(MetadataFromRaw, RawRules) {
  RawDecoderMetadata raw;
  // Outer spaces and quotes are both stripped, so this must come out as plain Canon.
  raw.make = "  \"Canon\" ";
  raw.model = "EOS 30D";
  raw.exif_lens_model = " \"EF-S17-85mm\" ";
  raw.date_time_digitized = "2024:05:01 14:03:22";
  // The recommended index wins over the sensitivity of 640, and iso_speed, set further down, wins
  // over both.
  raw.recommended_exposure_index = 800;
  raw.photographic_sensitivity = 640;
  raw.exposure_time = Rational{1, 400};
  // A zero denominator means no aperture rather than zero or infinity.
  raw.f_number = Rational{0, 0};
  raw.focal_length = Rational{22, 1};
  PhotoMetadata m = metadata_from_raw(raw);
  EXPECT_EQ(m.camera_make, "Canon");
  EXPECT_EQ(m.lens_model, "EF-S17-85mm");
  EXPECT_EQ(m.captured_at, "2024:05:01 14:03:22");  // the file's own form, from DateTimeDigitized
  EXPECT_EQ(m.iso, 800u);
  EXPECT_EQ(m.shutter_speed, "1/400s");
  EXPECT_EQ(m.aperture_f, std::nullopt);
  EXPECT_EQ(m.focal_length_mm, 22.0f);
  EXPECT_EQ(m.orientation, 1);
  EXPECT_TRUE(m.is_raw);
  EXPECT_EQ(m.bit_depth, 16);
  EXPECT_EQ(m.input_icc_profile, "Camera Linear Matrix -> ACEScg f32");
  // An identified lens replaces the name from the Exif data, and is trimmed as well.
  raw.identified_lens = "  EF-S17-85mm f/4-5.6 IS USM ";
  raw.iso_speed = 100;
  m = metadata_from_raw(raw);
  EXPECT_EQ(m.lens_model, "EF-S17-85mm f/4-5.6 IS USM");
  EXPECT_EQ(m.iso, 100u);
}

// Numbers the pixels in their red byte, row by row, with green and blue zero and alpha opaque. The
// number wraps at 256, so pixels are distinct only in images up to that size.
contracts::ImageRgba8 numbered(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    px[i * 4] = static_cast<std::uint8_t>(i);
    px[i * 4 + 3] = 255;
  }
  return std::move(contracts::ImageRgba8::from_raw(w, h, std::move(px))).value();
}

TEST(Orientation, EveryCodeOnA3x2Image) {
  // Input (pixel numbers):  0 1 2
  //                         3 4 5
  struct Case {
    std::uint16_t code;
    std::uint32_t w, h;
    std::vector<std::uint8_t> order;
  };
  // Each order lists the input pixel found at each output position, row by row. Code 6 turns
  // clockwise: its first row, 3 0, is the input's left column read upwards. Codes 5 to 8 swap the
  // sides, and the out-of-range codes 0 and 9 act like 1.
  const Case cases[] = {{1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}},
                        {3, 3, 2, {5, 4, 3, 2, 1, 0}}, {4, 3, 2, {3, 4, 5, 0, 1, 2}},
                        {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
                        {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}},
                        {9, 3, 2, {0, 1, 2, 3, 4, 5}}, {0, 3, 2, {0, 1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    auto out = apply_exif_orientation(numbered(3, 2), c.code);
    ASSERT_EQ(out.width(), c.w) << c.code;
    ASSERT_EQ(out.height(), c.h) << c.code;
    std::vector<std::uint8_t> got;
    for (std::size_t i = 0; i < out.data().size(); i += 4) got.push_back(out.data()[i]);
    EXPECT_EQ(got, c.order) << "code " << c.code;
  }
  auto f = contracts::ImageRgbF32::from_raw(2, 1, {1, 2, 3, 4, 5, 6});
  auto rotated = apply_exif_orientation(*f, 6);
  EXPECT_EQ(rotated.width(), 1u);
  // Turning a row of two pixels clockwise stacks them with the left one on top, so the floats keep
  // their order and only the shape changes; split triples would show.
  EXPECT_EQ(rotated.data(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(PhotoMetadataJson, AbsentAndNonFiniteAreNull) {
  PhotoMetadata m;
  // JSON has no NaN, so it is written as null, just like an absent value. The full text also pins
  // the key order and the defaults.
  m.aperture_f = std::numeric_limits<float>::quiet_NaN();
  const std::string text = contracts::json::to_json_text(m);
  EXPECT_EQ(text,
            "{\"cameraMake\":null,\"cameraModel\":null,\"lensModel\":null,\"iso\":null,"
            "\"apertureF\":null,"
            "\"shutterSpeed\":null,\"focalLengthMm\":null,\"capturedAt\":null,\"orientation\":1,"
            "\"artist\":null,\"copyright\":null,\"isRaw\":false,\"bitDepth\":8,\"inputIccProfile\":"
            "null}");
}

}  // namespace
}  // namespace zavren::raw_io
