// Camera profiles on real raw files: a DNG that carries only its own colour matrix and as-shot
// neutral (as Magic Lantern writes them), and the profile tone curve on the CR2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tiff_writer.hpp"
#include "zavren/contracts/tone_curves.hpp"
#include "zavren/optics_db/dcp_profile.hpp"
#include "zavren/optics_db/optics_profile.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::optics_db {
namespace {

namespace fs = std::filesystem;
using contracts::CameraColorProfile;
using contracts::ImageRgba8;
using contracts::OpticsProfileSettings;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

// A folder of the test's own, removed at the end.
struct Scratch {
  fs::path path = fs::temp_directory_path() / ("zavren_dng_profiles_" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

using Matrix = std::array<double, 9>;

// The DNG's ColorMatrix1 (XYZ under D65 → camera RGB), of a camera no decoder table names.
constexpr Matrix kDngMatrix = {0.6941, -0.1164, -0.0857, -0.3825, 1.1597,
                               0.2534, -0.0416, 0.1540,  0.6039};
constexpr Matrix kSrgbToXyz = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                               0.0721750, 0.0193339, 0.1191920, 0.9503041};

std::array<double, 3> times(const Matrix& m, const std::array<double, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The chart's patches in linear sRGB: grey, red, green, blue, yellow, light grey; each 16 pixels
// wide, the full height.
constexpr std::array<std::array<double, 3>, 6> kPatches = {{{0.18, 0.18, 0.18},
                                                            {0.60, 0.20, 0.10},
                                                            {0.10, 0.50, 0.15},
                                                            {0.10, 0.20, 0.60},
                                                            {0.80, 0.70, 0.20},
                                                            {0.70, 0.70, 0.70}}};
constexpr std::uint32_t kPatchWidth = 16;

// A 96 × 32 RGGB sensor of a colour chart, 16-bit, black 256, white 15000, in the tags Magic
// Lantern writes: ColorMatrix1 for D65 and AsShotNeutral, no second matrix, no forward matrix.
void write_chart_dng(const fs::path& path) {
  constexpr std::uint32_t w = kPatchWidth * kPatches.size(), h = 32;
  constexpr double black = 256, white = 15000;
  const std::array<double, 3> white_camera = times(kDngMatrix, times(kSrgbToXyz, {1, 1, 1}));
  const double brightest = std::max({white_camera[0], white_camera[1], white_camera[2]});
  std::vector<std::uint8_t> sensor;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<double, 3> camera =
          times(kDngMatrix, times(kSrgbToXyz, kPatches[x / kPatchWidth]));
      const int site = static_cast<int>((y % 2) * 2 + x % 2);  // R G / G B
      const int channel = site == 0 ? 0 : (site == 3 ? 2 : 1);
      const double v = black + camera[channel] / brightest * (white - black) * 0.8;
      const auto value = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
      sensor.push_back(static_cast<std::uint8_t>(value));
      sensor.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  }
  const std::array<double, 3> neutral = {white_camera[0] / brightest, white_camera[1] / brightest,
                                         white_camera[2] / brightest};
  testing::TiffWriter dng(42);
  dng.longs(254, {0});
  dng.longs(256, {w});
  dng.longs(257, {h});
  dng.shorts(258, {16});
  dng.shorts(259, {1});
  dng.shorts(262, {32803});  // colour filter array
  dng.ascii(271, "Canon");
  dng.ascii(272, "Canon EOS Kiss X4");
  dng.shorts(274, {1});
  dng.shorts(277, {1});
  dng.longs(278, {h});
  dng.shorts(284, {1});
  dng.shorts(33421, {2, 2});
  dng.bytes(33422, {0, 1, 1, 2});
  dng.bytes(50706, {1, 4, 0, 0});
  dng.bytes(50707, {1, 1, 0, 0});
  dng.ascii(50708, "Canon EOS Kiss X4");
  dng.longs(50714, {static_cast<std::uint32_t>(black)});
  dng.longs(50717, {static_cast<std::uint32_t>(white)});
  dng.rationals(50721, kDngMatrix, true);
  dng.rationals(50728, neutral, false);
  dng.shorts(50778, {21});  // D65
  dng.payload(273, 279, std::move(sensor));
  dng.write(path);
}

// A camera profile holding `matrix` as its ColorMatrix1 for D65 and an identity hue/saturation
// map (no hue shift, scales 1), no tone curve.
void write_own_profile(const fs::path& path, const Matrix& matrix) {
  testing::TiffWriter profile(0x4352);
  profile.ascii(50708, "Canon EOS Kiss X4");
  profile.rationals(50721, matrix, true);
  profile.shorts(50778, {21});
  profile.longs(50937, {6, 6, 1});
  std::vector<float> map;
  for (int i = 0; i < 36; ++i) map.insert(map.end(), {0.0f, 1.0f, 1.0f});
  profile.floats(50938, map);
  profile.write(path);
}

struct Decoded {
  ImageRgba8 image;
  raw_io::PhotoMetadata metadata;
};

// The photo as the studio opens it: the raw develop into the working space, then display bytes.
Decoded decode(const fs::path& path) {
  auto photo = raw_io::import_photo_linear(path);
  EXPECT_TRUE(photo.has_value()) << (photo ? "" : photo.error().to_string());
  if (!photo) return {};
  EXPECT_FALSE(photo->from_embedded_preview);
  return {raw_io::encode_acescg_to_srgb8(photo->image), photo->metadata};
}

OpticsProfileSettings with_profile(const fs::path& dcp) {
  OpticsProfileSettings s;
  s.enabled = true;
  s.tca_enabled = false;
  s.distortion_strength = 0;
  s.vignetting_strength = 0;
  s.camera_profile = CameraColorProfile::CustomDcp;
  s.custom_dcp_path = dcp.string();
  return s;
}

ImageRgba8 rendered(const Decoded& photo, const fs::path& dcp) {
  auto out = apply_optics_profile(photo.image, with_profile(dcp), photo.metadata);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(out).value() : ImageRgba8{};
}

// The mean colour of one patch, inside its edges.
std::array<double, 3> patch_mean(const ImageRgba8& img, std::size_t patch) {
  std::array<double, 3> sum{};
  int n = 0;
  for (std::uint32_t y = 4; y + 4 < img.height(); ++y) {
    for (std::uint32_t x = patch * kPatchWidth + 4; x < (patch + 1) * kPatchWidth - 4; ++x) {
      const std::uint8_t* p = img.data().data() + (std::size_t{y} * img.width() + x) * 4;
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++n;
    }
  }
  for (double& v : sum) v /= n;
  return sum;
}

int largest_difference(const ImageRgba8& a, const ImageRgba8& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.data().size(); ++i) {
    largest = std::max(largest, std::abs(int{a.data()[i]} - int{b.data()[i]}));
  }
  return largest;
}

// The decoder converts a DNG with the file's own matrix, and the develop renders a camera
// profile relative to that matrix: two profiles of other cameras give two different pictures
// (both keep grey grey), and a profile holding the DNG's own matrix gives the picture back.
TEST(DngCameraProfiles, ADngWithOnlyItsOwnMatrixTakesEachProfile) {
  Scratch scratch;
  const fs::path dng = scratch.path / "chart.dng";
  write_chart_dng(dng);
  const Decoded photo = decode(dng);
  ASSERT_FALSE(photo.image.empty());
  ASSERT_TRUE(photo.metadata.camera_xyz.has_value());
  for (int i = 0; i < 9; ++i) EXPECT_NEAR((*photo.metadata.camera_xyz)[i], kDngMatrix[i], 1e-5);
  // The chart decodes to its colours: the grey patch is grey.
  const std::array<double, 3> grey = patch_mean(photo.image, 0);
  EXPECT_NEAR(grey[0], grey[1], 1.5);
  EXPECT_NEAR(grey[2], grey[1], 1.5);

  // Two profiles without a tone curve to speak of (the D850's is the straight line), so only
  // their matrices tell them apart.
  const ImageRgba8 canon = rendered(photo, kFixtures / "dcp" / "canon_eos_5d.dcp");
  const ImageRgba8 nikon = rendered(photo, kFixtures / "dcp" / "nikon_d850.dcp");
  EXPECT_GT(largest_difference(canon, nikon), 6);
  EXPECT_GT(largest_difference(canon, photo.image), 6);
  EXPECT_GT(largest_difference(nikon, photo.image), 6);
  for (const ImageRgba8* img : {&canon, &nikon}) {
    for (std::size_t patch : {0u, 5u}) {
      const std::array<double, 3> c = patch_mean(*img, patch);
      EXPECT_NEAR(c[0], c[1], 2.0) << patch;
      EXPECT_NEAR(c[2], c[1], 2.0) << patch;
    }
  }

  const fs::path own = scratch.path / "own.dcp";
  write_own_profile(own, kDngMatrix);
  EXPECT_LE(largest_difference(rendered(photo, own), photo.image), 1);
}

// The profile's tone curve points, read from its first directory (little-endian).
contracts::CurvePoints tone_curve_points(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  const auto u16 = [&](std::size_t o) {
    return std::uint32_t{d[o]} | std::uint32_t{d[o + 1]} << 8;
  };
  const auto u32 = [&](std::size_t o) { return u16(o) | u16(o + 2) << 16; };
  contracts::CurvePoints points;
  const std::size_t ifd = u32(4);
  for (std::size_t i = 0; i < u16(ifd); ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (u16(e) != 50940) continue;
    for (std::size_t k = 0; k + 1 < u32(e + 4); k += 2) {
      float xy[2];
      for (int j = 0; j < 2; ++j) {
        const std::uint32_t bits = u32(u32(e + 8) + 4 * (k + j));
        std::memcpy(&xy[j], &bits, 4);
      }
      points.push_back({xy[0], xy[1]});
    }
  }
  return points;
}

// The curve between its points, which lie 1/8191 apart: straight segments, far closer to the
// profile's curve than a level.
float curve_at(const contracts::CurvePoints& points, float x) {
  const auto after =
      std::lower_bound(points.begin(), points.end(), x,
                       [](const contracts::CurvePoint& p, float v) { return p[0] < v; });
  if (after == points.begin()) return points.front()[1];
  if (after == points.end()) return points.back()[1];
  const contracts::CurvePoint& a = *(after - 1);
  const contracts::CurvePoint& b = *after;
  return a[1] + (b[1] - a[1]) * (x - a[0]) / std::max(b[0] - a[0], 1e-9f);
}

// The EOS 20D profile's 8192-point tone curve on the CR2: near-grey pixels, from the shadows to
// the highlights, come out as the curve taken on their linear values, not as the curve taken
// on their encoded values.
TEST(DngCameraProfiles, TheProfileToneCurveActsOnLinearValues) {
  const fs::path cr2 = kFixtures / "raw" / "canon_eos30d.cr2";
  const fs::path dcp = kFixtures / "dcp" / "canon_eos_20d.dcp";
  const contracts::CurvePoints curve = tone_curve_points(dcp);
  ASSERT_EQ(curve.size(), 8192u);
  const Decoded photo = decode(cr2);
  ASSERT_FALSE(photo.image.empty());
  const ImageRgba8 out = rendered(photo, dcp);
  auto profile = cached_dcp_profile(dcp.string());
  ASSERT_TRUE(profile.has_value());
  const Matrix3 m = (*profile)->rendering_matrix(photo.metadata.camera_xyz);

  struct Band {
    const char* name;
    int lo, hi;  // encoded levels of the input's green
    double linear_error = 0, encoded_error = 0;
    int count = 0;
  };
  // The photo is developed without exposure normalisation: its clipped highlights decode to
  // about 150.
  Band bands[] = {{"shadows", 20, 60}, {"greys", 60, 110}, {"highlights", 110, 165}};
  const std::vector<std::uint8_t>& in = photo.image.data();
  for (std::size_t i = 0; i < in.size(); i += 4) {
    if (std::abs(in[i] - in[i + 1]) > 3 || std::abs(in[i + 2] - in[i + 1]) > 3) continue;
    for (Band& band : bands) {
      if (in[i + 1] < band.lo || in[i + 1] >= band.hi) continue;
      const float lin[3] = {srgb_decode(in[i] / 255.0f), srgb_decode(in[i + 1] / 255.0f),
                            srgb_decode(in[i + 2] / 255.0f)};
      for (int c = 0; c < 3; ++c) {
        const float v =
            std::clamp(m[c * 3] * lin[0] + m[c * 3 + 1] * lin[1] + m[c * 3 + 2] * lin[2], 0.f, 1.f);
        const double on_linear = 255.0 * srgb_encode(curve_at(curve, v));
        const double on_encoded = 255.0 * curve_at(curve, srgb_encode(v));
        band.linear_error += std::abs(out.data()[i + c] - on_linear);
        band.encoded_error += std::abs(out.data()[i + c] - on_encoded);
      }
      ++band.count;
    }
  }
  for (const Band& band : bands) {
    SCOPED_TRACE(band.name);
    ASSERT_GT(band.count, 1000);
    const double linear = band.linear_error / (3.0 * band.count);
    const double encoded = band.encoded_error / (3.0 * band.count);
    EXPECT_LT(linear, 0.6) << "encoded " << encoded;
    EXPECT_GT(encoded, linear + 3.0);
  }
}

}  // namespace
}  // namespace zavren::optics_db
