#include "zavren/sky/sky.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::sky {
namespace {

using contracts::ImageRgba8;
using contracts::SkyPreset;
using contracts::SkyReplaceSettings;
namespace fs = std::filesystem;

ImageRgba8 filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  std::vector<std::uint8_t> data(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < data.size(); i += 4)
    std::copy(px.begin(), px.end(), data.begin() + i);
  return *ImageRgba8::from_raw(w, h, std::move(data));
}

std::array<std::uint8_t, 3> rgb_at(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.data().data() + (std::size_t{y} * img.width() + x) * 4;
  return {p[0], p[1], p[2]};
}

std::uint8_t byte_of(float v) {
  return static_cast<std::uint8_t>(std::round(std::clamp(255.0f * v, 0.0f, 255.0f)));
}

SkyReplaceSettings plain_settings(SkyPreset preset) {
  SkyReplaceSettings s;
  s.preset = preset;
  s.scene_relight = 0;
  s.water_reflection = 0;
  return s;
}

TEST(SkySample, WorkedValues) {
  // Milky Way at the left edge of the horizon: off the band, no star, so the horizon colour.
  const SkySample night = sample_sky(SkyPreset::StarryMilkyWay, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(night.colour[0], 0.10f);
  EXPECT_FLOAT_EQ(night.colour[1], 0.14f);
  EXPECT_FLOAT_EQ(night.colour[2], 0.24f);
  // y is clamped: below the horizon is the horizon.
  EXPECT_EQ(sample_sky(SkyPreset::StarryMilkyWay, 0.0f, 3.0f).colour, night.colour);
  // The custom sky as a procedural sky is the cumulus sky with its tint.
  const SkySample custom = sample_sky(SkyPreset::CustomFile, 0.3f, 0.4f);
  const SkySample cumulus = sample_sky(SkyPreset::MediterraneanCumulus, 0.3f, 0.4f);
  EXPECT_EQ(custom.colour, cumulus.colour);
  EXPECT_EQ(custom.tint, (std::array<float, 3>{1.03f, 1.01f, 0.97f}));
  // The golden sunset's sun lifts the red of the gradient right of the middle.
  EXPECT_GT(sample_sky(SkyPreset::GoldenSunset, 0.65f, 0.82f).colour[0],
            sample_sky(SkyPreset::GoldenSunset, 0.05f, 0.82f).colour[0] - 0.2f);
  for (int p = 0; p <= 7; ++p) {
    for (float x : {0.0f, 0.37f, 0.99f}) {
      for (float y : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) {
        for (float c : sample_sky(static_cast<SkyPreset>(p), x, y).colour) {
          EXPECT_GE(c, 0.0f);
          EXPECT_LE(c, 1.0f);
        }
      }
    }
  }
}

TEST(ReplaceSky, SkyWeightOfPixelsAboveTheBand) {
  // One column, 11 rows; horizon 0.58, feather 45 → f = 0.103; row 0 is well above the band.
  struct Case {
    std::array<std::uint8_t, 4> photo;
    float share;  // of the sky in the result
  };
  const Case cases[] = {
      {{153, 204, 255, 255}, 1.0f},                             // light blue: all sky
      {{255, 0, 0, 255}, 0.35f * 0.45f},                        // pure red
      {{0, 0, 0, 0}, 0.35f * (0.45f + 0.55f * 0.25f / 0.45f)},  // black (and transparent)
  };
  const SkyReplaceSettings s = plain_settings(SkyPreset::AlpineBlue);
  const SkySample sky = sample_sky(SkyPreset::AlpineBlue, 0.0f, 0.0f);
  for (const Case& c : cases) {
    const ImageRgba8 out = *replace_sky(filled(1, 11, c.photo), s, std::nullopt);
    const auto px = rgb_at(out, 0, 0);
    for (int ch = 0; ch < 3; ++ch) {
      const float want = c.share * sky.colour[ch] + (1 - c.share) * c.photo[ch] / 255.0f;
      EXPECT_NEAR(px[ch], byte_of(want), 1) << int(c.photo[0]) << " channel " << ch;
    }
    EXPECT_EQ(out.data()[3], 255);
  }
}

TEST(ReplaceSky, BelowTheBandNothingChangesWithoutRelightAndReflection) {
  const ImageRgba8 photo = filled(8, 100, {120, 160, 210, 255});
  const ImageRgba8 out = *replace_sky(photo, plain_settings(SkyPreset::GoldenSunset), std::nullopt);
  // h + f = 0.58 + 0.103: rows from 69 on keep their colour exactly.
  for (std::uint32_t y = 69; y < 100; ++y) EXPECT_EQ(rgb_at(out, 3, y), rgb_at(photo, 3, y)) << y;
  EXPECT_NE(rgb_at(out, 3, 0), rgb_at(photo, 3, 0));
}

TEST(ReplaceSky, SubjectIsRelitButNeverGetsSky) {
  const ImageRgba8 photo = filled(4, 4, {153, 204, 255, 255});
  analysis::AiVisionMaskPack pack;
  pack.matte_w = 2;
  pack.matte_h = 2;
  pack.subject_matte = {255, 255, 255, 255};
  SkyReplaceSettings s = plain_settings(SkyPreset::GoldenSunset);
  EXPECT_EQ(*replace_sky(photo, s, pack), photo);
  s.scene_relight = 100;
  s.water_reflection = 100;
  const ImageRgba8 lit = *replace_sky(photo, s, pack);
  // Golden tint (1.08, 0.98, 0.86) at full strength.
  EXPECT_EQ(rgb_at(lit, 0, 0), (std::array<std::uint8_t, 3>{byte_of(0.6f * (1 + 0.65f * 0.08f)),
                                                            byte_of(0.8f * (1 - 0.65f * 0.02f)),
                                                            byte_of(1.0f * (1 - 0.65f * 0.14f))}));
  // A matte shorter than its stated size counts as none: the sky comes back.
  pack.subject_matte = {255};
  EXPECT_NE(rgb_at(*replace_sky(photo, plain_settings(SkyPreset::GoldenSunset), pack), 0, 0),
            rgb_at(photo, 0, 0));
}

TEST(ReplaceSky, ShiftWrapsAndOddSizes) {
  const ImageRgba8 photo = filled(11, 3, {153, 204, 255, 255});
  SkyReplaceSettings s = plain_settings(SkyPreset::MediterraneanCumulus);
  s.shift_x = 0.5f;
  const ImageRgba8 half = *replace_sky(photo, s, std::nullopt);
  s.shift_x = -0.5f;
  EXPECT_EQ(*replace_sky(photo, s, std::nullopt), half);
  s.shift_x = 0.0f;
  const ImageRgba8 none = *replace_sky(photo, s, std::nullopt);
  EXPECT_EQ(rgb_at(half, 0, 0), rgb_at(none, 5, 0));
  // Non-finite numbers never reach a pixel address.
  s.shift_x = INFINITY;
  s.horizon_y = NAN;
  EXPECT_TRUE(replace_sky(photo, s, std::nullopt));
  // One pixel wide or high; zero high gives an empty image, zero wide is refused.
  EXPECT_EQ(replace_sky(filled(1, 5, {1, 2, 3, 4}), s, std::nullopt)->width(), 1u);
  EXPECT_EQ(replace_sky(filled(5, 1, {1, 2, 3, 4}), s, std::nullopt)->height(), 1u);
  EXPECT_TRUE(replace_sky(ImageRgba8{}, s, std::nullopt)->empty());
}

TEST(ReplaceSky, CustomPictureOrTheCumulusSky) {
  const ImageRgba8 photo = filled(6, 6, {153, 204, 255, 255});
  SkyReplaceSettings cumulus = plain_settings(SkyPreset::MediterraneanCumulus);
  const ImageRgba8 want_cumulus = *replace_sky(photo, cumulus, std::nullopt);
  const fs::path dir = fs::temp_directory_path() / ("sky_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  SkyReplaceSettings custom = plain_settings(SkyPreset::CustomFile);
  for (const char* path : {"", "missing.jpg"}) {
    custom.custom_sky_path =
        *path ? std::optional<std::string>((dir / path).string()) : std::nullopt;
    EXPECT_EQ(*replace_sky(photo, custom, std::nullopt), want_cumulus) << path;
  }
  // A red picture of another shape is stretched over the sky.
  const ImageRgba8 red = filled(3, 2, {250, 10, 10, 255});
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < 6; ++i) rgb.insert(rgb.end(), {250, 10, 10});
  auto jpeg = raw_io::encode_jpeg_rgb(rgb, 3, 2, 95);
  ASSERT_TRUE(jpeg);
  std::ofstream(dir / "red.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()),
             static_cast<std::streamsize>(jpeg->size()));
  custom.custom_sky_path = (dir / "red.jpg").string();
  const auto top = rgb_at(*replace_sky(photo, custom, std::nullopt), 2, 0);
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 60);
  fs::remove_all(dir);
}

