/*
 * Runs small synthetic images through the optics pipeline and compares the resulting bytes.
 * Settings start from a neutral base on which each test switches on one effect: colour rendering,
 * DCP or .cube files, distortion, colour fringing, vignetting or defringing. Lens data comes from
 * a small JSON database, so the models and coefficients in play are known. DCP profiles are partly
 * written on the spot, from matrices whose correct result can be worked out beforehand.
 */
#include "zavren/optics_db/optics_profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tiff_writer.hpp"
#include "zavren/support/gzip.hpp"

namespace zavren::optics_db {
namespace {

using contracts::CameraColorProfile;
using contracts::ImageRgba8;
using contracts::OpticsProfileSettings;
const std::filesystem::path kFixtures = ZAVREN_FIXTURES_DIR;

// Red rises with x, green with y, and blue mixes both, so a shift in either direction changes some
// channel. Width or height 1 would divide by zero without the max. The unusual default alpha of 17
// reveals whether the pipeline copied alpha or overwrote it.
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 17) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      p[3] = alpha;
    }
  }
  // Moving the result before value() takes the image out instead of copying it.
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

// A flat opaque patch: resampling cannot alter it, so a change must come from a colour or
// brightness step.
ImageRgba8 solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

OpticsDb db_of(std::string_view json) {
  return load_optics_db_from(*support::gzip_compress(json));
}

// Passes an explicit database, which keeps results independent of the embedded one. Tests that
// call apply_optics_profile directly supply no database.
ImageRgba8 run(const OpticsDb& db, const ImageRgba8& img, const OpticsProfileSettings& s,
               std::optional<raw_io::PhotoMetadata> meta = std::nullopt) {
  auto r = apply_optics_profile_with(db, img, s, meta);
  EXPECT_TRUE(r);
  return std::move(r).value();
}

// The master switch is on but every lens correction is off. On its own this counts as inactive and
// returns an exact copy, so a test sees just the effect it adds.
OpticsProfileSettings enabled() {
  OpticsProfileSettings s;
  s.enabled = true;
  s.tca_enabled = false;
  s.distortion_strength = 0;
  s.vignetting_strength = 0;
  return s;
}

TEST(OpticsProfile, InactiveSettingsCopyTheImage) {
  const ImageRgba8 img = gradient(9, 7);
  OpticsProfileSettings off;
  // The master switch is off by default, so even full highlight recovery must do nothing.
  off.raw_highlight_recovery = 100;
  EXPECT_EQ(*apply_optics_profile(img, off, std::nullopt), img);
  OpticsProfileSettings idle = enabled();
  // A strength of 0.5 on the 0 to 100 scale is too small to count as active.
  idle.raw_highlight_recovery = 0.5f;
  idle.custom_lut_strength = 100;  // no path
  EXPECT_EQ(*apply_optics_profile(img, idle, std::nullopt), img);
}

TEST(OpticsProfile, UnknownLensKeepsColoursAndSetsAlpha) {
  OpticsProfileSettings s = enabled();
  s.selected_lens_id = "Nobody|No lens";
  // A nonzero strength makes the pipeline run although the lens id resolves to nothing. Colours
  // must come through unchanged, but alpha is now 255 instead of the 17 that an inactive copy
  // would keep.
  s.distortion_strength = 100;
  const ImageRgba8 img = gradient(9, 7);
  const ImageRgba8 out = *apply_optics_profile(img, s, std::nullopt);
  for (std::size_t i = 0; i < img.data().size(); ++i) {
    EXPECT_EQ(out.data()[i], i % 4 == 3 ? 255 : img.data()[i]) << i;
  }
}

