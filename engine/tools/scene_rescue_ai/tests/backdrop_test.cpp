/*
 * Checks background replacement by comparing its output with formulas written out again in the
 * tests, with the untouched photo, or with the same call run another way (serial against parallel,
 * plain against vector). A matte gives the subject's share of a pixel, 1 for subject and 0 for
 * background, and the settings choose the grade, the lens blur or the preset that acts on the
 * rest. The switch for parallel running is state outside the tests' own objects, so a test that
 * turns it off turns it on again before it goes on. The tests with a custom picture write real
 * files into a temporary directory and load them both directly and through replace_background.
 */
#include "zavren/scene_rescue_ai/backdrop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai {
namespace {

namespace fs = std::filesystem;
using contracts::AiSceneSettings;
using contracts::BgReplacePreset;
using contracts::ImageRgba8;
using tool_common::VectorPath;
using namespace tool_common::testing;

// Matte 1 in the left half, 0 in the right half.
std::vector<float> half_matte(std::uint32_t w, std::uint32_t h, float subject = 1.0f) {
  // Starts as background, and only columns below w / 2 are overwritten. The division rounds down,
  // so an odd width leaves its middle column in the background.
  std::vector<float> m(std::size_t{w} * h, 0.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w / 2; ++x) m[std::size_t{y} * w + x] = subject;
  }
  return m;
}

// A directory that lives as long as the object. Its name is built from the process id, so test
// processes running side by side do not share one; two objects alive in the same process would
// share it, and the first destroyed would delete the other's files.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("zavren-backdrop-" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes a PNG of one colour, replacing a file already at that path. With a single colour the
// tests need not know which part of the picture ends up behind the photo.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t r,
               std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  const auto png = raw_io::encode_png_rgb(rgb, w, h).value();
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the caller loads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// An exposure of 1 is one stop: a background value of 100 becomes 200, and 200 stops at 255. The
// subject must match to the byte, so the comparisons allow no tolerance.
TEST(Backdrop, ExposureOnlyDoublesTheBackgroundAndKeepsTheSubject) {
  const ImageRgba8 img = noisy_skin_image(40, 30);
  AiSceneSettings s;
  s.enabled = true;
  s.bg_exposure = 1.0f;
  const auto matte = half_matte(40, 30);
  const auto out = replace_background(img, s, matte, std::nullopt).value();
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const std::size_t i = (std::size_t{y} * 40 + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const int expect = x < 20 ? img.data()[i + c] : std::min(2 * img.data()[i + c], 255);
        ASSERT_EQ(out.data()[i + c], expect) << x << "," << y;
      }
      ASSERT_EQ(out.data()[i + 3], 255);
    }
  }
}

TEST(Backdrop, BlurRadiusScalesWithThePhotoAndTheDepth) {
  // A long side of 1100 is the size at which the scale is 1 and full strength gives 24 pixels.
  EXPECT_NEAR(bokeh_max_radius(1100, 700, 100.0f), 24.0f, 1e-4f);
  // 400 / 1100 would give about 8.7 pixels; the expected 10.8 is 24 x 0.45, the lowest scale.
  EXPECT_NEAR(bokeh_max_radius(400, 300, 100.0f), 10.8f, 1e-4f);
  EXPECT_NEAR(bokeh_max_radius(600, 800, 1.0f), 0.24f * 800.0f / 1100.0f, 1e-5f);  // 0.17
  // 10000 / 1100 is about 9.1, but the scale stops at 3.5, so the radius is 84.
  EXPECT_NEAR(bokeh_max_radius(10000, 10, 100.0f), 24.0f * 3.5f, 1e-3f);
  // At the focus depth 0.22 of the radius; half a unit nearer than the focus the full radius.
  EXPECT_NEAR(bokeh_radius_at_depth(20.0f, 0.6f, 0.6f), 0.22f * 20.0f, 1e-4f);
  EXPECT_NEAR(bokeh_radius_at_depth(20.0f, 0.1f, 0.6f), 20.0f, 1e-4f);
}

