/*
 * Decodes a real Canon CR2 fixture whole, cut in half and with a forced exception, and feeds in
 * files that are not raw at all, checking sizes, metadata and error texts. decode_raw_to_acescg
 * gives either an image with its metadata or an error, so the tests assert which one they got
 * before reading it. import_photo_linear runs on the same fixture for its float pixels and for the
 * flag that tells a sensor decode from the embedded JPEG. The last tests cover the file extension
 * rules and the 8-bit display encoding.
 */
#include "zavren/raw_io/photo_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "import_hooks.hpp"
#include "temp_files.hpp"

namespace zavren::raw_io {
namespace {

namespace fs = std::filesystem;
using testing::scratch_dir;
using testing::write_temp;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;
const fs::path kCr2 = kFixtures / "raw/canon_eos30d.cr2";

// A file that cannot be opened gives an empty vector, not an error. The empty braces stand for the
// end-of-stream iterator, so the vector is built from a range of bytes.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RawImport, CanonCr2DecodesUprightWithMetadata) {
  auto r = decode_raw_to_acescg(kCr2, std::nullopt, nullptr, fs::file_size(kCr2), "CR2");
  ASSERT_TRUE(r) << r.error().to_string();
  const LoadedImage& img = *r;
  const PhotoMetadata& m = img.meta.exif;
  EXPECT_EQ(m.camera_make, "Canon");
  EXPECT_EQ(m.camera_model, "EOS 30D");
  EXPECT_TRUE(m.is_raw);
  EXPECT_EQ(m.bit_depth, 16);
  EXPECT_EQ(m.input_icc_profile, "Camera Linear Matrix -> ACEScg f32");
  // The decoder's colour matrix for the camera, which a camera profile is applied against.
  ASSERT_TRUE(m.camera_xyz.has_value());
  const std::array<float, 9> eos30d = {0.6257f, -0.0303f, -0.1000f, -0.7880f, 1.5621f,
                                       0.2396f, -0.1714f, 0.1904f,  0.7046f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR((*m.camera_xyz)[i], eos30d[i], 1e-4f) << i;
  EXPECT_EQ(img.meta.color_space, "ACEScg Linear f32 (RAW Demosaic)");
  EXPECT_EQ(img.meta.display_icc_profile, "sRGB IEC61966-2.1");
  EXPECT_EQ(img.meta.format, "CR2");
  EXPECT_EQ(img.meta.filename, "canon_eos30d.cr2");
  EXPECT_EQ(img.meta.file_size_bytes, 7523286u);
  EXPECT_EQ(img.meta.id.size(), 36u);
  // In the 36-character text form of a UUID, index 14 is the version digit, and 4 marks a random
  // one.
  EXPECT_EQ(img.meta.id[14], '4');
  EXPECT_EQ(img.image.width(), img.meta.width);
  EXPECT_EQ(img.image.height(), img.meta.height);
  // The 30D records 3504 × 2336 active pixels; the decoder's crop is within a few pixels of it.
  const bool landscape = m.orientation < 5;
  // The pixels are already upright while m.orientation keeps the file's code, so for codes 5 to 8,
  // which swap the sides, the sensor's long side is the height.
  const std::uint32_t long_side = landscape ? img.meta.width : img.meta.height;
  EXPECT_NEAR(long_side, 3504, 24);
  std::printf("CR2: %ux%u orientation %u iso %s f %s shutter %s focal %s date %s\n", img.meta.width,
              img.meta.height, m.orientation, m.iso ? std::to_string(*m.iso).c_str() : "-",
              m.aperture_f ? std::to_string(*m.aperture_f).c_str() : "-",
              m.shutter_speed.value_or("-").c_str(),
              m.focal_length_mm ? std::to_string(*m.focal_length_mm).c_str() : "-",
              m.captured_at.value_or("-").c_str());
}

TEST(RawImport, PreviewEdgeLimitsTheLongerSide) {
  auto r = decode_raw_to_acescg(kCr2, 512u, nullptr, 0, "CR2");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(std::max(r->image.width(), r->image.height()), 512u);
  // The metadata keeps the full picture's size even though the pixels were reduced to 512.
  EXPECT_GT(std::max(r->meta.width, r->meta.height), 3000u);
}

TEST(RawImport, LinearImportGivesAcescgFloats) {
  auto r = import_photo_linear(kCr2);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->from_embedded_preview);
  double sum = 0;
  float mn = 1e9f;
  for (float v : r->image.data()) {
    sum += v;
    mn = std::min(mn, v);
  }
  // -0.0f compares equal to 0.0f, so both zeros pass and a negative sample fails.
  EXPECT_GE(mn, -0.0f);
  const double mean = sum / r->image.data().size();
  // The bounds catch a black or blown-out picture, and NaN too: std::min keeps mn when v is NaN,
  // but the mean becomes NaN and both comparisons fail.
  EXPECT_GT(mean, 0.005);
  EXPECT_LT(mean, 0.9);
}

TEST(RawImport, NonRawContentIsUnsupported) {
  const auto psd = write_temp("layers.cr2", file_bytes(kFixtures / "psd/parallax_mountain.psd"));
  const auto garbage = write_temp("garbage.cr2", std::vector<std::uint8_t>(4096, 0x5A));
  for (const fs::path& p : {psd, garbage}) {
    auto r = decode_raw_to_acescg(p, std::nullopt, nullptr, 0, "CR2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), contracts::EngineError::Kind::ImageDecode);
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason
    // after the colon is left open.
    EXPECT_EQ(r.error().text().rfind("Unsupported RAW " + p.string() + ": ", 0), 0u)
        << r.error().text();
  }
}

TEST(RawImport, MissingFileAndDirectoryFailToOpen) {
  const fs::path dir = scratch_dir() / "folder.cr2";
  fs::create_directories(dir);
  for (const fs::path& p : {fs::path("/nonexistent/x.cr2"), dir}) {
    auto r = decode_raw_to_acescg(p, std::nullopt, nullptr, 0, "CR2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("Failed opening RAW " + p.string() + ": ", 0), 0u)
        << r.error().text();
  }
}

TEST(RawImport, ExceptionInSensorStageIsIsolated) {
  detail::set_sensor_stage_hook([] { throw std::runtime_error("boom"); });
  auto r = decode_raw_to_acescg(kCr2, std::nullopt, nullptr, 0, "CR2");
  // The hook is cleared before the assertions because a failing ASSERT_FALSE leaves the test at
  // once, and the throwing hook would stay set for later decodes.
  detail::set_sensor_stage_hook(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().to_string(),
      "Image decode error: Isolated panic prevented while decoding corrupt RAW " + kCr2.string());
}

TEST(RawImport, TruncatedRawFallsBackToEmbeddedJpeg) {
  auto bytes = file_bytes(kCr2);
  // Half of the file still holds the whole embedded JPEG but not all of the sensor data, so the
  // decode succeeds with the JPEG's pixels.
  bytes.resize(bytes.size() / 2);
  const auto p = write_temp("truncated.cr2", bytes);
  auto r = decode_raw_to_acescg(p, std::nullopt, nullptr, bytes.size(), "CR2");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->meta.color_space, "ACEScg Linear f32 (RAW Demosaic)");
  EXPECT_EQ(r->meta.display_icc_profile, "sRGB IEC61966-2.1");
  // The colour space label is the same as after a sensor decode; this profile label is what tells
  // the two apart.
  EXPECT_EQ(r->meta.exif.input_icc_profile, "Embedded RAW Preview (sRGB)");
  EXPECT_EQ(r->image.width(), r->meta.width);
  EXPECT_EQ(r->meta.width, 1728u);  // the embedded JPEG's size, upright
  EXPECT_EQ(r->meta.height, 1152u);
  auto linear = import_photo_linear(p);
  ASSERT_TRUE(linear) << linear.error().to_string();
  EXPECT_TRUE(linear->from_embedded_preview);
  EXPECT_EQ(linear->image.width(), 1728u);
}

TEST(Extensions, RawAndSupportedFiles) {
  for (const char* e : {"cr2", "CR2", "Cr2", "nef", "3fr", "x3f", "raw", "DNG"})
    EXPECT_TRUE(is_raw_extension(e)) << e;
  // "cr" and "cr22" catch a match on part of an extension.
  for (const char* e : {"JPG", "TIFF", "tif", "", "cr", "cr22", "jxl"})
    EXPECT_FALSE(is_raw_extension(e)) << e;
  const fs::path dir = scratch_dir() / "album.jpg";
  fs::create_directories(dir);
  EXPECT_FALSE(is_supported_photo_file(dir));
  EXPECT_FALSE(is_supported_photo_file(write_temp("photo.jxl", {1, 2, 3})));
  EXPECT_FALSE(is_supported_photo_file(write_temp("noext", {1, 2, 3})));
  // Three arbitrary bytes pass, so the answer rests on the extension, in any letter case, and not
  // on the content.
  EXPECT_TRUE(is_supported_photo_file(write_temp("photo.JpEg", {1, 2, 3})));
  EXPECT_TRUE(is_supported_photo_file(kCr2));
}

TEST(DisplayEncoding, SinglePrecisionTruncation) {
  struct Case {
    float v;
    std::uint8_t expected;
  };
  // Scaled values are cut, not rounded: 0.0031308 × 12.92 × 255 is about 10.3 and gives 10, while
  // 1.0 ends just under 255 in single precision and gives 254. Inputs outside 0 to 1 are clamped
  // first, so 7.0 gives the same 254.
  for (const Case& c :
       {Case{0.0f, 0}, Case{0.0031308f, 10}, Case{1.0f, 254}, Case{-1.0f, 0}, Case{7.0f, 254}}) {
    // A grey in ACEScg is a grey in Rec.709 (both share the white point), so the matrix keeps it.
    auto img = contracts::ImageRgbF32::from_raw(1, 1, {c.v, c.v, c.v});
    ImageRgba8 out = encode_acescg_to_srgb8(*img);
    EXPECT_EQ(out.data()[0], c.expected) << c.v;
    EXPECT_EQ(out.data()[3], 255);
  }
}

}  // namespace
}  // namespace zavren::raw_io