TEST(OpticsProfile, WorkedColourExamples) {
  OpticsProfileSettings hr = enabled();
  hr.raw_highlight_recovery = 100;
  EXPECT_EQ(run(OpticsDb::empty(), solid(3, 3, 255, 255, 255), hr).data()[0],
            228);  // 0.896 · 255 = 228.5
  OpticsProfileSettings neutral = enabled();
  neutral.camera_profile = CameraColorProfile::CameraNeutral;
  // The neutral rendering flattens contrast from both ends: black rises to 6 and white falls to
  // 247.
  EXPECT_EQ(run(OpticsDb::empty(), solid(1, 1, 0, 0, 0), neutral).data()[0], 6);
  EXPECT_EQ(run(OpticsDb::empty(), solid(1, 1, 255, 255, 255), neutral).data()[0], 247);
  // Every rendering keeps a size and changes colours of a saturated patch.
  for (auto profile : {CameraColorProfile::CameraFaithful, CameraColorProfile::CameraPortrait,
                       CameraColorProfile::CameraLandscape, CameraColorProfile::CameraVivid}) {
    OpticsProfileSettings s = enabled();
    s.camera_profile = profile;
    const ImageRgba8 out = run(OpticsDb::empty(), solid(2, 2, 200, 90, 40), s);
    EXPECT_NE(out, solid(2, 2, 200, 90, 40)) << static_cast<int>(profile);
  }
}

TEST(OpticsProfile, MissingProfileFilesAreLeftOut) {
  OpticsProfileSettings s = enabled();
  s.camera_profile = CameraColorProfile::CustomDcp;
  s.custom_dcp_path = "/nonexistent/profile.dcp";
  s.custom_lut_path = "/nonexistent/table.cube";
  const ImageRgba8 img = solid(4, 4, 120, 60, 30);
  EXPECT_EQ(run(OpticsDb::empty(), img, s), img);  // decode and encode of each byte round-trips
}

TEST(OpticsProfile, RealDcpAndCubeChangePixels) {
  const ImageRgba8 img = gradient(16, 16, 255);
  OpticsProfileSettings dcp = enabled();
  dcp.camera_profile = CameraColorProfile::CustomDcp;
  dcp.custom_dcp_path = (kFixtures / "dcp/canon_eos_20d.dcp").string();
  EXPECT_NE(run(OpticsDb::empty(), img, dcp), img);
  OpticsProfileSettings lut = enabled();
  lut.custom_lut_path = (kFixtures / "cube/obs_grayscale_32.cube").string();
  const ImageRgba8 grey = run(OpticsDb::empty(), img, lut);
  for (std::size_t i = 0; i < grey.data().size(); i += 4) {
    // One level of tolerance covers the separate rounding of each channel.
    EXPECT_NEAR(grey.data()[i], grey.data()[i + 1], 1);
    EXPECT_NEAR(grey.data()[i + 1], grey.data()[i + 2], 1);
  }
  // The default strength already gave a full grey; 50 mixes it with the original, so the result
  // must differ from both.
  lut.custom_lut_strength = 50;
  const ImageRgba8 half = run(OpticsDb::empty(), img, lut);
  EXPECT_NE(half, grey);
  EXPECT_NE(half, img);
}

// A little-endian DNG camera profile holding `matrix` as ColorMatrix2 or ForwardMatrix1, with an
// identity hue/saturation map (6 hues × 2 saturations × 1 value: no hue shift, scales 1).
std::filesystem::path write_profile(const std::string& name, const std::array<double, 9>& matrix,
                                    bool forward) {
  // 0x4352 is the magic number that marks a DCP rather than an ordinary TIFF.
  testing::TiffWriter profile(0x4352);
  profile.rationals(forward ? 50964 : 50722, matrix, true);
  // 6 · 2 · 1 gives 12 map entries, and the loop below writes three floats for each: hue shift 0,
  // saturation scale 1, value scale 1. The counts and the data must agree, 36 floats in all.
  profile.longs(50937, {6, 2, 1});
  std::vector<float> map;
  for (int i = 0; i < 12; ++i) map.insert(map.end(), {0.0f, 1.0f, 1.0f});
  profile.floats(50938, map);
  // The process id in the directory name keeps test processes running at the same time from
  // overwriting each other's profiles.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zavren_optics_profiles_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  profile.write(path);
  return path;
}

// The EOS 30D's colour matrix as the raw decoder holds it (XYZ under D65 → camera RGB).
constexpr std::array<double, 9> kCameraXyz = {0.6257, -0.0303, -0.1000, -0.7880, 1.5621,
                                              0.2396, -0.1714, 0.1904,  0.7046};