TEST(Backdrop, PresetsRemapTheMatteAndMixTheEdge) {
  const ImageRgba8 img = flat_image(30, 20, 100, 100, 100);
  AiSceneSettings s;
  s.bg_replace_preset = BgReplacePreset::PureWhite;
  s.bg_replace_feather = 55.0f;
  const std::vector<float> matte(30 * 20, 0.5f);
  const auto out = replace_background(img, s, matte, std::nullopt).value();
  // lo = 0.085, hi = 0.906.
  const float t = (0.5f - 0.085f) / (0.906f - 0.085f);
  // The matte passes through a smooth step between lo and hi: 0.5 gives t of about 0.505 and m of
  // about 0.508. The feather of 55 then mixes about 7.6 % of the white backdrop into the subject
  // colour, raising 100 to about 111.7, and the final blend gives 182.
  const float m = t * t * (3.0f - 2.0f * t);
  const float mix = (1.0f - m) * 0.28f * 0.55f;
  const float fg = 100.0f * (1.0f - mix) + 255.0f * mix;
  const int expect = static_cast<int>(255.0f * (1.0f - m) + fg * m);
  EXPECT_NEAR(out.data()[0], expect, 1);
  // With no preset the matte is used as it is.
  s.bg_replace_preset = BgReplacePreset::None;
  s.bg_exposure = 1.0f;
  const auto plain = replace_background(img, s, matte, std::nullopt).value();
  // The background doubles to 200 and the matte weighs both sides equally: 200 x 0.5 + 100 x 0.5 =
  // 150. The feather is still 55 here, so this also shows that it has no effect without a preset.
  EXPECT_EQ(plain.data()[0], 150);
  // Pure black, studio and golden presets fill the background opaquely; the subject stays.
  for (BgReplacePreset p : {BgReplacePreset::PureBlack, BgReplacePreset::StudioCarbon,
                            BgReplacePreset::StudioWarmCream, BgReplacePreset::StudioMistyGrey,
                            BgReplacePreset::GoldenBokeh, BgReplacePreset::SolidColor}) {
    // Fresh settings per preset keep the exposure and feather set above out of these runs.
    AiSceneSettings ps;
    ps.bg_replace_preset = p;
    // The red of 200 differs from the photo's 100, so the check on a background pixel can tell
    // that SolidColor was painted.
    ps.bg_replace_custom_rgb = {200, 20, 20};
    const auto matte_half = half_matte(30, 20);
    const auto r = replace_background(img, ps, matte_half, std::nullopt).value();
    // In row 10, column 2 lies in the subject and column 28 in the background; the matte changes
    // at column 15.
    EXPECT_EQ(r.data()[(10 * 30 + 2) * 4], 100) << static_cast<int>(p);
    EXPECT_NE(r.data()[(10 * 30 + 28) * 4], 100) << static_cast<int>(p);
    for (std::size_t i = 3; i < r.data().size(); i += 4) ASSERT_EQ(r.data()[i], 255);
  }
}

// Recomputes the backdrop at nine points: the corners, the side middles and a point near the
// centre. The brightness falls from 52 at the centre of the glow, halfway across and 42 % down, to
// 18 far from it, with noise of at most 2.25 either way. At pixel (0, 0) rho is about 0.92, v
// about 0.078 and n is -2.25, which gives about 18.4.
TEST(Backdrop, StudioCarbonFollowsItsFormula) {
  const ImageRgba8 img = flat_image(64, 48, 0, 0, 0);
  AiSceneSettings s;
  s.bg_replace_preset = BgReplacePreset::StudioCarbon;
  const auto b = build_backdrop(img, s, std::vector<float>(64 * 48, 0.0f));
  for (std::uint32_t y : {0u, 20u, 47u}) {
    for (std::uint32_t x : {0u, 32u, 63u}) {
      const float u = x / 64.0f, d = y / 48.0f;
      const float rho = std::min(std::hypot((u - 0.5f) * 1.45f, (d - 0.42f) * 1.35f), 1.4f);
      const float t = std::min(rho / 1.22f, 1.0f);
      const float v = std::pow(1.0f - t * t * (3.0f - 2.0f * t), 1.35f);
      // The products are meant to wrap modulo 2^32, so the operands must stay unsigned 32-bit;
      // wider ones would give other bits and other noise.
      const std::uint32_t mix = ((x * 5662641u) ^ (y * 13953839u)) * 15834977u;
      const float n = (static_cast<float>((mix >> 16) & 255u) / 255.0f - 0.5f) * 4.5f;
      EXPECT_NEAR(b[(std::size_t{y} * 64 + x) * 4], 18.0f + 34.0f * v + n, 1.0f) << x << "," << y;
    }
  }
}

