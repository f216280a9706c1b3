/*
 * Tests the CPU develop on generated images, mostly by running it twice and comparing the results
 * byte for byte. One run gives the reference, for example with plain arithmetic, one thread or
 * neutral settings, and the other changes a single condition. Threading and vector width are
 * chosen through scope objects, so each such run sits in a block that ends before the next one
 * starts. Where exact equality cannot hold, the tests allow a difference of one byte step. Several
 * also check that a setting does change the photo, since equality alone would pass if the step did
 * nothing.
 */
#include "zavren/preview_tone/cpu_develop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "test_images.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::preview_tone {
namespace {

using contracts::ImageRgba8;
using contracts::PreviewAdjustments;
using testing::synthetic_photo;
using testing::uniform;
using tool_common::VectorPath;

// Every global control in use at once.
PreviewAdjustments busy_adjustments() {
  // The optics stay at their defaults, so the result keeps the size of the input and can be
  // compared pixel by pixel with other runs.
  PreviewAdjustments a;
  a.exposure = 0.4f;
  a.warmth = 18;
  a.tint = -7;
  a.contrast = 25;
  a.highlights = -40;
  a.shadows = 35;
  a.whites = 10;
  a.blacks = -15;
  a.vibrance = 30;
  a.saturation = -10;
  a.clarity = 45;
  a.texture = -20;
  a.dehaze = 12;
  a.vignette = -30;
  a.grain = 25;
  a.color_wheels.shadows = {210, 30, -10};
  a.color_wheels.highlights = {40, 20, 15};
  a.hsl.orange = {10, -20, 15};
  a.hsl.blue = {-30, 40, -10};
  // The end points lift black to 0.03 and lower white to 0.97, far enough from the diagonal for
  // the curve not to be skipped.
  a.tone_curves.rgb = {{0, 0.03f}, {0.25f, 0.22f}, {0.75f, 0.8f}, {1, 0.97f}};
  a.tone_curves.blue = {{0, 0}, {0.5f, 0.46f}, {1, 1}};
  // The match takes effect because it is enabled, has a reference name and a strength of 60;
  // without one of these it would be inactive.
  a.color_match = {true, {}, "reference.jpg", {58, 6, 12}, {24, 9, 11}, 60, true};
  return a;
}

// Sets the shared threading switch for one scope and puts the earlier value back at its end, also
// when a failed ASSERT leaves the test early.
class ParallelSwitch {
 public:
  explicit ParallelSwitch(bool on) : before_(support::parallel_enabled()) {
    support::set_parallel_enabled(on);
  }
  ~ParallelSwitch() { support::set_parallel_enabled(before_); }

 private:
  bool before_;
};

// With false, forces the plain path for the lifetime of the object; with true, leaves the choice
// of path as it is.
class FastPathSwitch {
 public:
  explicit FastPathSwitch(bool on) {
    if (!on) paths_.force(VectorPath::Plain);
  }

 private:
  // Must be a member rather than a local of the constructor, since the forced path is tied to the
  // lifetime of the guard.
  tool_common::VectorPathGuard paths_;
};

// Unwraps the result so that tests can compare images directly; the text of an error goes into the
// failure message.
ImageRgba8 develop(const ImageRgba8& img, const PreviewAdjustments& a) {
  auto r = develop_image_cpu(img, a);
  EXPECT_TRUE(r) << r.error().to_string();
  return std::move(r).value();
}

TEST(CpuDevelop, NeutralSettingsKeepThePhotoExceptHighlights) {
  const ImageRgba8 img = synthetic_photo(61, 47);
  const ImageRgba8 out = develop(img, PreviewAdjustments{});
  ASSERT_EQ(out.width(), 61u);
  ASSERT_EQ(out.height(), 47u);
  const auto& a = img.data();
  const auto& b = out.data();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) {
      ASSERT_EQ(a[i], b[i]) << "alpha passes through at " << i;
      continue;
    }
    // Index of the pixel's first byte: i = 10 gives p = 8. All three colours must be checked,
    // because one bright channel is enough to bring the pixel near the shoulder.
    const std::size_t p = i - i % 4;
    // A pixel whose channels all stay well below the shoulder comes back within one step.
    if (a[p] < 200 && a[p + 1] < 200 && a[p + 2] < 200) {
      ASSERT_NEAR(a[i], b[i], 1) << i;
    }
  }
  // White is compressed by the shoulder: 255 → 250.
  EXPECT_EQ(develop(uniform(4, 4, 255, 255, 255), PreviewAdjustments{}).data()[0], 250);
}

