/*
 * Tests the style trainer at three depths: whole folders through train_local_style, single
 * pictures through measure_style_features, and hand-set averages through style_from_features. The
 * folder tests share a fixture that writes files to a temporary folder, so listing, decoding,
 * measuring and mapping run together. Expected numbers are worked out from the trainer's
 * references, gains and limits, so a change to one of those constants means working them out
 * again.
 */
#include "zavren/style_trainer/style_trainer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::style_trainer {
namespace {

namespace fs = std::filesystem;
using contracts::EngineError;
using contracts::ImageRgba8;
using namespace tool_common::testing;

// Gives a test its own empty folder, helpers to fill it, and train() to run the trainer on it.
class StyleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("zavren-style-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left; a missing folder is
    // no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_bytes(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // trainer opens it.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void write_png(const std::string& name, const ImageRgba8& image) {
    // The encoder takes three bytes per pixel, so alpha is dropped.
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < image.data().size(); i += 4) {
      rgb.insert(rgb.end(), image.data().begin() + i, image.data().begin() + i + 3);
    }
    const auto png = raw_io::encode_png_rgb(rgb, image.width(), image.height()).value();
    write_bytes(name, std::string(png.begin(), png.end()));
  }
  // A side of 24 is above the smallest measured side; 15 is already refused.
  void write_grey(const std::string& name, std::uint8_t v = 128) {
    write_png(name, flat_image(24, 24, v, v, v));
  }

  Result<TrainedStyle, EngineError> train(const std::string& name = "Soft Film") {
    return train_local_style(dir_, name);
  }

  fs::path dir_;
};

// Grey 128 has luma 128 / 255 ≈ 0.502, and in a flat picture all five percentiles equal it.
// Exposure is then (0.502 − 0.48) × 1.45 ≈ 0.032 and shadows (0.502 − 0.22) × 140 ≈ 39.47.
TEST_F(StyleFolder, UniformGreyIsAMonochromeStyleWithTheWorkedValues) {
  write_grey("grey.png");
  const TrainedStyle style = train().value();
  const auto& a = style.adjustments;
  EXPECT_TRUE(a.black_and_white);
  EXPECT_TRUE(style.report.monochrome_detected);
  EXPECT_EQ(a.warmth, 0.0f);
  EXPECT_EQ(a.tint, 0.0f);
  EXPECT_EQ(a.vibrance, 0.0f);
  EXPECT_EQ(a.saturation, 0.0f);
  EXPECT_NEAR(a.exposure, 0.032f, 1e-3);
  EXPECT_NEAR(a.contrast, -29.025f, 1e-2);  // the L* deviation is floored at 0.5
  // (0.502 − 0.92) × 180 ≈ −75, held at the lower limit. Whites and blacks run into their limits
  // in the same way.
  EXPECT_EQ(a.highlights, -55.0f);
  EXPECT_NEAR(a.shadows, 39.47f, 1e-2);
  EXPECT_EQ(a.whites, -24.0f);
  EXPECT_EQ(a.blacks, 32.0f);
  EXPECT_NEAR(a.clarity, -10.125f, 1e-3);
  ASSERT_EQ(a.tone_curves.rgb.size(), 4u);
  EXPECT_NEAR(a.tone_curves.rgb[0][1], 0.08f, 1e-6);
  EXPECT_NEAR(a.tone_curves.rgb[1][1], 0.34f, 1e-6);
  EXPECT_NEAR(a.tone_curves.rgb[2][1], 0.6669f, 1e-3);
  // The inner clamp gives 0.94 − 0.05 = 0.89, which the outer one lifts to 0.9.
  EXPECT_NEAR(a.tone_curves.rgb[3][1], 0.9f, 1e-6);
  EXPECT_EQ(a.tone_curves.red, contracts::identity_curve_points());
  EXPECT_EQ(a.color_wheels, contracts::ColorWheels{});
  EXPECT_EQ(style.report.style_name, "Soft Film");
  EXPECT_EQ(style.report.photos_analyzed, 1u);
  EXPECT_NEAR(style.report.avg_luma, 53.59f, 0.05f);
  EXPECT_GE(style.report.train_ms, 0.0);
}