TEST(Backdrop, BokehBlursOnlyTheBackground) {
  const ImageRgba8 img = noisy_skin_image(110, 80);
  AiSceneSettings s;
  s.bokeh_strength = 100.0f;
  const auto matte = half_matte(110, 80);
  // The serial result is taken first as the reference, and parallel running is switched back on
  // before the second call. The two images must be equal to the byte.
  support::set_parallel_enabled(false);
  const auto serial = replace_background(img, s, matte, std::nullopt).value();
  support::set_parallel_enabled(true);
  const auto out = replace_background(img, s, matte, std::nullopt).value();
  EXPECT_EQ(out, serial);
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 110; ++x) {
      const std::size_t i = (std::size_t{y} * 110 + x) * 4;
      if (x < 55) {
        ASSERT_EQ(out.data()[i], img.data()[i]);
      } else if (out.data()[i] != img.data()[i]) {
        ++changed;
      }
    }
  }
  // Some blurred pixels may land on their old red value by chance, so the test asks for more than
  // half of the 4400 background pixels rather than the whole half.
  EXPECT_GT(changed, 55u * 80u / 2u);
  // Strength 1 on an 800-pixel photo: the radius stays under 0.35 and nothing is blurred.
  const ImageRgba8 big = noisy_skin_image(800, 20);
  s.bokeh_strength = 1.0f;
  const std::vector<float> bg(800 * 20, 0.0f);
  const auto sharp = replace_background(big, s, bg, std::nullopt).value();
  EXPECT_EQ(changed_pixels(sharp, big), 0u);
  // A depth map of the wrong length counts as absent; a matte of the wrong length as all
  // background.
  s.bokeh_strength = 60.0f;
  const std::vector<float> short_depth(7, 0.5f);
  EXPECT_EQ(replace_background(img, s, matte, short_depth).value(),
            replace_background(img, s, matte, std::nullopt).value());
  EXPECT_TRUE(replace_background(img, s, std::vector<float>(3, 1.0f), std::nullopt));
}

TEST(Backdrop, FocusIsTheMeanDepthUnderTheSubject) {
  // The plain loop over every fourth pixel, on sizes that end inside a group of four and that
  // span several of the parallel blocks.
  for (const std::size_t n : {std::size_t{7}, std::size_t{65537}, std::size_t{700 * 301}}) {
    std::vector<float> matte(n);
    std::vector<float> depth(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The multipliers spread matte values over 0 to 1 and depths over 0.2 to 0.8 without a
      // random generator, so a failure repeats exactly. Neighbouring pixels differ, so sampling
      // the wrong ones would shift the mean.
      matte[i] = static_cast<float>((i * 2654435761u) % 1000u) / 999.0f;
      depth[i] = 0.2f + 0.6f * static_cast<float>((i * 40503u) % 777u) / 776.0f;
    }
    double sum_dm = 0.0;
    double sum_m = 0.0;
    for (std::size_t i = 0; i < n; i += 4) {
      if (matte[i] > 0.65f) {
        sum_dm += static_cast<double>(depth[i]) * matte[i];
        sum_m += matte[i];
      }
    }
    // The mean counts only when the sampled matte weights sum to more than 10. For n = 7 two
    // samples weigh at most 2, so the base is 0.72, and the offset of 50 then takes it to 1.22,
    // which is cut to 0.98.
    const float base = sum_m > 10.0 ? static_cast<float>(sum_dm / sum_m) : 0.72f;
    for (const float offset : {0.0f, -30.0f, 50.0f}) {
      support::set_parallel_enabled(false);
      const float serial = subject_focus(matte, depth, offset);
      support::set_parallel_enabled(true);
      EXPECT_EQ(subject_focus(matte, depth, offset), serial) << n;
      EXPECT_EQ(serial, std::clamp(base + offset / 100.0f, 0.05f, 0.98f)) << n << " " << offset;
    }
  }
  // No subject: 0.72 moved by the offset. A depth map of another length counts as none and is
  // not read past its end.
  const std::vector<float> none(1000, 0.2f);
  // A matte of 0.2 is below the 0.65 threshold, so no pixel counts as subject although the depth
  // map has the right length.
  EXPECT_EQ(subject_focus(none, none, 10.0f), 0.72f + 0.1f);
  const std::vector<float> subject(1000, 1.0f);
  // Here the matte is full subject, so only the length of the depth map can cause the fallback: a
  // mean taken from these depths would give 0.3 + 0.1 instead of 0.82.
  const std::vector<float> short_depth(10, 0.3f);
  const std::vector<float> long_depth(1001, 0.3f);
  EXPECT_EQ(subject_focus(subject, short_depth, 10.0f), 0.72f + 0.1f);
  EXPECT_EQ(subject_focus(subject, long_depth, 10.0f), 0.72f + 0.1f);
  EXPECT_EQ(subject_focus(subject, {}, 0.0f), 0.72f);
}