TEST(CpuDevelop, MultiThreadedEqualsSingleThreadedByteForByte) {
  const ImageRgba8 img = synthetic_photo(333, 219);
  for (const PreviewAdjustments& a : {PreviewAdjustments{}, busy_adjustments()}) {
    // Declared outside the block so that the image outlives the switch, which is restored before
    // the next run.
    ImageRgba8 serial;
    {
      ParallelSwitch off(false);
      serial = develop(img, a);
    }
    ImageRgba8 parallel;
    {
      ParallelSwitch on(true);
      parallel = develop(img, a);
    }
    // The comparison is exact, so a result that depended on where one band of rows ends and the
    // next begins would show here.
    EXPECT_EQ(serial, parallel);
  }
}

TEST(CpuDevelop, FastPathsEqualTheReferenceArithmetic) {
  // Every byte value in every channel, with settings that keep the encoded steps idle (direct
  // encode) and with every step active.
  std::vector<std::uint8_t> px;
  // Red counts through 0..255 along each row, and green does so in steps of 7, which reaches every
  // value because 7 is odd. Blue moves on by one per row, which gives new colour triples: pixel 1
  // is (1, 7, 31) and pixel 256 is (0, 0, 1).
  for (int i = 0; i < 256 * 64; ++i) {
    px.insert(px.end(),
              {static_cast<std::uint8_t>(i & 255), static_cast<std::uint8_t>((i * 7) & 255),
               static_cast<std::uint8_t>((i * 31 + i / 256) & 255), 200});
  }
  const ImageRgba8 img = ImageRgba8::from_raw(256, 64, std::move(px)).value();
  // Only light and clarity controls are set: mixer, black and white, curves, colour match,
  // vignette and grain stay off, so the encoded steps remain idle.
  PreviewAdjustments light;
  light.exposure = 0.7f;
  light.contrast = 30;
  light.shadows = 40;
  light.clarity = 20;
  for (const PreviewAdjustments& a : {PreviewAdjustments{}, light, busy_adjustments()}) {
    ImageRgba8 reference;
    {
      // The plain path is the reference that each vector width below has to reproduce.
      FastPathSwitch off(false);
      reference = develop(img, a);
    }
    // Each vector width this processor has (a width it lacks falls back to a narrower one).
    for (VectorPath widest : tool_common::kVectorPaths) {
      const tool_common::VectorPathGuard use(widest);
      EXPECT_EQ(develop(img, a), reference) << static_cast<int>(widest);
    }
  }
}

TEST(CpuDevelop, SeparateOutputEqualsInPlace) {
  // Into a separate buffer each band computes the luma rows its clarity reads, six beyond its
  // own on either side; in place the whole plane is computed first. Tall enough for many bands.
  const ImageRgba8 img = synthetic_photo(61, 203);
  PreviewAdjustments a = busy_adjustments();
  // The parameters below are built with empty Lab statistics instead of ones measured on a photo,
  // so colour match has to stay out of the comparison.
  a.color_match.enabled = false;
  const ImageRgba8 in_place = develop(img, a);
  // The direct call takes finished parameters and a curve table, so the settings are sanitized
  // here first and both are built from the same cleaned copy.
  const PreviewAdjustments s = a.sanitized();
  const GlobalDevelopParams params = make_global_develop_params(s, {});
  std::vector<std::uint8_t> out(img.data().size());
  // Source and target are different buffers of equal size; the target rows are packed, with a
  // stride of four bytes per pixel.
  develop_global_cpu(
      contracts::view_of(img), params, build_curve_table(s.tone_curves),
      contracts::Rgba8View(out.data(), img.width(), img.height(), 4, std::size_t{img.width()} * 4));
  EXPECT_EQ(ImageRgba8::from_raw(img.width(), img.height(), std::move(out)).value(), in_place);
}