TEST_F(StyleFolder, RefusalsCarryTheirKindAndText) {
  struct Case {
    const char* name;
    fs::path path;
    std::string expected;
  };
  write_bytes("notes.txt", "not a photo");
  // A folder with a photo's name: together with the text file it shows that the last case skips
  // both entries.
  fs::create_directories(dir_ / "holiday.jpg");
  const Case cases[] = {
      {"a file", dir_ / "notes.txt",
       "Invalid parameter: Style training path must be an existing local folder"},
      {"missing", dir_ / "nowhere",
       "Invalid parameter: Style training path must be an existing local folder"},
      {"no photos", dir_,
       "Invalid parameter: No supported JPEG/PNG/TIFF reference photos found in folder"},
  };
  for (const Case& c : cases) {
    auto trained = train_local_style(c.path, "x");
    ASSERT_FALSE(trained) << c.name;
    EXPECT_EQ(trained.error().to_string(), c.expected) << c.name;
  }
}

TEST_F(StyleFolder, NothingDecodableIsAnImageDecodeError) {
  for (int variant = 0; variant < 2; ++variant) {
    // Emptied for each variant, so the strip is not tested beside the broken file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (variant == 0) {
      // The name passes the listing, so the failure comes from decoding and not from an empty
      // photo list.
      write_bytes("broken.jpg", "\xFF\xD8\xFF garbage");
    } else {
      write_png("strip.png", flat_image(2000, 40, 90, 90, 90));  // 320 × 6 once fitted
    }
    auto trained = train();
    ASSERT_FALSE(trained) << variant;
    EXPECT_EQ(trained.error().kind(), EngineError::Kind::ImageDecode);
    EXPECT_EQ(trained.error().to_string(),
              "Image decode error: Could not decode any reference photos in style folder");
  }
}

TEST_F(StyleFolder, ExtensionsAreMatchedWithoutCaseAndTheDecoderReadsTheContent) {
  write_grey("IMG.JPG");  // PNG bytes under a JPEG name: the content decides
  write_grey("x.WebP");
  write_grey("x.heic");  // not a reference extension
  write_grey(".jpg");    // no extension at all
  write_grey("raw.cr2");
  // The count covers photos that were measured: here IMG.JPG and x.WebP.
  EXPECT_EQ(train().value().report.photos_analyzed, 2u);
}

// The first hundred names are B000 to B099. B050 is broken and stays in its place, which leaves
// 99.
TEST_F(StyleFolder, OnlyTheFirstHundredNamesInByteOrderAreTried) {
  for (int i = 0; i < 150; ++i) {
    char name[16];
    // Zero padding makes byte order agree with number order.
    std::snprintf(name, sizeof name, "B%03d.png", i);
    if (i == 50) {
      write_bytes(name, "broken");  // not replaced by the 101st
    } else {
      write_grey(name);
    }
  }
  write_grey("a.png");  // lower case sorts after every upper-case name
  EXPECT_EQ(train().value().report.photos_analyzed, 99u);
}

// Raw files are turned away by extension, so the outcome is the same refusal as for a folder
// without photos.
TEST_F(StyleFolder, OnlyRawFilesIsNoSupportedPhotos) {
  write_bytes("IMG_0001.CR2", "raw");
  write_bytes("IMG_0002.NEF", "raw");
  EXPECT_EQ(train().error().to_string(),
            "Invalid parameter: No supported JPEG/PNG/TIFF reference photos found in folder");
}

// Ten and eleven pixels lie on either side of the minimum group size. The dark red has luma of
// about 0.16, below the 0.28 shadow limit, while the grey background at 0.502 falls in neither
// group.
TEST(StyleFeatures, ACastNeedsElevenPixelsOfItsGroup) {
  for (int reddish : {10, 11}) {
    int placed = 0;
    const ImageRgba8 image = make_image(16, 16, [&](std::uint32_t, std::uint32_t, std::uint8_t* p) {
      // Counts calls, so it relies on the callback running once per pixel; the position of the red
      // pixels does not matter.
      if (placed++ < reddish) {
        p[0] = 90, p[1] = 20, p[2] = 20;  // dark red: a shadow pixel
      } else {
        p[0] = p[1] = p[2] = 128;
      }
    });
    const StyleFeatures f = measure_style_features(image).value();
    if (reddish == 10) {
      EXPECT_EQ(f[12], 0.0f);
      EXPECT_EQ(f[13], 0.0f);
    } else {
      EXPECT_NEAR(f[12], 70.0f / 255.0f, 1e-5);
      // (90 + 20) / 2 − 20 = 35.
      EXPECT_NEAR(f[13], 35.0f / 255.0f, 1e-5);
    }
    EXPECT_EQ(f[14], 0.0f);  // no highlight pixels
  }
  EXPECT_FALSE(measure_style_features(flat_image(15, 40, 1, 2, 3)));
}

