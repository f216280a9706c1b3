/*
 * Checks the crop and rotation record: the bounds set by clamped(), the fitting of a turned
 * rectangle by kept_inside(), the thresholds of is_neutral(), and the JSON form. kept_inside()
 * starts from the clamped record and takes the photo's size in pixels. The test does not repeat
 * its formula for each case but turns the resulting corners back onto the photo with a small
 * mapping of its own and measures how far they are from the border.
 */
#include "zavren/contracts/optics_crop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/optics_crop_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_read_errors;
using test::expect_reads;
using test::expect_round_trip;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(OpticsCrop, DefaultIsTheFullImageAndNeutral) {
  const OpticsCrop d{};
  EXPECT_EQ(d.crop_aspect, CropAspect::Original);
  EXPECT_EQ(d.crop_w, 1.0f);
  EXPECT_EQ(d.crop_h, 1.0f);
  EXPECT_TRUE(d.is_neutral());
  EXPECT_EQ(d.clamped(), d);
}

// Where a frame point (fractions of the frame) samples the photo, in pixels, by the rotation
// alone: the mapping of the geometry pass without lens and perspective terms.
std::pair<double, double> photo_position(float fx, float fy, float rotation, double w, double h) {
  // Converts degrees to radians; the minus sign is there because the mapping goes from the turned
  // frame back to the photo.
  const double t = -rotation * 0.017453292519943295;
  // The offset from the centre is taken in pixels before turning. Turning fractions of a frame
  // that is not square would distort the angle, since one unit means a different length on each
  // axis.
  const double px = (fx - 0.5) * w;
  const double py = (fy - 0.5) * h;
  // Subtracting 0.5 gives positions in which whole numbers are pixel centres. Without rotation and
  // with w = 600, fx = 0 maps to -0.5 and fx = 1 to 599.5, while the pixel centres run from 0 to
  // 599.
  return {px * std::cos(t) - py * std::sin(t) + w / 2 - 0.5,
          px * std::sin(t) + py * std::cos(t) + h / 2 - 0.5};
}

