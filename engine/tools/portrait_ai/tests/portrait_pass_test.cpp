#include "zavren/portrait_ai/portrait_pass.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

#include "pixelwise_pass.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::portrait_ai {
namespace {

using contracts::AiPortraitSettings;
using contracts::ImageRgba8;
using provider_onnx_local::SyntheticAnalysis;
using provider_onnx_local::SyntheticFace;
using namespace tool_common::testing;

ImageRgba8 read_png(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, px.data(), 0, nullptr)) return {};
  return ImageRgba8::from_raw(png.width, png.height, std::move(px)).value();
}

bool write_png(const std::string& path, const ImageRgba8& img) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = img.width();
  png.height = img.height();
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, img.data().data(), 0, nullptr) != 0;
}

AiPortraitSettings everything_on() {
  AiPortraitSettings s;
  s.enabled = true;
  s.blemish_remove = 60.0f;
  s.skin_smooth = 55.0f;
  s.preserve_pores = 70.0f;
  s.auto_dodge_burn = 40.0f;
  s.unify_face_neck = 50.0f;
  s.redness_reduce = 45.0f;
  s.shine_remove = 50.0f;
  s.glasses_glare_remove = 60.0f;
  s.eye_brighten = 45.0f;
  s.eye_catchlights = 60.0f;
  s.red_vein_remove = 50.0f;
  s.dark_circles_reduce = 55.0f;
  s.eye_sharpen = 40.0f;
  s.teeth_whiten = 50.0f;
  s.lip_enhance = 40.0f;
  s.flyaway_hair_reduce = 50.0f;
  s.subtle_makeup = 30.0f;
  return s;
}

TEST(PortraitPass, SettingsThatAskForNothingCopyTheImage) {
  const ImageRgba8 img = noisy_skin_image(48, 32);
  const auto pack = SyntheticAnalysis(48, 32).face({}).parsing(48, 32).pack();
  AiPortraitSettings s;
  EXPECT_EQ(portrait_retouch_default(img, everything_on(), nullptr).value() == img, false);
  s.enabled = false;
  s.skin_smooth = 80.0f;
  EXPECT_EQ(portrait_retouch_default(img, s, &pack).value(), img);
  s = AiPortraitSettings{};
  s.enabled = true;
  s.preserve_pores = 100.0f;
  s.protect_freckles = true;
  s.skin_smooth = 0.5f;
  EXPECT_EQ(portrait_retouch_default(img, s, &pack).value(), img);
  s.child_safe_mode = true;
  s.subtle_makeup = 90.0f;  // make-up counts as 0 in child-safe mode
  EXPECT_EQ(portrait_retouch_default(img, s, &pack).value(), img);
  EXPECT_EQ(portrait_retouch_default(ImageRgba8{}, everything_on(), &pack).value(), ImageRgba8{});
}

TEST(PortraitPass, WithoutAnalysisSmoothsSkinColouredPixels) {
  const ImageRgba8 img = noisy_skin_image(60, 40);
  AiPortraitSettings s;
  s.enabled = true;
  s.skin_smooth = 90.0f;
  s.preserve_pores = 0.0f;
  const ImageRgba8 out = portrait_retouch_default(img, s, nullptr).value();
  EXPECT_GT(changed_pixels(out, img), img.data().size() / 4 / 2);
  EXPECT_FALSE(alpha_differs(out, img));
  // An inpainted image of another size is ignored.
  const ImageRgba8 other = flat_image(10, 10, 255, 255, 255);
  EXPECT_EQ(portrait_retouch_pass(img, s, nullptr, &other).value(), out);
}

// The largest difference between two images' channels (same size).
int largest_difference(const ImageRgba8& a, const ImageRgba8& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.data().size(); ++i) {
    most = std::max(most, std::abs(int{a.data()[i]} - int{b.data()[i]}));
  }
  return most;
}

// The share of channel bytes in which two images (same size) differ.
double differing_share(const ImageRgba8& a, const ImageRgba8& b) {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.data().size(); ++i) differ += a.data()[i] != b.data()[i] ? 1 : 0;
  return static_cast<double>(differ) / static_cast<double>(a.data().size());
}