TEST(StyleFeatures, PercentilesRoundTheirIndexHalfAwayFromZero) {
  // 16 × 16 = 256 pixels whose luma is i/255 for the i-th pixel: M = 255, so P5 is index
  // round(12.75) = 13, P25 round(63.75) = 64, P50 round(127.5) = 128.
  std::uint8_t i = 0;
  // The byte counter runs through 0 to 255 exactly once over the 256 pixels, so the sorted luma
  // list has no duplicates and an index can be read off the value.
  const ImageRgba8 image = make_image(
      16, 16, [&](std::uint32_t, std::uint32_t, std::uint8_t* p) { p[0] = p[1] = p[2] = i++; });
  const StyleFeatures f = measure_style_features(image).value();
  EXPECT_NEAR(f[0], 13.0f / 255.0f, 1e-5);
  EXPECT_NEAR(f[1], 64.0f / 255.0f, 1e-5);
  EXPECT_NEAR(f[2], 128.0f / 255.0f, 1e-5);
  // 0.95 × 255 = 242.25, which rounds down to 242.
  EXPECT_NEAR(f[4], 242.0f / 255.0f, 1e-5);
}

// Works on hand-set averages, without files or decoding. Warmth is (15 − 5) × 1.65 = 16.5, tint
// (10 − 2) × 1.25 = 10, vibrance (0.3 − 0.19) × 130 = 14.3 and saturation (0.3 − 0.21) × 75 =
// 6.75.
TEST(StyleFromFeatures, ColourCastsBecomeSplitToningWheels) {
  StyleFeatures a{};
  a[2] = 0.5f;
  a[6] = 10.0f;  // magenta a*: not monochrome
  a[7] = 15.0f;  // warm b*
  a[8] = 30.0f;
  a[11] = 0.3f;
  a[12] = 0.03f;  // red shadows
  a[13] = 0.0f;
  a[14] = 0.0f;  // blue highlights
  a[15] = -0.02f;
  const TrainedStyle style = style_from_features(a, 3, "Warm");
  const auto& adj = style.adjustments;
  EXPECT_FALSE(adj.black_and_white);
  EXPECT_NEAR(adj.warmth, 16.5f, 1e-4);
  EXPECT_NEAR(adj.tint, 10.0f, 1e-4);
  EXPECT_NEAR(adj.vibrance, 14.3f, 1e-3);
  EXPECT_NEAR(adj.saturation, 6.75f, 1e-3);
  EXPECT_NEAR(adj.color_wheels.shadows.hue, 0.0f, 1e-3);
  // The strength is 140 × 0.03 = 4.2 for the shadows and 140 × 0.02 = 2.8 for the highlights.
  EXPECT_NEAR(adj.color_wheels.shadows.saturation, 4.2f, 1e-4);
  EXPECT_NEAR(adj.color_wheels.highlights.hue, 270.0f, 1e-3);
  EXPECT_NEAR(adj.color_wheels.highlights.saturation, 2.8f, 1e-4);
  EXPECT_EQ(adj.color_wheels.midtones, contracts::ColorWheel{});
  EXPECT_EQ(style.report.warmth_bias, adj.warmth);
  EXPECT_EQ(style.report.tint_bias, adj.tint);

  a[12] = 0.01f;  // m below 0.015: the wheel stays neutral
  EXPECT_EQ(style_from_features(a, 1, "x").adjustments.color_wheels.shadows,
            contracts::ColorWheel{});
  a[7] = 100.0f;  // far beyond the limit
  // (100 − 5) × 1.65 = 156.75, cut to the upper limit of 48.
  EXPECT_EQ(style_from_features(a, 1, "x").adjustments.warmth, 48.0f);
}

}  // namespace
}  // namespace zavren::style_trainer
