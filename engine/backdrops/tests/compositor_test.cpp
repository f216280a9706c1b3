#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backdrops {
namespace {

using analysis::AiVisionMaskPack;
using Rgb = std::array<int, 3>;

ImageRgba8 flat(std::uint32_t w, std::uint32_t h, Rgb c, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<std::uint8_t>(c[0]);
    px[i + 1] = static_cast<std::uint8_t>(c[1]);
    px[i + 2] = static_cast<std::uint8_t>(c[2]);
    px[i + 3] = alpha;
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

// Columns from black to white, so that a backdrop's placement can be read off its bytes.
ImageRgba8 columns(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = 7;
      p[3] = 255;
    }
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

AiVisionMaskPack matte_of(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  AiVisionMaskPack pack;
  pack.matte_w = w;
  pack.matte_h = h;
  pack.subject_matte.assign(std::size_t{w} * h, value);
  return pack;
}

Rgb pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.data().data() + (std::size_t{y} * img.width() + x) * 4;
  return {p[0], p[1], p[2]};
}

// Only the steps a case looks at.
BackdropComposeSettings plain() {
  BackdropComposeSettings s;
  s.edge_decontaminate = 0;
  s.harmonize_light = 0;
  s.rim_light_wrap = 0;
  s.ground_shadow = 0;
  s.edge_feather_px = 0;
  s.virtual_aperture_f = 8;
  return s;
}

TEST(BackdropCompositor, ApertureRadiusWorkedValues) {
  const std::pair<float, int> cases[] = {{1.0f, 6}, {1.4f, 6}, {2.0f, 5},  {2.8f, 4},
                                         {4.0f, 2}, {5.6f, 0}, {11.0f, 0}, {22.0f, 0}};
  for (const auto& [f, r] : cases) EXPECT_EQ(aperture_blur_radius(f), r) << f;
}

TEST(BackdropCompositor, MatteExtremes) {
  const ImageRgba8 photo = flat(40, 30, {200, 20, 20});
  BackdropComposeSettings s;  // every integration step on
  // Matte 0: the procedural backdrop everywhere, without shadow (the feet row is 0).
  const AiVisionMaskPack none = matte_of(10, 10, 0);
  EXPECT_EQ(compose_backdrop(photo, &none, s).value(), render_procedural_backdrop(40, 30, s));
  // Matte 1 without harmony: the photo everywhere.
  const AiVisionMaskPack all = matte_of(10, 10, 255);
  BackdropComposeSettings keep = s;
  keep.harmonize_light = 0;
  EXPECT_EQ(compose_backdrop(photo, &all, keep).value(), photo);
}

// Light gain, worked: a grey backdrop of luma 0.5 and a subject of luma 0.5 give t = 0.581 and
// gn = 1.162; full harmony multiplies by X = 1.1377, then pulls 0.14 × 0.5 towards the mean:
// 0.5 → 0.564, byte 144. A subject of luma 0.2 is lifted by the clamped gain 1.32 (X = 1.272): 0.2
// → 0.282, byte 72.
TEST(BackdropCompositor, LightHarmonyWorkedValues) {
  BackdropComposeSettings s = plain();
  s.harmonize_light = 100;
  const AiVisionMaskPack all = matte_of(4, 4, 255);
  const struct {
    Rgb subject;
    int expected;
  } cases[] = {{{128, 128, 128}, 144}, {{51, 51, 51}, 72}};
  for (const auto& c : cases) {
    const ImageRgba8 backdrop = flat(32, 32, {128, 128, 128});
    const ImageRgba8 out =
        compose_backdrop_with_image(flat(32, 32, c.subject), &backdrop, &all, s).value();
    EXPECT_NEAR(pixel(out, 10, 10)[0], c.expected, 1) << c.subject[0];
  }
}

TEST(BackdropCompositor, PlacementOfThePicture) {
  const ImageRgba8 photo = flat(21, 11, {0, 0, 0});
  const ImageRgba8 picture = columns(21, 11);
  const AiVisionMaskPack none = matte_of(3, 3, 0);
  auto compose = [&](BackdropComposeSettings s) {
    return compose_backdrop_with_image(photo, &picture, &none, s).value();
  };
  BackdropComposeSettings s = plain();
  EXPECT_EQ(compose(s), picture);  // unturned, unscaled, f/8: the picture itself
  // Turns: -90 like 270, 450 like 90, 45 not at all.
  const std::pair<int, int> same_turns[] = {{-90, 270}, {450, 90}, {45, 0}, {720, 0}};
  for (const auto& [a, b] : same_turns) {
    BackdropComposeSettings sa = s;
    BackdropComposeSettings sb = s;
    sa.bg_rotation_deg = a;
    sb.bg_rotation_deg = b;
    EXPECT_EQ(compose(sa), compose(sb)) << a;
  }
  // Offset 0.5: the right edge shows the middle column, the left half the leftmost one.
  BackdropComposeSettings moved = s;
  moved.bg_offset_x = 0.5f;
  const ImageRgba8 out = compose(moved);
  EXPECT_EQ(pixel(out, 20, 5)[0], pixel(picture, 10, 5)[0]);
  EXPECT_EQ(pixel(out, 3, 5)[0], 0);
  // The mirror swaps left and right.
  BackdropComposeSettings mirrored = s;
  mirrored.bg_flip_h = true;
  EXPECT_EQ(pixel(compose(mirrored), 0, 5)[0], 255);
  // Scale 0.1 is used as 0.5: the whole picture in the middle half, its edges repeated around.
  BackdropComposeSettings small = s;
  small.bg_scale = 0.1f;
  BackdropComposeSettings half = s;
  half.bg_scale = 0.5f;
  EXPECT_EQ(compose(small), compose(half));
  EXPECT_EQ(pixel(compose(half), 2, 5)[0], 0);
}

TEST(BackdropCompositor, PicturesOfAnotherSizeCoverAndBlur) {
  const ImageRgba8 photo = flat(40, 20, {0, 0, 0});
  const AiVisionMaskPack none = matte_of(2, 2, 0);
  BackdropComposeSettings s = plain();
  // A square picture covers the wide photo and is cut centrally: still opaque, still grey.
  const ImageRgba8 square = flat(10, 10, {90, 90, 90});
  const ImageRgba8 out = compose_backdrop_with_image(photo, &square, &none, s).value();
  EXPECT_EQ(out.width(), 40u);
  EXPECT_EQ(pixel(out, 39, 19), (Rgb{90, 90, 90}));
  // f/1.4 blurs a picture, a procedural backdrop never.
  BackdropComposeSettings wide = s;
  wide.virtual_aperture_f = 1.4f;
  const ImageRgba8 picture = columns(40, 20);
  EXPECT_NE(compose_backdrop_with_image(photo, &picture, &none, wide).value(), picture);
  EXPECT_EQ(compose_backdrop_with_image(photo, nullptr, &none, wide).value(),
            render_procedural_backdrop(40, 20, wide));
}

// Exit status 0 when long strips, vertical and horizontal, cover a 400 × 200 photo inside a
// 2 GiB address space; scaling a whole 65535 × 1 strip to cover would take some 10 GB.
[[noreturn]] void cover_with_long_strips_in_little_memory() {
  const rlimit limit{std::uint64_t{2} << 30, std::uint64_t{2} << 30};
  ::setrlimit(RLIMIT_AS, &limit);
  const ImageRgba8 photo = flat(400, 200, {0, 0, 0});
  const AiVisionMaskPack none = matte_of(2, 2, 0);
  const ImageRgba8 strips[] = {flat(65535, 1, {90, 90, 90}), flat(1, 65535, {90, 90, 90})};
  for (const ImageRgba8& strip : strips) {
    const auto out = compose_backdrop_with_image(photo, &strip, &none, plain());
    if (!out || out->width() != 400 || out->height() != 200 ||
        pixel(*out, 399, 199) != Rgb{90, 90, 90}) {
      std::_Exit(2);
    }
  }
  std::_Exit(0);
}

TEST(BackdropCompositor, LongStripPicturesCoverWithoutScalingTheWholeStrip) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not hold under the address sanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(cover_with_long_strips_in_little_memory(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(BackdropCompositor, RefusedAndStandInInputs) {
  const BackdropComposeSettings s;
  const ImageRgba8 photo = flat(24, 16, {120, 110, 100});
  // A photo without pixels is refused, as is a picture without pixels.
  EXPECT_EQ(compose_backdrop(ImageRgba8{}, nullptr, s).error().message(),
            "Backdrop photo has no pixels");
  const ImageRgba8 empty;
  EXPECT_EQ(compose_backdrop_with_image(photo, &empty, nullptr, s).error().message(),
            "Invalid backdrop buffer");
  // A matte whose byte count is not its size is no matte: the ellipse stands in.
  AiVisionMaskPack wrong = matte_of(8, 8, 255);
  wrong.subject_matte.resize(10);
  EXPECT_EQ(compose_backdrop(photo, &wrong, s).value(),
            compose_backdrop(photo, nullptr, s).value());
  // A transparent photo still gives an opaque result.
  const ImageRgba8 clear = flat(24, 16, {120, 110, 100}, 0);
  const ImageRgba8 out = compose_backdrop(clear, nullptr, s).value();
  for (std::size_t i = 3; i < out.data().size(); i += 4) ASSERT_EQ(out.data()[i], 255);
  // custom_image_file without a path paints the canvas.
  BackdropComposeSettings custom = s;
  custom.style = ProceduralBackdropStyle::CustomImageFile;
  EXPECT_EQ(compose_backdrop(photo, nullptr, custom).value(),
            compose_backdrop(photo, nullptr, s).value());
  // An unreadable picture is an I/O error naming the path; nothing else is painted.
  custom.custom_path = "/nonexistent/backdrop.jpg";
  const auto failed = compose_backdrop(photo, nullptr, custom);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), contracts::EngineError::Kind::Io);
  EXPECT_TRUE(failed.error().message().starts_with(
      "Failed opening custom backdrop /nonexistent/backdrop.jpg: "))
      << failed.error().message();
}

TEST(BackdropCompositor, EveryStepOnIsStableAcrossThreads) {
  // The ellipse figure with shadow, harmony, rim light and decontamination.
  const ImageRgba8 photo = columns(64, 48);
  BackdropComposeSettings s;
  s.edge_shift_px = 1;
  s.rim_light_wrap = 80;
  const ImageRgba8 threaded = compose_backdrop(photo, nullptr, s).value();
  support::set_parallel_enabled(false);
  const ImageRgba8 serial = compose_backdrop(photo, nullptr, s).value();
  support::set_parallel_enabled(true);
  EXPECT_EQ(threaded, serial);
  // The shadow darkens the floor under the figure's feet (0.92 of the height), not beside it.
  BackdropComposeSettings no_shadow = s;
  no_shadow.ground_shadow = 0;
  const ImageRgba8 flat_floor = compose_backdrop(photo, nullptr, no_shadow).value();
  const std::uint32_t feet = 44;
  EXPECT_LT(pixel(threaded, 20, feet)[1], pixel(flat_floor, 20, feet)[1]);
  EXPECT_EQ(pixel(threaded, 20, 2), pixel(flat_floor, 20, 2));
}

}  // namespace
}  // namespace zavren::backdrops