TEST(OpticsCrop, KeptInsideShrinksATurnedCropAboutItsCentre) {
  enum class Kept { AsItWas, Shrunk, MovedIn };
  struct Case {
    const char* what;
    OpticsCrop input;
    Kept kept;
  };
  // For the corner crop, take the frame as 1.5 by 1 around its centre. The crop's centre lies at
  // (-0.675, -0.45), and turning by 30 degrees puts it at about x = -0.81, beyond the border at
  // -0.75. No amount of shrinking about that centre could bring the rectangle onto the photo.
  const std::vector<Case> cases = {
      {"whole frame turned", {.rotation_deg = 5.0f}, Kept::Shrunk},
      {"turned the other way", {.rotation_deg = -3.0f}, Kept::Shrunk},
      {"a handle dragged in, then straightened",
       {.rotation_deg = 3.0f, .crop_x = 0.02f, .crop_y = 0.03f, .crop_w = 0.95f, .crop_h = 0.9f},
       Kept::Shrunk},
      {"far turn", {.rotation_deg = 45.0f}, Kept::Shrunk},
      {"small crop in the middle",
       {.rotation_deg = 10.0f, .crop_x = 0.4f, .crop_y = 0.4f, .crop_w = 0.2f, .crop_h = 0.2f},
       Kept::AsItWas},
      // Its centre lies outside the turned photo: the rectangle moves in, keeping its size.
      {"small crop in a corner",
       {.rotation_deg = 30.0f, .crop_w = 0.1f, .crop_h = 0.1f},
       Kept::MovedIn},
      {"not turned", {.crop_x = 0.0f, .crop_w = 1.0f}, Kept::AsItWas},
  };
  // Both sizes are exactly 3:2 (2934 by 1956 and 600 by 400). The smaller one gives the half-pixel
  // margin at the border more weight. The height multiplies before dividing, as 2 / 3 alone would
  // be 0 in integers.
  for (const std::uint32_t w : {2934u, 600u}) {
    const std::uint32_t h = w * 2 / 3;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The result is compared with the clamped input, because kept_inside() applies those bounds
      // as well.
      const OpticsCrop in = c.input.clamped();
      const OpticsCrop out = c.input.kept_inside(w, h);
      EXPECT_EQ(out.rotation_deg, in.rotation_deg);
      // Crops that already fit must come back exactly equal. They skip the corner checks, which
      // the unturned full frame could not pass: its corners map to -0.5, half a pixel outside the
      // outermost centres.
      if (c.kept == Kept::AsItWas) {
        EXPECT_EQ(out, in);
        continue;
      }
      // The rectangle keeps its shape; a shrunk one its centre, a moved one its size.
      EXPECT_NEAR(out.crop_w / out.crop_h, in.crop_w / in.crop_h, 1e-4);
      if (c.kept == Kept::Shrunk) {
        EXPECT_LT(out.crop_w, in.crop_w);
        EXPECT_NEAR(out.crop_x + out.crop_w / 2, in.crop_x + in.crop_w / 2, 1e-5);
        EXPECT_NEAR(out.crop_y + out.crop_h / 2, in.crop_y + in.crop_h / 2, 1e-5);
      } else {
        EXPECT_NEAR(out.crop_w, in.crop_w, 1e-6);
        // The corner crop starts at x = 0, so moving it onto the photo can only raise its offset.
        EXPECT_GT(out.crop_x, in.crop_x);
      }
      // Every corner turns back onto the photo, within its outermost pixel centres, and the
      // rectangle is the largest that does: a corner touches the border.
      double slack = 1e9;
      for (const float fx : {out.crop_x, out.crop_x + out.crop_w}) {
        for (const float fy : {out.crop_y, out.crop_y + out.crop_h}) {
          const auto [sx, sy] = photo_position(fx, fy, out.rotation_deg, w, h);
          EXPECT_GE(sx, -1e-3);
          EXPECT_LE(sx, w - 1 + 1e-3);
          EXPECT_GE(sy, -1e-3);
          EXPECT_LE(sy, h - 1 + 1e-3);
          // Collects the smallest distance from any corner to any of the four borders. If one
          // corner sits at sx = 0.01, the result is at most 0.01; if all corners stayed 3 pixels
          // away, it would be 3 and show that the rectangle was made smaller than needed.
          slack = std::min({slack, sx, sy, w - 1 - sx, h - 1 - sy});
        }
      }
      EXPECT_LT(slack, 0.05);
      // Keeping it inside again changes nothing.
      const OpticsCrop again = out.kept_inside(w, h);
      // Compared with a tolerance, not for equality, since the second pass may repeat the fit in
      // floating point.
      EXPECT_NEAR(again.crop_w, out.crop_w, 1e-6);
      EXPECT_NEAR(again.crop_x, out.crop_x, 1e-6);
    }
  }
  // +5° on a 3:2 photo keeps 88.7 % of each side; the rotation alone decides, not the pixels.
  const OpticsCrop turned = OpticsCrop{.rotation_deg = 5.0f}.kept_inside(3000, 2000);
  // The short side sets the limit: 1.5 * 0.0872 + 0.9962 = 1.1269, and 1 / 1.1269 = 0.887. The
  // long side alone would allow about 0.949. The tolerance of 1e-3 leaves room for the inset to
  // the outermost pixel centres.
  EXPECT_NEAR(turned.crop_w, 1.0 / (1.5 * std::sin(5 * 0.0174533) + std::cos(5 * 0.0174533)), 1e-3);
  // Photos too small to resample keep the clamped record.
  EXPECT_EQ(OpticsCrop{.rotation_deg = 5.0f}.kept_inside(1, 9), OpticsCrop{.rotation_deg = 5.0f});
}