TEST(CpuDevelop, RowPassesEqualTheReferenceForEachStepAloneAndEverySize) {
  // The fast path runs each step as its own pass over a row, skipping the steps that are off:
  // every step alone must give the reference's bytes, and so must every image size around the
  // 13-pixel span of the neighbourhood read without clamping.
  struct Case {
    // Printed when a comparison fails, to tell which step differs.
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(PreviewAdjustments&);
  };
  const Case cases[] = {
      {"exposure", [](PreviewAdjustments& a) { a.exposure = -1.3f; }},
      {"white balance", [](PreviewAdjustments& a) { a.warmth = -40, a.tint = 25; }},
      {"dehaze", [](PreviewAdjustments& a) { a.dehaze = 60; }},
      {"blacks", [](PreviewAdjustments& a) { a.blacks = 50; }},
      {"contrast", [](PreviewAdjustments& a) { a.contrast = -45; }},
      {"texture", [](PreviewAdjustments& a) { a.texture = 80; }},
      {"wheel",
       [](PreviewAdjustments& a) {
         // The midtones wheel is tested here because busy_adjustments sets only the shadows and
         // highlights wheels.
         a.color_wheels.midtones = {120, 40, 20};
       }},
      {"saturation", [](PreviewAdjustments& a) { a.saturation = 70; }},
      {"hsl",
       [](PreviewAdjustments& a) {
         a.hsl.green = {-20, 30, 10};
       }},
      {"black and white", [](PreviewAdjustments& a) { a.black_and_white = true; }},
      {"curve",
       [](PreviewAdjustments& a) {
         a.tone_curves.red = {{0, 0.1f}, {1, 0.9f}};
       }},
      {"colour match",
       [](PreviewAdjustments& a) {
         a.color_match = {true, {}, "ref.jpg", {40, -5, 20}, {15, 6, 9}, 100, false};
       }},
      {"vignette", [](PreviewAdjustments& a) { a.vignette = 70; }},
      {"grain", [](PreviewAdjustments& a) { a.grain = 60; }},
  };
  const ImageRgba8 img = synthetic_photo(41, 23);
  for (const Case& c : cases) {
    // Each case starts from neutral settings, so only the control it sets is active.
    PreviewAdjustments a;
    c.set(a);
    ImageRgba8 reference;
    {
      FastPathSwitch off(false);
      reference = develop(img, a);
    }
    EXPECT_EQ(develop(img, a), reference) << c.name;
    // Without this check a step that never ran would pass, as both paths would return the neutral
    // result.
    EXPECT_NE(reference, develop(img, PreviewAdjustments{})) << c.name << " changes the photo";
  }
  // The neighbourhood reaches six pixels to either side, 6 + 1 + 6 = 13. A row of 12 has no pixel
  // that can be read without clamping, 13 has exactly one (x = 6) and 14 has two. In the 64 x 3
  // image every pixel needs clamping vertically.
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{12u, 12u}, std::pair{13u, 13u},
                             std::pair{14u, 30u}, std::pair{30u, 14u}, std::pair{64u, 3u}}) {
    const ImageRgba8 small = synthetic_photo(w, h);
    ImageRgba8 reference;
    {
      FastPathSwitch off(false);
      reference = develop(small, busy_adjustments());
    }
    EXPECT_EQ(develop(small, busy_adjustments()), reference) << w << " x " << h;
  }
}

TEST(CpuDevelop, DevelopIsReproducible) {
  const ImageRgba8 img = synthetic_photo(97, 64);
  const ImageRgba8 first = develop(img, busy_adjustments());
  // Grain is on in these settings, so its noise too must come out the same in every run.
  EXPECT_EQ(develop(img, busy_adjustments()), first);
  EXPECT_NE(first, develop(img, PreviewAdjustments{}));
}

TEST(CpuDevelop, InactiveColourMatchChangesNothing) {
  const ImageRgba8 img = synthetic_photo(40, 30);
  const ImageRgba8 plain = develop(img, PreviewAdjustments{});
  PreviewAdjustments a;
  // Enabled and named, so the low strength is the only thing that can make this match inactive.
  a.color_match = {true, {}, "ref", {80, 30, 30}, {5, 5, 5}, 0.5f, true};  // strength 0.5
  EXPECT_EQ(develop(img, a), plain);
  // From here on the strength is high, and each following case removes a single other condition.
  a.color_match.strength = 90;
  a.color_match.reference_name.reset();  // no name
  EXPECT_EQ(develop(img, a), plain);
  a.color_match.reference_name = "ref";
  a.color_match.enabled = false;
  EXPECT_EQ(develop(img, a), plain);
  // With all conditions met the photo must change, which shows that the equalities above did not
  // come from a target without effect.
  a.color_match.enabled = true;
  EXPECT_NE(develop(img, a), plain);
}

