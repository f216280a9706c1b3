#include "zavren/style_trainer/burst_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "zavren/tool_common/test_images.hpp"

namespace zavren::style_trainer {
namespace {

using analysis::AiFaceDetection;
using contracts::ImageRgba8;
using namespace tool_common::testing;

ImageRgba8 grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return flat_image(w, h, v, v, v);
}

TEST(SharpnessScore, FlatAndLinearImagesScoreZeroAndACheckerboardScoresFull) {
  struct Case {
    const char* name;
    ImageRgba8 image;
    float expected;
  };
  const Case cases[] = {
      {"uniform", grey(64, 48, 128), 0.0f},
      {"linear ramp",
       make_image(64, 48,
                  [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(2 * x + y);
                  }),
       0.0f},
      {"checkerboard",
       make_image(64, 48,
                  [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                    p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
                  }),
       100.0f},
      {"11 wide", grey(11, 40, 0), 0.0f},
      {"11 high", grey(40, 11, 0), 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(sharpness_score(c.image, std::nullopt), c.expected, 1e-3) << c.name;
  }
}

TEST(SharpnessScore, OneDimPixelGivesTheLaplacianSpread) {
  // A single pixel of 10 in black: the Laplacian is −40 there, +10 at its four neighbours and 0
  // elsewhere over the 6 × 6 centre of a 12 × 12 image: σ = √(2000 / 36).
  const ImageRgba8 image =
      make_image(12, 12, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        if (x == 6 && y == 6) p[0] = p[1] = p[2] = 10;
      });
  EXPECT_NEAR(sharpness_score(image, std::nullopt), 2.8 * std::sqrt(2000.0 / 36.0), 1e-3);
  // A checkerboard eleven pixels wide still scores 0: the photo is too small to judge.
  const ImageRgba8 narrow =
      make_image(11, 30, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
      });
  EXPECT_EQ(sharpness_score(narrow, std::nullopt), 0.0f);
}

TEST(SharpnessScore, RegionsBecomePixelRectanglesKeptOffTheBorder) {
  struct Case {
    const char* name;
    std::optional<NormalizedRegion> region;
    ScoreRect expected;
  };
  const Case cases[] = {
      {"centre half", std::nullopt, {100, 300, 75, 225}},
      {"face box", NormalizedRegion{0.25f, 0.5f, 0.25f, 0.25f}, {100, 200, 150, 225}},
      {"whole frame", NormalizedRegion{0.0f, 0.0f, 1.0f, 1.0f}, {1, 399, 1, 299}},
      {"outside to the left", NormalizedRegion{-0.5f, -0.2f, 0.3f, 0.1f}, {1, 2, 1, 2}},
      {"beyond the right", NormalizedRegion{1.5f, 2.0f, 1.0f, 1.0f}, {398, 399, 298, 299}},
  };
  for (const Case& c : cases) EXPECT_EQ(sharpness_rect(400, 300, c.region), c.expected) << c.name;

  // A box that leaves fewer than three columns scores 0 even on a sharp picture.
  const ImageRgba8 checker =
      make_image(400, 300, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
      });
  EXPECT_EQ(sharpness_score(checker, NormalizedRegion{0.5f, 0.5f, 0.005f, 0.5f}), 0.0f);
  EXPECT_EQ(sharpness_score(checker, NormalizedRegion{-0.5f, -0.5f, 0.2f, 0.2f}), 0.0f);
  EXPECT_NEAR(sharpness_score(checker, NormalizedRegion{0.5f, 0.5f, 0.1f, 0.1f}), 100.0f, 1e-3);
}

AiFaceDetection face_with_eyes(float lx, float ly, float rx, float ry, std::uint32_t w,
                               std::uint32_t h) {
  AiFaceDetection face;
  face.left_iris = {lx / static_cast<float>(w), ly / static_cast<float>(h)};
  face.right_iris = {rx / static_cast<float>(w), ry / static_cast<float>(h)};
  face.bbox = {0.3f, 0.25f, 0.4f, 0.5f};
  return face;
}

// A textured picture: smooth enough that a sample a hair off its pixel reads the same byte.
ImageRgba8 textured(std::uint32_t w, std::uint32_t h) {
  return make_image(w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(40 + x % 160);
    p[1] = static_cast<std::uint8_t>(60 + y % 150);
    p[2] = static_cast<std::uint8_t>(30 + (x + y) % 170);
    p[3] = static_cast<std::uint8_t>(100 + (x * 3 + y) % 100);
  });
}

int max_difference(const ImageRgba8& a, const ImageRgba8& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.data().size(); ++i) {
    worst = std::max(worst, std::abs(int{a.data()[i]} - int{b.data()[i]}));
  }
  return worst;
}

TEST(SwapEyeRegion, SwappingAPhotoWithItselfChangesNothing) {
  const ImageRgba8 photo = textured(300, 240);
  const AiFaceDetection face = face_with_eyes(110, 100, 190, 104, 300, 240);
  for (bool eyes_only : {true, false}) {
    const ImageRgba8 out = swap_eye_region(photo, photo, face, face, eyes_only).value();
    ASSERT_EQ(out.width(), photo.width());
    EXPECT_LE(max_difference(out, photo), 1) << eyes_only;
  }
}