TEST(Backdrop, VectorPathsGiveThePlainBytesForEverySetting) {
  tool_common::VectorPathGuard paths;
  // Widths around the vectors' eight and sixteen pixels and the 256-column blocks, a depth map
  // or none, the presets' edge mix, every grade, and a matte and depth with values out of range
  // and NaN.
  AiSceneSettings blur;
  blur.bokeh_strength = 100.0f;
  blur.bokeh_specular = 100.0f;
  // The settings build on one another: graded adds a colour grade to the blur, and preset adds a
  // backdrop and feather to both. The last one, sharp, starts from the defaults and sets no blur,
  // so the backdrop and grade also run without it.
  AiSceneSettings graded = blur;
  graded.bg_exposure = 0.8f;
  graded.bg_warmth = 60.0f;
  graded.bg_saturation = -40.0f;
  AiSceneSettings preset = graded;
  preset.bg_replace_preset = BgReplacePreset::GoldenBokeh;
  preset.bg_replace_feather = 70.0f;
  AiSceneSettings sharp;
  sharp.bg_replace_preset = BgReplacePreset::StudioWarmCream;
  sharp.bg_saturation = 80.0f;
  sharp.bg_exposure = -1.5f;
  for (const std::uint32_t w : {7u, 15u, 17u, 33u, 255u, 273u}) {
    const std::uint32_t h = 23;
    const ImageRgba8 img = noisy_skin_image(w, h, w);
    std::vector<float> matte(std::size_t{w} * h);
    std::vector<float> depth(matte.size());
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t{y} * w + x;
        // Gives 0.2 at the left side, rises to 1 within a tenth of the width from the middle and
        // falls again, so many pixels need real blending rather than a plain copy of one side.
        matte[i] =
            std::clamp(1.2f - 2.0f * std::fabs(static_cast<float>(x) / w - 0.5f), 0.0f, 1.0f);
        depth[i] = static_cast<float>(y) / h;
      }
    }
    // Set after the loop so that its clamp cannot remove them. The odd matte values sit among the
    // first eight pixels, and the odd depths are the last two, where a row may end inside a
    // vector.
    matte[3] = std::nanf("");
    matte[5] = -0.5f;
    matte[7] = 1.5f;
    depth[matte.size() - 1] = std::nanf("");
    depth[matte.size() - 2] = 3.0f;
    for (const AiSceneSettings* s : {&blur, &graded, &preset, &sharp}) {
      for (const bool with_depth : {true, false}) {
        const std::optional<std::span<const float>> d =
            with_depth ? std::optional<std::span<const float>>(depth) : std::nullopt;
        // The reference is rendered anew for this combination of settings and depth; the vector
        // paths must then match it to the byte.
        paths.force(VectorPath::Plain);
        const auto plain = replace_background(img, *s, matte, d).value();
        for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
          paths.force(path);
          EXPECT_EQ(replace_background(img, *s, matte, d).value(), plain)
              << w << " " << (s - &blur) << " " << with_depth;
        }
      }
    }
  }
}