TEST(CpuDevelop, CurvesNearTheDiagonalAreSkipped) {
  const ImageRgba8 img = synthetic_photo(40, 30);
  PreviewAdjustments a;
  // Each point lies 0.0009 off the diagonal, about 0.23 of a byte step. Applied, such a curve
  // could still tip some values over a rounding limit, so exact equality asks for it to be
  // skipped.
  a.tone_curves.rgb = {{0, 0.0009f}, {0.5f, 0.5009f}, {1, 0.9991f}};
  EXPECT_EQ(develop(img, a), develop(img, PreviewAdjustments{}));
}

TEST(CpuDevelop, ClarityReadsNeighboursClampedAtTheBorder) {
  // A uniform image has no local contrast: clarity and texture change nothing, also at the edges.
  PreviewAdjustments a;
  a.clarity = 100;
  a.texture = 100;
  // At 9 x 9 even the centre pixel reads past the border (4 - 6 = -2), so each pixel depends on
  // the clamping.
  const ImageRgba8 flat = uniform(9, 9, 90, 120, 150, 33);
  EXPECT_EQ(develop(flat, a), develop(flat, PreviewAdjustments{}));
  // A single bright dot gains local contrast.
  ImageRgba8 dot = uniform(15, 15, 100, 100, 100);
  // The dot sits at (7, 7), and its neighbourhood covers 1..13 in both directions, so no clamping
  // plays a part here.
  std::uint8_t* centre = dot.pixels().data() + (7 * 15 + 7) * 4;
  centre[0] = centre[1] = centre[2] = 160;
  // The dot of 160 stands above both means: the fine one is (4 * 160 + 4 * 100) / 8 = 130 and the
  // broad one (24 * 100 + 160) / 25 = 102.4.
  const ImageRgba8 sharp = develop(dot, a);
  EXPECT_GT(sharp.data()[(7 * 15 + 7) * 4],
            develop(dot, PreviewAdjustments{}).data()[(7 * 15 + 7) * 4]);
}

// The broad neighbourhood mean of clarity adds five row sums (each row's five values left to
// right, then the rows top to bottom). The former order, one run of twenty-five additions row
// after row, rounds differently: the developed bytes stay within one step of it.
TEST(CpuDevelop, RowSumNeighbourhoodStaysWithinOneStepOfTheSingleRunSum) {
  const ImageRgba8 img = synthetic_photo(97, 61);
  PreviewAdjustments a;
  a.clarity = 100;
  a.texture = 60;
  a.contrast = 20;
  const PreviewAdjustments s = a.sanitized();
  const CurveTable curves = build_curve_table(s.tone_curves);
  // The same sanitized settings feed the parameters and the curves, so the pixel loop below
  // differs from the image develop in its neighbourhood sums and not in its settings.
  const GlobalDevelopParams params = make_global_develop_params(s, {});
  const ImageRgba8 out = develop(img, a);
  const int w = static_cast<int>(img.width());
  const int h = static_cast<int>(img.height());
  // Luma of the encoded bytes on a 0..1 scale; coordinates outside the image repeat the nearest
  // border pixel.
  auto luma = [&](int x, int y) {
    const std::uint8_t* q =
        img.data().data() + (std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)) * 4;
    return contracts::luma_rec709(q[0], q[1], q[2]) / 255.0f;
  };
  int max_step = 0;
  int changed = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The centre weighs four and the four direct neighbours one each, hence the division by 8.
      const float fine =
          (4.0f * luma(x, y) + luma(x - 1, y) + luma(x + 1, y) + luma(x, y - 1) + luma(x, y + 1)) /
          8.0f;
      float sum = 0.0f;
      // Offsets -6, -3, 0, 3 and 6 in both directions give 25 samples. They are added in one run
      // on purpose: grouping them by row would remove the rounding difference being measured.
      for (int dy = -6; dy <= 6; dy += 3) {
        for (int dx = -6; dx <= 6; dx += 3) sum += luma(x + dx, y + dy);
      }
      const std::uint8_t* q = img.data().data() + (y * w + x) * 4;
      const Rgb former =
          develop_pixel({q[0] / 255.0f, q[1] / 255.0f, q[2] / 255.0f}, fine, sum / 25.0f,
                        static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), img.width(),
                        img.height(), params, curves);
      for (int c = 0; c < 3; ++c) {
        // Clamping before rounding keeps the value in 0..255, so the difference below compares two
        // valid bytes.
        const long byte = std::lround(std::clamp(former[c], 0.0f, 1.0f) * 255.0f);
        const int step = std::abs(static_cast<int>(byte) - out.data()[(y * w + x) * 4 + c]);
        max_step = std::max(max_step, step);
        // Counted for the failure message only; the number of differing values is not limited.
        changed += step != 0 ? 1 : 0;
      }
    }
  }
  EXPECT_LE(max_step, 1) << changed << " values differ";
}