TEST(OpticsCrop, ClampedBoundsSizeFirstThenPosition) {
  struct Case {
    OpticsCrop input;
    OpticsCrop expected;
  };
  // Sizes are held to 0.1..1 and offsets then to 0..1 minus the size, so the rectangle ends inside
  // the frame: offset 0.95 with width 0.2 becomes 0.8. The other order would fail for offset 0.95
  // with width 0.05, which fits at first but would reach 1.05 once widened to 0.1. The expected
  // 1.0f - 0.4f is left as a subtraction so that it goes through float arithmetic too.
  const std::vector<Case> cases = {
      {{.crop_w = 0.05f}, {.crop_w = 0.1f}},
      {{.crop_w = 1.5f, .crop_h = 0.02f}, {.crop_w = 1.0f, .crop_h = 0.1f}},
      {{.crop_x = 0.95f, .crop_w = 0.2f}, {.crop_x = 0.8f, .crop_w = 0.2f}},
      // The width is raised to 0.1 before the offset is bounded.
      {{.crop_x = 0.95f, .crop_w = 0.05f}, {.crop_x = 0.9f, .crop_w = 0.1f}},
      {{.crop_x = -0.1f, .crop_y = 0.7f, .crop_h = 0.5f},
       {.crop_x = 0.0f, .crop_y = 0.5f, .crop_h = 0.5f}},
      {{.rotation_deg = 90.0f,
        .lens_distortion = 80.0f,
        .vertical_perspective = -75.0f,
        .horizontal_perspective = 50.5f},
       {.rotation_deg = 45.0f,
        .lens_distortion = 50.0f,
        .vertical_perspective = -50.0f,
        .horizontal_perspective = 50.0f}},
      {{.rotation_deg = -60.0f}, {.rotation_deg = -45.0f}},
      // The preset never reshapes the rectangle.
      {{.crop_aspect = CropAspect::Ratio16x9,
        .crop_x = 0.2f,
        .crop_y = 0.1f,
        .crop_w = 0.5f,
        .crop_h = 0.5f},
       {.crop_aspect = CropAspect::Ratio16x9,
        .crop_x = 0.2f,
        .crop_y = 0.1f,
        .crop_w = 0.5f,
        .crop_h = 0.5f}},
      // Not-a-number members take their defaults, infinities their bounds.
      {{.rotation_deg = kNaN,
        .lens_distortion = kInf,
        .vertical_perspective = -kInf,
        .horizontal_perspective = kNaN,
        .crop_x = kNaN,
        .crop_y = kInf,
        .crop_w = kNaN,
        .crop_h = 0.4f},
       {.rotation_deg = 0.0f,
        .lens_distortion = 50.0f,
        .vertical_perspective = -50.0f,
        .horizontal_perspective = 0.0f,
        .crop_x = 0.0f,
        .crop_y = 1.0f - 0.4f,
        .crop_w = 1.0f,
        .crop_h = 0.4f}},
      {{.crop_x = kInf, .crop_w = kInf, .crop_h = -kInf},
       {.crop_x = 0.0f, .crop_w = 1.0f, .crop_h = 0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.input));
    EXPECT_EQ(c.input.clamped(), c.expected);
  }
}

TEST(OpticsCrop, NeutralityThresholds) {
  struct Case {
    OpticsCrop crop;
    bool neutral;
  };
  // Rotation, lens and perspective count as neutral below 0.001 in magnitude, the rectangle within
  // 0.0001 of the full frame; a value on the threshold is already an edit. The aspect preset alone
  // changes nothing in the image and is ignored. NaN must give false, which holds as long as the
  // test asks whether a value is small, because comparisons with NaN are false.
  const std::vector<Case> cases = {
      {{.rotation_deg = 0.0009f}, true},
      {{.rotation_deg = 0.001f}, false},
      {{.lens_distortion = -0.001f}, false},
      {{.vertical_perspective = 0.0009f, .horizontal_perspective = -0.0009f}, true},
      {{.horizontal_perspective = 0.002f}, false},
      {{.crop_x = 0.00009f, .crop_y = -0.00009f}, true},
      {{.crop_y = 0.0001f}, false},
      {{.crop_w = 0.99995f, .crop_h = 1.00005f}, true},
      {{.crop_w = 0.9999f}, false},
      {{.crop_h = 0.5f}, false},
      {{.crop_aspect = CropAspect::Ratio1x1}, true},
      {{.rotation_deg = kNaN}, false},
      {{.crop_w = kNaN}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.crop));
    EXPECT_EQ(c.crop.is_neutral(), c.neutral);
  }
}