// The forward matrix that camera's own colour matrix gives: white-balanced camera RGB → XYZ
// under D65 → XYZ under D50.
std::array<double, 9> own_forward_matrix() {
  using M = std::array<std::array<double, 3>, 3>;
  const M c = {{{kCameraXyz[0], kCameraXyz[1], kCameraXyz[2]},
                {kCameraXyz[3], kCameraXyz[4], kCameraXyz[5]},
                {kCameraXyz[6], kCameraXyz[7], kCameraXyz[8]}}};
  const double w65[3] = {0.95047, 1.0, 1.08883};
  // The camera's response to D65 white, before white balance. For red this is 0.6257 · 0.95047 −
  // 0.0303 − 0.1 · 1.08883 ≈ 0.456.
  double neutral[3];
  for (int i = 0; i < 3; ++i) neutral[i] = c[i][0] * w65[0] + c[i][1] * w65[1] + c[i][2] * w65[2];
  // Inverse by cofactors.
  const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                     c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                     c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
  M inv;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Taking the indices cyclically gives each cofactor its sign without a separate factor. Rows
      // come from j and columns from i, which also performs the transpose an inverse needs. For i
      // = 0, j = 1 the rows are 2, 0 and the columns 1, 2.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inv[i][j] = (c[r0][c0] * c[r1][c1] - c[r0][c1] * c[r1][c0]) / det;
    }
  }
  // The Bradford adaptation from D65 to D50, the white point that DNG forward matrices map to.
  const M bradford = {{{1.0478112, 0.0228866, -0.0501270},
                       {0.0295424, 0.9904844, -0.0170491},
                       {-0.0092345, 0.0150436, 0.7521316}}};
  // Must start at zero, because the loop adds three products into each element.
  std::array<double, 9> out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Scaling column j by neutral[j] undoes the white balance. Balanced white (1, 1, 1) thus
      // becomes the camera's raw response to D65, the inverse turns that into D65 white, and
      // Bradford into D50 white.
      for (int k = 0; k < 3; ++k) out[i * 3 + j] += bradford[i][k] * inv[k][j] * neutral[j];
    }
  }
  return out;
}

TEST(OpticsProfile, ACameraProfileWithTheCamerasOwnMatrixKeepsColours) {
  // Patches a photographer looks at: light, skin, greys, sky, foliage and saturated colours.
  const std::array<std::array<std::uint8_t, 3>, 10> patches = {{{236, 230, 220},
                                                                {205, 160, 130},
                                                                {128, 128, 128},
                                                                {30, 30, 30},
                                                                {90, 140, 210},
                                                                {70, 120, 50},
                                                                {200, 60, 40},
                                                                {240, 210, 40},
                                                                {250, 250, 250},
                                                                {120, 60, 160}}};
  std::vector<std::uint8_t> px;
  // The patches become a single row of ten opaque pixels, so patch n starts at byte 4n.
  for (const auto& c : patches) px.insert(px.end(), {c[0], c[1], c[2], 255});
  const ImageRgba8 img = std::move(ImageRgba8::from_raw(10, 1, std::move(px))).value();
  raw_io::PhotoMetadata raw;
  raw.is_raw = true;
  // The optional must hold a matrix before its elements are assigned. It plays the part of the
  // decoder's matrix, against which a profile is rendered.
  raw.camera_xyz.emplace();
  for (int i = 0; i < 9; ++i) (*raw.camera_xyz)[i] = static_cast<float>(kCameraXyz[i]);

  struct Case {
    const char* name;
    std::filesystem::path profile;
  };
  // Both profiles describe the same camera as the metadata, one by its colour matrix and one by
  // its forward matrix. Either way the conversion cancels out, and since the hue map and its
  // scales are neutral, nothing else may move the colours.
  const Case cases[] = {
      {"colour matrix", write_profile("own_colour.dcp", kCameraXyz, false)},
      {"forward matrix", write_profile("own_forward.dcp", own_forward_matrix(), true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpticsProfileSettings s = enabled();
    s.camera_profile = CameraColorProfile::CustomDcp;
    s.custom_dcp_path = c.profile.string();
    const ImageRgba8 out = run(OpticsDb::empty(), img, s, raw);
    for (std::size_t i = 0; i < out.data().size(); ++i) {
      // One level is allowed for matrix precision and the rounding to bytes.
      EXPECT_NEAR(out.data()[i], img.data()[i], 1) << "patch " << i / 4 << " channel " << i % 4;
    }
    // An ordinary photo has no camera colours to go back to: its colours stay as they are.
    EXPECT_EQ(run(OpticsDb::empty(), img, s, raw_io::PhotoMetadata{}), img);
  }
  // Another camera's profile does change the raw's colours, and keeps white and grey neutral.
  OpticsProfileSettings other = enabled();
  other.camera_profile = CameraColorProfile::CustomDcp;
  other.custom_dcp_path =
      write_profile("other.dcp", {0.5, 0.0, -0.05, -0.6, 1.4, 0.2, -0.1, 0.25, 0.6}, false)
          .string();
  const ImageRgba8 changed = run(OpticsDb::empty(), img, other, raw);
  EXPECT_NE(changed, img);
  // These are the three neutral patches, with levels 128, 30 and 250. Their brightness may change,
  // but their channels must stay equal.
  for (std::size_t patch : {2u, 3u, 8u}) {
    const std::uint8_t* p = changed.data().data() + patch * 4;
    EXPECT_NEAR(p[0], p[1], 1) << patch;
    EXPECT_NEAR(p[2], p[1], 1) << patch;
  }
}

// Each lens carries only the calibration its test needs. "Mixed" has two different distortion
// models at 24 and 70 mm, and its 70 mm entry equals the only one of "Only70", so the two can be
// compared directly.
constexpr const char* kLensJson =
    R"({"cameras":[{"m":"C","n":"Crop","c":1.5},{"m":"C","n":"Tiny","c":5.61}],
  "lenses":[
    {"m":"L","n":"Mixed","c":1,"d":[["pt",24,0.01,-0.03,0.02],["p3",70,-0.05]]},
    {"m":"L","n":"Only70","c":1,"d":[["p3",70,-0.05]]},
    {"m":"L","n":"Barrel","c":1,"d":[["p3",35,-0.08]]},
    {"m":"L","n":"Tca","c":1,"t":[["p3",35,1.004,0,0,0.996,0,0]]},
    {"m":"L","n":"Vig","c":1,"v":[[35,2.8,-0.6,0.2,-0.05],[35,8,-0.1,0,0]]}]})";