TEST(Backdrop, VectorFormsStayWithinTheToleranceOverEdgeSizes) {
  // The lens blur with its specular weights, a depth map, a preset's edge mix and a grade on a
  // single pixel, odd widths that end inside a vector, one long row, one long column and a large
  // frame.
  AiSceneSettings s;
  s.bokeh_strength = 100.0f;
  s.bokeh_specular = 100.0f;
  s.bg_exposure = 0.5f;
  s.bg_saturation = -30.0f;
  s.bg_replace_preset = BgReplacePreset::StudioMistyGrey;
  s.bg_replace_feather = 60.0f;
  // The list leaves out square and round sizes where it can, since a row that ends inside a vector
  // has to be finished separately.
  for (const auto& [w, h] : {std::pair{1u, 1u},
                             {3u, 5u},
                             {19u, 7u},
                             {301u, 9u},
                             {3000u, 1u},
                             {1u, 3000u},
                             {3000u, 2000u}}) {
    const ImageRgba8 img = noisy_skin_image(w, h, w);
    std::vector<float> matte(std::size_t{w} * h);
    std::vector<float> depth(matte.size());
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t{y} * w + x;
        // Full subject near the centre, falling off faster across than down. Sizes one pixel wide
        // have x / w = 0, so their matte reaches at most 0.1, and the 1 x 1 image is pure
        // background.
        matte[i] = std::clamp(1.1f - 2.0f * std::fabs(static_cast<float>(x) / w - 0.5f) -
                                  std::fabs(static_cast<float>(y) / h - 0.5f),
                              0.0f, 1.0f);
        depth[i] = static_cast<float>(x + y) / static_cast<float>(w + h);
      }
    }
    // The render is passed as a callable because the comparison needs it run more than once; it
    // captures the inputs by reference, so they must not change in between.
    EXPECT_EQ(tool_common::vector_forms_within_tolerance([&] {
                return replace_background(img, s, matte, std::span<const float>(depth)).value();
              }),
              "")
        << w << "x" << h;
  }
}

TEST(Backdrop, CustomPictureIsScaledToCoverAndCached) {
  TempDir dir;
  const fs::path pic = dir.path() / "backdrop.png";
  // To cover 60 x 30, the 20 x 40 picture must grow by the larger of 60 / 20 and 30 / 40, so by 3,
  // to 60 x 120, of which only 30 rows can show.
  write_png(pic, 20, 40, 10, 200, 30);
  const ImageRgba8 img = flat_image(60, 30, 120, 120, 120);
  AiSceneSettings s;
  s.bg_replace_preset = BgReplacePreset::CustomImage;
  s.bg_replace_custom_path = pic.string();
  s.bg_replace_feather = 0.0f;
  const std::vector<float> bg(60 * 30, 0.0f);
  const auto out = replace_background(img, s, bg, std::nullopt).value();
  EXPECT_NEAR(out.data()[0], 10, 1);
  EXPECT_NEAR(out.data()[1], 200, 1);
  EXPECT_NEAR(out.data()[2], 30, 1);
  const auto first = load_custom_backdrop(pic.string());
  ASSERT_TRUE(first);
  // Addresses are compared because a second read of the file would give equal pixels. The first
  // result is still held, so a new picture could not have been placed at its address.
  EXPECT_EQ(load_custom_backdrop(pic.string()).get(), first.get());  // served from the cache
  // A changed file (another size) is read again.
  write_png(pic, 30, 30, 250, 0, 0);
  const auto second = load_custom_backdrop(pic.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->width(), 30u);
  EXPECT_NEAR(replace_background(img, s, bg, std::nullopt).value().data()[0], 250, 1);
  // A very tall picture behind a wide photo is cut before it is scaled.
  write_png(pic, 2, 3000, 0, 0, 250);
  // Covering 60 columns from 2 takes a factor of 30, which would make the whole picture 60 x
  // 90000; only one of its 3000 rows is needed to fill 30 rows.
  EXPECT_NEAR(replace_background(img, s, bg, std::nullopt).value().data()[2], 250, 1);
}