// Pixels that only the skin and neck planes reach go through the corrections a run of pixels at
// a time. Its colour conversions take the sRGB power and the cube root in float arithmetic where
// the one-pixel chain calls powf and cbrtf; the two agree to a few parts in a million, so a byte
// may differ by one level where a value lies right at a rounding step, never by more, and such
// bytes stay rare. Checked with and without
// an analysis, for several mixes of steps and across partial runs at the row ends (the widths
// are not multiples of the run), and on every vector path.
TEST(PortraitPass, RunWiseChainGivesTheOnePixelBytes) {
  const ImageRgba8 img = noisy_skin_image(301, 203);
  SyntheticFace face;
  face.bbox = {0.3f, 0.2f, 0.4f, 0.5f};
  const auto pack = SyntheticAnalysis(301, 203)
                        .face(face)
                        .parsing(150, 101)
                        .ellipse_matte(100, 68, 0.5f, 0.45f, 0.2f, 0.3f)
                        .pack();
  AiPortraitSettings freckles = everything_on();
  freckles.protect_freckles = true;
  freckles.preserve_pores = 10.0f;
  AiPortraitSettings redness_only;
  redness_only.enabled = true;
  redness_only.redness_reduce = 100.0f;
  AiPortraitSettings shine_and_dodge;
  shine_and_dodge.enabled = true;
  shine_and_dodge.shine_remove = 100.0f;
  shine_and_dodge.auto_dodge_burn = 100.0f;
  AiPortraitSettings blemishes;
  blemishes.enabled = true;
  blemishes.blemish_remove = 100.0f;
  const struct {
    const char* name;
    AiPortraitSettings settings;
  } cases[] = {{"everything", everything_on()},
               {"freckles kept", freckles},
               {"redness only", redness_only},
               {"shine and dodge", shine_and_dodge},
               {"blemishes", blemishes}};
  for (const auto& c : cases) {
    for (const AiVisionMaskPack* p : {static_cast<const AiVisionMaskPack*>(nullptr), &pack}) {
      SCOPED_TRACE(std::string(c.name) + (p == nullptr ? ", no analysis" : ", analysis"));
      const ImageRgba8 runs = portrait_retouch_default(img, c.settings, p).value();
      const ImageRgba8 pixels =
          detail::portrait_retouch_pixelwise(img, c.settings, p, nullptr).value();
      EXPECT_GT(changed_pixels(runs, img), 1000u);
      ASSERT_EQ(runs.width(), pixels.width());
      EXPECT_LE(largest_difference(runs, pixels), 1);
      EXPECT_LT(differing_share(runs, pixels), 1e-4);
      // The plain, AVX2 and AVX-512 forms of the run-wise chain do the same operations.
      tool_common::VectorPathGuard paths;
      for (const tool_common::VectorPath path : tool_common::kVectorPaths) {
        paths.force(path);
        EXPECT_EQ(portrait_retouch_default(img, c.settings, p).value(), runs)
            << "path " << static_cast<int>(path);
      }
    }
  }
}

TEST(PortraitPass, AstronautChangesOnlyTheFace) {
  const ImageRgba8 photo = read_png(std::string(ZAVREN_FIXTURES_DIR) + "/photos/astronaut.png");
  ASSERT_EQ(photo.width(), 512u);
  SyntheticFace face;
  face.bbox = {0.327f, 0.12f, 0.217f, 0.25f};
  face.eye_row = 0.3f;
  face.mouth_row = 0.645f;
  face.mouth_half_width = 0.17f;
  const auto pack = SyntheticAnalysis(512, 512)
                        .face(face)
                        .parsing(512, 512)
                        .ellipse_matte(128, 128, 0.435f, 0.22f, 0.16f, 0.2f)
                        .gradient_depth(64, 64)
                        .pose()
                        .pack();
  AiPortraitSettings s = everything_on();
  s.target_person_index = 0;
  s.glasses_glare_remove = 0.0f;  // no eyeglasses in this photo
  const ImageRgba8 out = portrait_retouch_default(photo, s, &pack).value();

  const std::filesystem::path dir = ZAVREN_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_png((dir / "astronaut_portrait_pass.png").string(), out));

  // The face region: the person's weight ellipse (centre of the box, 1.45 and 1.65 times its
  // width and height, up to d = 1.15) — nothing outside it may change.
  const float cx = (face.bbox[0] + 0.5f * face.bbox[2]) * 512;
  const float cy = (face.bbox[1] + 0.55f * face.bbox[3]) * 512;
  const float rx = 1.45f * face.bbox[2] * 512;
  const float ry = 1.65f * face.bbox[3] * 512;
  std::size_t inside_changes = 0;
  for (std::uint32_t y = 0; y < 512; ++y) {
    for (std::uint32_t x = 0; x < 512; ++x) {
      const std::size_t i = (std::size_t{y} * 512 + x) * 4;
      const bool changed =
          !std::equal(out.data().begin() + i, out.data().begin() + i + 4, photo.data().begin() + i);
      const float dx = (x - cx) / rx;
      const float dy = (y - cy) / ry;
      const bool in_face = dx * dx + dy * dy < 1.15f * 1.15f;
      if (changed) {
        ASSERT_TRUE(in_face) << "changed outside the face at " << x << "," << y;
        ++inside_changes;
      }
    }
  }
  EXPECT_GT(inside_changes, 2000u);
  EXPECT_FALSE(alpha_differs(out, photo));
  EXPECT_LE(
      largest_difference(detail::portrait_retouch_pixelwise(photo, s, &pack, nullptr).value(), out),
      1);

  support::set_parallel_enabled(false);
  const ImageRgba8 serial = portrait_retouch_default(photo, s, &pack).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(serial, out);
}

TEST(PortraitPass, GlareUsesTheInpaintedImageWhenGiven) {
  SyntheticFace face;
  face.bbox = {0.2f, 0.2f, 0.6f, 0.6f};
  const auto pack = SyntheticAnalysis(120, 120).face(face).pack();
  const ImageRgba8 img = flat_image(120, 120, 235, 235, 235);  // white glare everywhere
  const ImageRgba8 clean = flat_image(120, 120, 120, 90, 80);
  AiPortraitSettings s;
  s.enabled = true;
  s.glasses_glare_remove = 100.0f;
  const ImageRgba8 with = portrait_retouch_pass(img, s, &pack, &clean).value();
  const ImageRgba8 without = portrait_retouch_default(img, s, &pack).value();
  const auto& iris = pack.faces[0].left_iris;
  const std::size_t i =
      (static_cast<std::size_t>(iris[1] * 120) * 120 + static_cast<std::size_t>(iris[0] * 120)) * 4;
  EXPECT_LT(with.data()[i], 235);
  EXPECT_LT(with.data()[i], without.data()[i] + 1);
  EXPECT_NE(with, without);
  EXPECT_EQ(with.data()[0], 235);  // far from the lenses
}

}  // namespace
}  // namespace zavren::portrait_ai