TEST(OpticsProfile, DistortionPicksTheNearerModelWhenModelsDiffer) {
  const OpticsDb db = db_of(kLensJson);
  const ImageRgba8 img = gradient(21, 15, 255);
  OpticsProfileSettings s = enabled();
  s.distortion_strength = 100;
  // (50 − 24) / (70 − 24) ≈ 0.565. Coefficients of different models have no common meaning and
  // cannot be blended, so past the halfway point the upper entry is used unmixed.
  s.focal_length_override_mm = 50;  // t ≈ 0.565 between 24 and 70 mm: the 70 mm entry whole
  s.selected_lens_id = "L|Mixed";
  const ImageRgba8 mixed = run(db, img, s);
  s.selected_lens_id = "L|Only70";
  // Exact equality is the point here: even a small share of the 24 mm model would show as
  // different bytes.
  EXPECT_EQ(mixed, run(db, img, s));
  EXPECT_NE(mixed, img);
}

TEST(OpticsProfile, CentreStaysAndCornersScale) {
  const OpticsDb db = db_of(kLensJson);
  const ImageRgba8 img = gradient(21, 15, 255);
  OpticsProfileSettings s = enabled();
  s.distortion_strength = 100;
  s.selected_lens_id = "L|Barrel";
  s.auto_scale_corners = false;
  const ImageRgba8 plain = run(db, img, s);
  // Both sides are odd, so pixel (10, 7) lies exactly on the optical centre. Its radius is 0, and
  // neither distortion nor corner scaling can move it.
  const std::size_t centre = (7 * 21 + 10) * 4;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(plain.data()[centre + c], img.data()[centre + c]);
  s.auto_scale_corners = true;
  const ImageRgba8 scaled = run(db, img, s);
  // Scaling for the corners resamples everything away from the centre, so the image must differ
  // from the unscaled one.
  EXPECT_NE(scaled, plain);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(scaled.data()[centre + c], img.data()[centre + c]);
  // A camera with a much smaller sensor limits the crop scale to 0.4, which weakens the effect.
  s.selected_camera_id = "C|Tiny";
  EXPECT_NE(run(db, img, s), scaled);
}