TEST(Backdrop, UnusableCustomPictureFallsBackToThePhoto) {
  TempDir dir;
  const fs::path junk = dir.path() / "junk.png";
  std::ofstream(junk) << "not an image";
  const ImageRgba8 img = noisy_skin_image(30, 20);
  const std::vector<float> bg(30 * 20, 0.0f);
  AiSceneSettings s;
  s.bg_replace_preset = BgReplacePreset::CustomImage;
  s.bg_backdrop_smooth = 80.0f;  // never smoothed in this fallback
  // Blank, empty, a directory, a file that is no picture, a missing file, and a path with a NUL
  // byte inside. A C function would stop at that byte and see the name of the existing junk file,
  // so the path must be judged at its full length.
  for (const std::string& path :
       {std::string("   "), std::string(""), dir.path().string(), junk.string(),
        (dir.path() / "missing.png").string(), junk.string() + std::string(1, '\0') + "x"}) {
    s.bg_replace_custom_path = path;
    EXPECT_EQ(load_custom_backdrop(path), nullptr);
    const auto out = replace_background(img, s, bg, std::nullopt).value();
    // The matte is background throughout, so a backdrop painted by mistake would show in any
    // pixel. Alpha is left out of the comparison.
    for (std::size_t i = 0; i < out.data().size(); i += 4) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.data()[i + c], img.data()[i + c]);
    }
  }
}

// A path that is opened or read too eagerly shows up here as a hang or as memory running out, not
// only as a failed check.
TEST(Backdrop, CustomPathsThatAreNotSmallPicturesAreRefusedWithoutReading) {
  // A FIFO (opening it would wait for a writer), a device, a link to a file past the size cap,
  // and a picture that declares 100000 x 100000 pixels: each is refused before any large read
  // or allocation.
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir.path() / "big.png";
  // Resizing needs a file that already exists, so an empty one is created first.
  std::ofstream(big).close();
  // One byte over the cap is the smallest size that must be refused.
  fs::resize_file(big, kMaxBackdropFileBytes + 1);  // sparse
  const fs::path link = dir.path() / "link.png";
  // The link itself is tiny, so the size check has to look at the file it leads to.
  fs::create_symlink(big, link);
  const fs::path huge = dir.path() / "huge.png";
  {
    // The signature and an IHDR chunk for 100000 x 100000 RGB, then an empty IDAT and IEND.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Appends one PNG chunk: the body's length, the four-letter type, the body and a checksum,
    // with both numbers in big-endian order. The length counts the body alone, while the checksum
    // covers type and body; with either wrong, the picture could be refused as damaged rather than
    // for its size.
    auto chunk = [&](const char* type, std::string body) {
      const auto n = static_cast<std::uint32_t>(body.size());
      png += std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
      std::string typed = std::string(type, 4) + body;
      const auto crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
      png += typed;
      png += std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                         static_cast<char>(crc >> 8), static_cast<char>(crc)};
    };
    // In bytes this is 00 01 86 A0, written once for the width and once for the height. Decoded as
    // RGB, the picture would need 30 billion bytes, though the file itself is tiny.
    const std::uint32_t side = 100000;
    std::string ihdr;
    for (int k = 0; k < 2; ++k) {
      ihdr += std::string{static_cast<char>(side >> 24), static_cast<char>(side >> 16),
                          static_cast<char>(side >> 8), static_cast<char>(side)};
    }
    // The explicit length is needed because the bytes include zeros, at which a string built from
    // the bare literal would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", "");
    std::ofstream(huge, std::ios::binary) << png;
  }
  // Reading /dev/zero never reaches an end, so a loader that waits for the end of the file would
  // not return.
  for (const fs::path& path : {fifo, fs::path("/dev/zero"), big, link, huge}) {
    EXPECT_EQ(load_custom_backdrop(path.string()), nullptr) << path;
  }
}

}  // namespace
}  // namespace zavren::scene_rescue_ai