TEST(SwapEyeRegion, ADonorTurnedAQuarterAndShiftedLinesUpOnTheIrises) {
  // The donor is the target turned a quarter to the right: donor(x', y') = target(y', H−1−x').
  const std::uint32_t w = 300, h = 240;
  const ImageRgba8 target = textured(w, h);
  const ImageRgba8 donor = make_image(h, w, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    const std::uint8_t* t = target.data().data() + (std::size_t{h - 1 - x} * w + y) * 4;
    std::copy(t, t + 4, p);
  });
  const AiFaceDetection target_face = face_with_eyes(110, 100, 190, 100, w, h);
  // The same eye pixels seen in the turned frame.
  const AiFaceDetection donor_face = face_with_eyes(h - 1 - 100.0f, 110, h - 1 - 100.0f, 190, h, w);
  const ImageRgba8 out = swap_eye_region(target, donor, target_face, donor_face, false).value();
  EXPECT_LE(max_difference(out, target), 1);
}

TEST(SwapEyeRegion, EyesOnlyEllipseFollowsTheImageAxesWithAFeatheredRim) {
  // Target grey 50, donor grey 200: the ring gain 50 / 200 is held at 0.75, so the donor comes
  // in as 150, fully at the centre and feathered over the outer 34 % of the ellipse.
  const ImageRgba8 target = grey(500, 400, 50);
  const ImageRgba8 donor = grey(500, 400, 200);
  struct Case {
    const char* name;
    AiFaceDetection face;
  };
  const Case cases[] = {
      {"level eyes", face_with_eyes(200, 200, 300, 200, 500, 400)},
      {"tilted eyes", face_with_eyes(210, 170, 290, 230, 500, 400)},
  };
  for (const Case& c : cases) {
    const ImageRgba8 out = swap_eye_region(target, donor, c.face, c.face, true).value();
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      return int{out.data()[(std::size_t{y} * 500 + x) * 4]};
    };
    EXPECT_EQ(at(250, 200), 150) << c.name;
    EXPECT_EQ(at(250 + 45, 200), 150) << c.name;  // r 0.47: inside the solid part
    // r = 90 / 96: t = (1 − r) / 0.34, α = t²(3 − 2t) ≈ 0.0889 → 150α + 50(1 − α) ≈ 58.9.
    EXPECT_EQ(at(250 + 90, 200), 58) << c.name;
    EXPECT_GT(at(250 - 93, 200), 50) << c.name;
    EXPECT_EQ(at(250 - 97, 200), 50) << c.name;
    EXPECT_EQ(at(250 + 97, 200), 50) << c.name;
    EXPECT_GT(at(250, 200 - 34), 50) << c.name;
    EXPECT_EQ(at(250, 200 - 37), 50) << c.name;
    EXPECT_EQ(at(250, 200 + 37), 50) << c.name;
    EXPECT_EQ(out.data()[(std::size_t{200} * 500 + 250) * 4 + 3], 255) << "alpha kept";
  }
}

TEST(SwapEyeRegion, FaceModeBlendsTheWholeFaceEllipse) {
  const ImageRgba8 target = grey(400, 400, 50);
  const ImageRgba8 donor = grey(400, 400, 200);
  AiFaceDetection face = face_with_eyes(170, 160, 230, 160, 400, 400);
  face.bbox = {0.25f, 0.2f, 0.5f, 0.6f};  // centre (200, 0.2·400 + 0.52·240 = 204.8)
  const ImageRgba8 eyes = swap_eye_region(target, donor, face, face, true).value();
  const ImageRgba8 whole = swap_eye_region(target, donor, face, face, false).value();
  auto at = [](const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
    return int{img.data()[(std::size_t{y} * 400 + x) * 4]};
  };
  // The chin: far below the eyes, inside the face ellipse (radius 0.48 · 240 = 115.2).
  EXPECT_EQ(at(eyes, 200, 280), 50);
  EXPECT_EQ(at(whole, 200, 280), 150);
  EXPECT_EQ(at(whole, 200, 204 + 118), 50);
  EXPECT_EQ(at(whole, 200 - 90, 205), 50);  // beyond the 88-pixel horizontal radius
}

TEST(SwapEyeRegion, CoincidingEyesCountAsSixPixelsApart) {
  const ImageRgba8 target = grey(100, 100, 50);
  const ImageRgba8 donor = grey(100, 100, 200);
  const AiFaceDetection face = face_with_eyes(50, 50, 50, 50, 100, 100);
  const ImageRgba8 out = swap_eye_region(target, donor, face, face, true).value();
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    return int{out.data()[(std::size_t{y} * 100 + x) * 4]};
  };
  EXPECT_EQ(at(50, 50), 150);
  EXPECT_GT(at(55, 50), 50);  // r = 5 / 5.76
  EXPECT_EQ(at(56, 50), 50);  // r = 6 / 5.76
}

TEST(SwapEyeRegion, ATinyRingInACornerLeavesTheDonorColours) {
  const ImageRgba8 target = grey(100, 100, 50);
  const ImageRgba8 donor = grey(100, 100, 200);
  const AiFaceDetection face = face_with_eyes(0, 0, 0, 0, 100, 100);
  const ImageRgba8 out = swap_eye_region(target, donor, face, face, true).value();
  EXPECT_EQ(out.data()[0], 200);  // gain 1: the ring has fewer than 11 pixels
}

TEST(SwapEyeRegion, DonorOfAnotherSizeIsScaledByTheEyeDistance) {
  // The donor is the target at twice the size: eyes 200 pixels apart instead of 100.
  const ImageRgba8 target =
      make_image(300, 200, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x / 2);
      });
  const ImageRgba8 donor =
      make_image(600, 400, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x / 4);
      });
  const AiFaceDetection t = face_with_eyes(100, 100, 200, 100, 300, 200);
  const AiFaceDetection d = face_with_eyes(200, 200, 400, 200, 600, 400);
  const ImageRgba8 out = swap_eye_region(target, donor, t, d, true).value();
  EXPECT_LE(max_difference(out, target), 1);
}

}  // namespace
}  // namespace zavren::style_trainer