TEST(OpticsProfile, TcaShiftsRedAndBlueOnlyAndVignettingBrightensCorners) {
  const OpticsDb db = db_of(kLensJson);
  const ImageRgba8 img = gradient(31, 21, 255);
  OpticsProfileSettings s = enabled();
  s.selected_lens_id = "L|Tca";
  s.tca_enabled = true;
  const ImageRgba8 shifted = run(db, img, s);
  bool red_changed = false;
  for (std::size_t i = 0; i < img.data().size(); i += 4) {
    // Green is the reference that red and blue are aligned to, so with distortion off it must
    // match byte for byte.
    EXPECT_EQ(shifted.data()[i + 1], img.data()[i + 1]);  // green sampled at its own position
    red_changed |= shifted.data()[i] != img.data()[i];
  }
  EXPECT_TRUE(red_changed);
  OpticsProfileSettings v = enabled();
  v.selected_lens_id = "L|Vig";
  v.vignetting_strength = 100;
  // Together with the 35 mm override this selects the f/2.8 row, whose leading coefficient of −0.6
  // describes strong corner darkening.
  v.aperture_override_f = 2.8f;
  v.focal_length_override_mm = 35;
  const ImageRgba8 grey = solid(31, 21, 100, 100, 100);
  const ImageRgba8 out = run(db, grey, v);
  EXPECT_GT(out.data()[0], 100);                   // corner brightened
  // Pixel (15, 10) is the centre of a 31 × 21 image, where falloff is zero and so is the
  // correction.
  EXPECT_EQ(out.data()[(10 * 31 + 15) * 4], 100);  // centre untouched
  v.aperture_override_f = 8.0f;
  // The f/8 row starts with −0.1 instead of −0.6, so the corner needs less brightening.
  EXPECT_LT(run(db, grey, v).data()[0], out.data()[0]);  // f/8 entry: weaker falloff
}

TEST(OpticsProfile, DefringeLeavesBordersAndTinyImages) {
  OpticsProfileSettings s = enabled();
  s.defringe_purple = 100;
  s.defringe_green = 100;
  // Purple fringe: a purple pixel next to a bright edge.
  std::vector<std::uint8_t> px(5 * 5 * 4, 255);
  // Columns 0 and 1 become black while the rest stays white, and alpha keeps its 255. The pixel at
  // (2, 2) then sits right on the edge, where a fringe would appear.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 2; ++x) {
      std::uint8_t* p = px.data() + (y * 5 + x) * 4;
      p[0] = p[1] = p[2] = 0;
    }
  }
  std::uint8_t* fringe = px.data() + (2 * 5 + 2) * 4;
  // Written through a pointer into px, so this has to happen before px is moved into the image.
  fringe[0] = 180, fringe[1] = 40, fringe[2] = 200;
  const ImageRgba8 img = std::move(ImageRgba8::from_raw(5, 5, std::move(px))).value();
  const ImageRgba8 out = run(OpticsDb::empty(), img, s);
  const std::uint8_t* f = out.data().data() + (2 * 5 + 2) * 4;
  // The gap between red and green was 140 and has to shrink; how far is left open.
  EXPECT_LT(std::abs(f[0] - f[1]), std::abs(180 - 40));  // pulled toward grey
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out.data()[x * 4], img.data()[x * 4]);  // top row untouched
  // A 2 × 2 image consists of border pixels only, so even a strongly purple one must come back
  // unchanged.
  const ImageRgba8 tiny = solid(2, 2, 180, 40, 200);
  EXPECT_EQ(run(OpticsDb::empty(), tiny, s), tiny);
}

TEST(OpticsProfile, BilinearSampling) {
  const ImageRgba8 img = gradient(3, 3, 255);
  // The red row is 0, 127, 255, because 255 / 2 is cut to 127. Halfway between the first two
  // columns lies 63.5, returned on a 0 to 1 scale without any sRGB decoding.
  EXPECT_FLOAT_EQ(sample_rgba_bilinear(img, 0, 0.5f, 0.0f), 63.5f / 255.0f);
  // Positions outside the image take the nearest edge pixel: −4 reads column 0 and 99 reads column
  // 2.
  EXPECT_FLOAT_EQ(sample_rgba_bilinear(img, 0, -4.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(sample_rgba_bilinear(img, 0, 99.0f, 0.0f), 1.0f);
}

}  // namespace
}  // namespace zavren::optics_db