TEST(CpuDevelop, GeometryMakesTheResultOpaque) {
  const ImageRgba8 img = synthetic_photo(80, 60);
  PreviewAdjustments a;
  a.optics.rotation_deg = 3;
  const ImageRgba8 out = develop(img, a);
  EXPECT_EQ(out.width(), 74u);  // the turned frame kept inside the turned photo
  // Starts at the first alpha byte and moves on by one pixel of four bytes.
  for (std::size_t i = 3; i < out.data().size(); i += 4) ASSERT_EQ(out.data()[i], 255);
  // Clears the rotation, so the width below comes from the crop alone: 0.5 * 80 = 40.
  a.optics = {};
  a.optics.crop_w = 0.5f;
  EXPECT_EQ(develop(img, a).width(), 40u);
}

TEST(CpuDevelop, NonFiniteSettingsNeitherCrashNorSpreadIntoThePixels) {
  const ImageRgba8 img = synthetic_photo(37, 29);
  const ImageRgba8 neutral = develop(img, PreviewAdjustments{});
  const float inf = std::numeric_limits<float>::infinity();
  // 3.0e38 is finite but close to the largest float, so multiplying it by 2 already overflows to
  // infinity. It covers values that a test for finiteness lets through.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3.0e38f}) {
    SCOPED_TRACE(bad);
    PreviewAdjustments a;
    // Every listed control gets the bad value at once, the geometry included, so the output size
    // may change as well.
    for (float* v : {&a.exposure,
                     &a.warmth,
                     &a.tint,
                     &a.contrast,
                     &a.highlights,
                     &a.shadows,
                     &a.whites,
                     &a.blacks,
                     &a.vibrance,
                     &a.saturation,
                     &a.clarity,
                     &a.texture,
                     &a.dehaze,
                     &a.vignette,
                     &a.grain,
                     &a.optics.rotation_deg,
                     &a.optics.lens_distortion,
                     &a.optics.vertical_perspective,
                     &a.optics.horizontal_perspective,
                     &a.optics.crop_x,
                     &a.optics.crop_y,
                     &a.optics.crop_w,
                     &a.optics.crop_h}) {
      *v = bad;
    }
    a.hsl.orange = {bad, bad, bad};
    a.color_wheels.shadows = {bad, bad, bad};
    // The bad value is used both as a height and as a position, which also upsets the order of the
    // curve points.
    a.tone_curves.rgb = {{0, bad}, {bad, 0.5f}, {1, 1}};
    a.color_match = {true, {}, "ref", {bad, bad, bad}, {bad, bad, bad}, bad, true};
    const ImageRgba8 out = develop(img, a);
    // The size is checked before the content, and the buffer must match whatever size the crop
    // settings led to.
    ASSERT_GE(out.width(), 1u);
    ASSERT_GE(out.height(), 1u);
    ASSERT_EQ(out.data().size(), std::size_t{out.width()} * out.height() * 4);
    EXPECT_EQ(develop(img, a), out);  // still reproducible
    // A setting that is not a number counts as not set.
    if (std::isnan(bad)) {
      // Only NaN has to give the neutral photo. For the infinities and the huge value the test
      // asks just for a consistent size and a repeatable result.
      EXPECT_EQ(out, neutral);
    }
  }
}

TEST(CpuDevelop, TinyAndEmptyImages) {
  // Each size has a side of one pixel, so the geometry step returns its input, while the
  // neighbourhood reads clamp in at least one direction.
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{1u, 7u}, std::pair{5u, 1u}}) {
    PreviewAdjustments a = busy_adjustments();
    a.optics.rotation_deg = 10;  // cannot resample below 2 pixels: the size stays
    const ImageRgba8 out = develop(synthetic_photo(w, h), a);
    EXPECT_EQ(out.width(), w);
    EXPECT_EQ(out.height(), h);
  }
  // An empty image is valid input: the develop must succeed and return an empty image, not an
  // error.
  EXPECT_EQ(develop(ImageRgba8{}, busy_adjustments()), ImageRgba8{});
}

}  // namespace
}  // namespace zavren::preview_tone