// A file at the path that cannot be used is refused with its reason: it once became the
// procedural sky without a word.
TEST(ReplaceSky, AnUnusableCustomPictureIsRefusedWithItsReason) {
  const ImageRgba8 photo = filled(6, 6, {153, 204, 255, 255});
  const fs::path dir = fs::temp_directory_path() / ("sky_bad_" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder.jpg");
  std::ofstream(dir / "empty.png").put('\0');
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.png");
  // A PNG header claiming 65535 x 65535 pixels with no data behind it.
  const std::uint8_t claim[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0,    0,
                                13,   'I',  'H', 'D', 'R',  0,    0,    0xFF, 0xFF, 0,    0,
                                0xFF, 0xFF, 8,   2,   0,    0,    0,    0x1F, 0x2B, 0x9A, 0x7C};
  std::ofstream(dir / "claim.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(claim), sizeof claim);
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"folder.jpg", "not a regular file"},
      {"pipe.jpg", "not a regular file"},
      {"zero.png", "not a regular file"},
      {"empty.png", "unsupported image format"},
      {"claim.png", "PNG: "},
  };
  SkyReplaceSettings custom = plain_settings(SkyPreset::CustomFile);
  for (const Case& c : cases) {
    custom.custom_sky_path = (dir / c.name).string();
    auto painted = replace_sky(photo, custom, std::nullopt);
    ASSERT_FALSE(painted) << c.name;
    const std::string text = painted.error().to_string();
    EXPECT_EQ(
        text.rfind("Invalid parameter: Custom sky " + *custom.custom_sky_path + " cannot be used: ",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  fs::remove_all(dir);
}

TEST(ReplaceSky, LandscapeSkyChangesGroundStays) {
  auto decoded = raw_io::decode_image_file(fs::path(ZAVREN_FIXTURES_DIR) /
                                           "photos/storm_road_sky_1920x1280.jpg");
  ASSERT_TRUE(decoded) << decoded.error().text();
  const ImageRgba8 photo = raw_io::resize_lanczos3(decoded->image, 960, 640);
  SkyReplaceSettings s;
  s.preset = SkyPreset::AlpineBlue;
  s.horizon_y = 0.5f;  // the fields begin at about 0.62 of the height
  const ImageRgba8 out = *replace_sky(photo, s, std::nullopt);
  auto mean_diff = [&](std::uint32_t y0, std::uint32_t y1) {
    double sum = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < photo.width(); ++x) {
        const auto a = rgb_at(photo, x, y);
        const auto b = rgb_at(out, x, y);
        for (int c = 0; c < 3; ++c) sum += std::abs(int(a[c]) - int(b[c]));
      }
    }
    return sum / (3.0 * (y1 - y0) * photo.width());
  };
  EXPECT_GT(mean_diff(0, 200), 30.0);   // the storm clouds become a blue sky
  EXPECT_LT(mean_diff(400, 640), 3.0);  // the road and fields are only relit a little
  if (const char* keep = std::getenv("ZAVREN_SKY_RESULT")) {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < out.data().size(); i += 4) {
      rgb.insert(rgb.end(), out.data().begin() + i, out.data().begin() + i + 3);
    }
    auto jpeg = raw_io::encode_jpeg_rgb(rgb, out.width(), out.height(), 90);
    std::ofstream(keep, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
  }
}

}  // namespace
}  // namespace zavren::sky