TEST(OpticsCropJson, ReadsObjectAndArrayForms) {
  // Out-of-range numbers such as cropW 2 and cropX -3.5 are kept as read; bounding them is left to
  // clamped(). An unknown key is skipped together with its whole nested value.
  expect_reads<OpticsCrop>({
      {"{}", OpticsCrop{}},
      {"[]", OpticsCrop{}},
      {R"([10, 0, 0, 0, "free"])",
       OpticsCrop{.rotation_deg = 10.0f, .crop_aspect = CropAspect::Free}},
      {R"({"cropAspect": {"ratio1x1": null}})", OpticsCrop{.crop_aspect = CropAspect::Ratio1x1}},
      {R"({"cropAspect": "ratio16x9", "cropW": 2, "cropX": -3.5, "unknown": [1, {"a": null}]})",
       OpticsCrop{.crop_aspect = CropAspect::Ratio16x9, .crop_x = -3.5f, .crop_w = 2.0f}},
      {R"([1, 2, 3, 4, "ratio5x7", 0.1, 0.2, 0.3, 0.4])",
       OpticsCrop{1.0f, 2.0f, 3.0f, 4.0f, CropAspect::Ratio5x7, 0.1f, 0.2f, 0.3f, 0.4f}},
  });
}

TEST(OpticsCropJson, RefusesBadValues) {
  // Array form takes at most the nine members, so a tenth element is refused. An explicit null is
  // an error for both numbers and the preset, although leaving the key out gives the default.
  expect_read_errors<OpticsCrop>({
      {R"({"cropX": null})", "invalid type: null, expected f32"},
      {R"({"cropX": 0.1, "cropX": 0.1})", "duplicate field `cropX`"},
      {R"({"rotationDeg": "5"})", "invalid type: string \"5\", expected f32"},
      {R"({"cropW": false})", "invalid type: boolean `false`, expected f32"},
      {R"({"cropAspect": "square"})",
       "unknown variant `square`, expected one of `original`, `free`, `ratio2x3`, `ratio4x5`, "
       "`ratio5x7`, `ratio1x1`, `ratio16x9`"},
      {R"({"cropAspect": {"Free": null}})",
       "unknown variant `Free`, expected one of `original`, `free`, `ratio2x3`, `ratio4x5`, "
       "`ratio5x7`, `ratio1x1`, `ratio16x9`"},
      {R"({"cropAspect": null})", "invalid type: null, expected string or map"},
      {"[0, 0, 0, 0, \"free\", 0, 0, 1, 1, 0]", "trailing characters"},
      {"null", "invalid type: null, expected struct OpticsCrop"},
  });
}

TEST(OpticsCropJson, WritesNineKeysInDeclaredOrder) {
  EXPECT_EQ(json::to_json_text(OpticsCrop{}),
            R"({"rotationDeg":0.0,"lensDistortion":0.0,"verticalPerspective":0.0,)"
            R"("horizontalPerspective":0.0,"cropAspect":"original","cropX":0.0,"cropY":0.0,)"
            R"("cropW":1.0,"cropH":1.0})");
  // 1/3 and -1e-7 have no exact short decimal form, so the written digits must be enough to
  // recover the same float.
  expect_round_trip(OpticsCrop{-12.5f, 0.1f, 50.0f, -1e-7f, CropAspect::Ratio2x3, 0.25f,
                               1.0f / 3.0f, 0.75f, 0.5f});
  // A clamped record with non-finite input is always writable and readable.
  expect_round_trip(
      OpticsCrop{kNaN, kInf, -kInf, kNaN, CropAspect::Free, kNaN, kInf, kNaN, -kInf}.clamped());
}

}  // namespace
}  // namespace zavren::contracts
