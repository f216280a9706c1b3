#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "zavren/posture_clothes_ai/background_fill.hpp"
#include "zavren/posture_clothes_ai/dewrinkle.hpp"
#include "zavren/posture_clothes_ai/posture_sculpt.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::posture_clothes_ai {
namespace {

using contracts::AiPostureClothesSettings;
using contracts::ImageRgba8;
using tool_common::VectorPath;
using namespace tool_common::testing;

std::vector<std::uint8_t> rgb_with_opaque_alpha(const ImageRgba8& img) {
  std::vector<std::uint8_t> px = img.data();
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

TEST(BackgroundFill, EmptyMaskKeepsTheImageAndFullMaskIsBlack) {
  const ImageRgba8 img = noisy_skin_image(40, 30);
  const std::vector<float> none(40 * 30, 0.0f);
  EXPECT_EQ(fill_masked_background(img, none), rgb_with_opaque_alpha(img));
  const std::vector<float> all(40 * 30, 1.0f);
  const auto black = fill_masked_background(img, all);
  for (std::size_t i = 0; i < black.size(); i += 4) {
    ASSERT_EQ(black[i], 0);
    ASSERT_EQ(black[i + 3], 255);
  }
  EXPECT_TRUE(fill_masked_background(ImageRgba8{}, {}).empty());
  // A mask of the wrong length counts as empty.
  EXPECT_EQ(fill_masked_background(img, std::vector<float>(5, 1.0f)), rgb_with_opaque_alpha(img));
}

TEST(BackgroundFill, MaskedRegionTakesTheSurroundingColour) {
  // Left half red, right half blue; a masked square in the middle of the red half.
  const ImageRgba8 img = make_image(120, 80, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    const bool object = x >= 20 && x < 40 && y >= 30 && y < 50;
    p[0] = object ? 0 : (x < 60 ? 200 : 20);
    p[1] = object ? 255 : 40;
    p[2] = object ? 0 : (x < 60 ? 30 : 210);
  });
  std::vector<float> mask(120 * 80, 0.0f);
  for (std::uint32_t y = 30; y < 50; ++y) {
    for (std::uint32_t x = 20; x < 40; ++x) mask[y * 120 + x] = 1.0f;
  }
  support::set_parallel_enabled(false);
  const auto serial = fill_masked_background(img, mask);
  support::set_parallel_enabled(true);
  const auto plate = fill_masked_background(img, mask);
  EXPECT_EQ(plate, serial);
  const std::uint8_t* centre = plate.data() + (40 * 120 + 30) * 4;
  EXPECT_NEAR(centre[0], 200, 12);
  EXPECT_NEAR(centre[1], 40, 12);
  EXPECT_NEAR(centre[2], 30, 12);
  const std::uint8_t* far = plate.data() + (10 * 120 + 100) * 4;
  EXPECT_EQ(far[2], 210);  // known pixels keep their colour
}

TEST(Dewrinkle, MasksAndBands) {
  EXPECT_FLOAT_EQ(sample_mask_bilinear(mask_plane(0, 0, {}), 0.5f, 0.5f), 0.0f);
  const std::uint8_t two[] = {0, 255};
  EXPECT_FLOAT_EQ(sample_mask_bilinear(mask_plane(2, 1, two), 0.5f, 0.0f), 0.5f);
  EXPECT_FLOAT_EQ(sample_mask_bilinear(mask_plane(2, 1, two), 2.0f, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(sample_mask_bilinear(mask_plane(3, 1, two), 0.5f, 0.0f), 0.0f);  // too few
  // A mask read through a larger map's stride: its middle column, 255 above 90.
  const std::uint8_t map[] = {0, 255, 9, 0, 90, 9};
  const contracts::ConstPlane8View column = mask_plane(3, 2, map).region({1, 0, 1, 2});
  EXPECT_FLOAT_EQ(sample_mask_bilinear(column, 0.0f, 0.5f), (1.0f + 90.0f / 255.0f) / 2.0f);

  // Without an analysis: nothing at or above the chin, strongest on the centre line, nothing in
  // the outer 4.5 % of the width.
  const ImageRgba8 grey = flat_image(200, 100, 90, 90, 120);
  const auto mask = build_clothing_mask(grey, nullptr, 20.0f);
  EXPECT_FLOAT_EQ(mask[20 * 200 + 100], 0.0f);
  EXPECT_GT(mask[90 * 200 + 100], 0.9f);
  EXPECT_FLOAT_EQ(mask[90 * 200 + 3], 0.0f);
  EXPECT_GT(mask[90 * 200 + 100], mask[90 * 200 + 50]);

  // Skin colours are never clothing, even where the parsing map says clothing.
  auto pack = provider_onnx_local::SyntheticAnalysis(50, 50).parsing(10, 10).pack();
  std::fill(pack.parsing_classes.begin(), pack.parsing_classes.end(), 16);
  const ImageRgba8 skin = flat_image(50, 50, 204, 153, 128);
  for (float v : build_clothing_mask(skin, &pack, 0.0f)) ASSERT_FLOAT_EQ(v, 0.0f);
  for (float v : build_clothing_mask(flat_image(50, 50, 30, 60, 140), &pack, 49.0f)) {
    ASSERT_FLOAT_EQ(v, 1.0f);
  }
}

TEST(Dewrinkle, SmoothsCreasesInsideTheMaskOnly) {
  // Horizontal creases (a slow wave) in a blue fabric, analysed as clothing below row 10.
  const ImageRgba8 fabric =
      make_image(120, 120, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const int wave = static_cast<int>(30.0 * std::sin(y * 0.35));
        p[0] = 40;
        p[1] = static_cast<std::uint8_t>(70 + wave);
        p[2] = static_cast<std::uint8_t>(150 + wave);
        p[3] = x < 60 ? 100 : 255;
      });
  AiPostureClothesSettings s;
  s.dewrinkle_clothes = 100.0f;
  s.dewrinkle_preserve_lace = 100.0f;
  const ImageRgba8 out = dewrinkle_clothing(fabric, s, nullptr, 10.0f).value();
  auto spread = [](const ImageRgba8& img, std::uint32_t x) {
    int lo = 255, hi = 0;
    for (std::uint32_t y = 40; y < 100; ++y) {
      const int v = img.data()[(y * 120 + x) * 4 + 1];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return hi - lo;
  };
  EXPECT_LT(spread(out, 60), spread(fabric, 60) / 2);
  // Above the chin and at the outer edge nothing changes (all four bytes).
  for (std::size_t i : {std::size_t{5 * 120 + 60}, std::size_t{80 * 120 + 1}}) {
    EXPECT_TRUE(std::equal(out.data().begin() + i * 4, out.data().begin() + i * 4 + 4,
                           fabric.data().begin() + i * 4));
  }
  EXPECT_EQ(out.data()[(80 * 120 + 50) * 4 + 3], 255);  // changed pixels become opaque
  s.dewrinkle_clothes = 0.0f;
  const ImageRgba8 zero = dewrinkle_clothing(fabric, s, nullptr, 10.0f).value();
  EXPECT_EQ(changed_pixels(zero, fabric), 0u);
}

// The de-wrinkle written plainly: the clothing mask, whole-image box blurs and the blend on every
// pixel.
std::vector<std::uint8_t> plain_dewrinkle(const ImageRgba8& img, const AiPostureClothesSettings& s,
                                          const analysis::AiVisionMaskPack* pack, float chin_row) {
  const std::uint32_t w = img.width();
  const std::uint32_t h = img.height();
  const std::vector<float> mask = build_clothing_mask(img, pack, chin_row);
  const float sigma = std::clamp(static_cast<float>(std::max(w, h)) / 1200.0f, 0.45f, 3.0f);
  const int r1 = std::clamp(tool_common::round_int(16.0f * sigma), 8, 34);
  const int r2 = (2 * r1) / 3;
  const int r3 = std::clamp(tool_common::round_int(2.0f * sigma), 1, 4);
  std::vector<float> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = img.data()[i * 4 + k];
  }
  auto blur = [&](const std::vector<float>& v, int r) {
    return box_blur_rgb(tool_common::packed_view(std::span<const float>(v), w, h, 3), r);
  };
  const std::vector<float> coarse = blur(blur(rgb, r1), r2);
  const std::vector<float> fine = blur(rgb, r3);
  const float a = std::clamp(s.dewrinkle_clothes / 100.0f, 0.0f, 1.0f);
  const float lace = std::clamp(s.dewrinkle_preserve_lace / 100.0f, 0.0f, 1.0f);
  std::vector<std::uint8_t> out = img.data();
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const float m = mask[i];
    if (!(m > 0.005f)) continue;
    float e = 0.0f;
    for (int k = 0; k < 3; ++k) e += std::fabs(fine[i * 3 + k] - coarse[i * 3 + k]);
    e /= 3.0f;
    const float t = (0.35f + 0.65f * std::exp(-e * e / 3872.0f)) * m * a;
    const float f = 1.0f - 0.75f * t * (1.0f - lace);
    for (int k = 0; k < 3; ++k) {
      const float co = coarse[i * 3 + k];
      const float fi = fine[i * 3 + k];
      out[i * 4 + k] =
          tool_common::trunc_byte(co + (fi - co) * (1.0f - t) + (rgb[i * 3 + k] - fi) * f);
    }
    out[i * 4 + 3] = 255;
  }
  return out;
}

TEST(Dewrinkle, MatchesThePlainWholeImageForm) {
  tool_common::VectorPathGuard paths;
  // The pass forms its blurs only over the rows and columns the blend reads, the horizontal
  // means of the bytes from running totals (eight at a time where the processor allows); the
  // bytes must be those of the plain form on images narrower than the blur windows, around the
  // vector width, wide enough for larger radii, tall enough for several row segments and too wide
  // for the running totals of bytes (the float path), with 1 and 16 threads, into a new image
  // and in place.
  AiPostureClothesSettings s;
  s.dewrinkle_clothes = 80.0f;
  s.dewrinkle_preserve_lace = 30.0f;
  for (const auto& [w, h] : {std::pair{5u, 40u},
                             {8u, 30u},
                             {17u, 23u},
                             {61u, 90u},
                             {203u, 150u},
                             {1300u, 48u},
                             {40u, 600u},
                             {65800u, 3u}}) {
    const ImageRgba8 fabric =
        make_image(w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
          const auto noise = static_cast<int>((x * 2654435761u + y * 40503u) >> 27);
          const int wave = static_cast<int>(30.0 * std::sin(y * 0.35 + x * 0.05));
          p[0] = static_cast<std::uint8_t>(40 + noise);
          p[1] = static_cast<std::uint8_t>(70 + wave + noise);
          p[2] = static_cast<std::uint8_t>(150 + wave);
          p[3] = static_cast<std::uint8_t>(x % 200);
        });
    const auto pack = provider_onnx_local::SyntheticAnalysis(w, h)
                          .ellipse_matte(32, 32, 0.5f, 0.6f, 0.3f, 0.35f)
                          .pack();
    for (const analysis::AiVisionMaskPack* p :
         {static_cast<const analysis::AiVisionMaskPack*>(nullptr), &pack}) {
      const float chin = static_cast<float>(h) * 0.2f;
      const std::vector<std::uint8_t> plain = plain_dewrinkle(fabric, s, p, chin);
      EXPECT_NE(plain, fabric.data()) << w << "x" << h;
      for (const VectorPath path : tool_common::kVectorPaths) {
        paths.force(path);
        for (const bool parallel : {false, true}) {
          support::set_parallel_enabled(parallel);
          EXPECT_EQ(dewrinkle_clothing(fabric, s, p, chin).value().data(), plain)
              << w << "x" << h << (p != nullptr ? " matte" : " no analysis");
          // In place: the same bytes.
          std::vector<std::uint8_t> bytes = fabric.data();
          const contracts::Rgba8View in_place = tool_common::packed_view(bytes.data(), w, h, 4);
          dewrinkle_clothing(in_place, s, p, chin, in_place);
          EXPECT_EQ(bytes, plain) << w << "x" << h << " in place";
        }
      }
    }
  }
  paths.force(VectorPath::Avx2);
  support::set_parallel_enabled(true);
}

TEST(Dewrinkle, ResampledMaskIsTheBilinearSampleAtEveryPixel) {
  tool_common::VectorPathGuard paths;
  // Masks smaller and larger than the image, widths around the eight and sixteen pixels the
  // vector paths take at once; every path gives sample_mask_bilinear's value exactly.
  for (const auto& [mw, mh, w, h] : {std::array{1u, 1u, 9u, 4u},
                                     {3u, 2u, 7u, 5u},
                                     {64u, 40u, 17u, 13u},
                                     {40u, 64u, 8u, 3u},
                                     {40u, 64u, 16u, 3u},
                                     {21u, 30u, 33u, 6u},
                                     {13u, 11u, 203u, 37u}}) {
    std::vector<std::uint8_t> bytes(std::size_t{mw} * mh);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>((i * 97 + i / mw * 31) % 256);
    }
    for (const VectorPath path : tool_common::kVectorPaths) {
      paths.force(path);
      std::vector<float> out(std::size_t{w} * h, -1.0f);
      resample_mask_bilinear(mask_plane(mw, mh, bytes),
                             contracts::plane_view(std::span<float>(out), w, h));
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const float u = static_cast<float>(x) / static_cast<float>(std::max(w - 1, 1u));
          const float v = static_cast<float>(y) / static_cast<float>(std::max(h - 1, 1u));
          ASSERT_EQ(out[std::size_t{y} * w + x],
                    sample_mask_bilinear(mask_plane(mw, mh, bytes), u, v))
              << mw << "x" << mh << " to " << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Dewrinkle, ClothingMaskIsTheSameOnBothPaths) {
  tool_common::VectorPathGuard paths;
  // Every parsing class (clothing, other parts of a person, background), skin and non-skin
  // colours, rows above and below the chin, with and without the matte's bytes, at widths around
  // the eight and sixteen pixels the vector paths take at once.
  for (const auto& [w, h] :
       {std::pair{7u, 20u}, {8u, 9u}, {9u, 30u}, {15u, 12u}, {16u, 10u}, {17u, 14u}, {61u, 45u}}) {
    const ImageRgba8 img = make_image(w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
      const bool skin = (x + 2 * y) % 5 == 0;
      p[0] = static_cast<std::uint8_t>(skin ? 204 : 30 + x * 7 % 90);
      p[1] = static_cast<std::uint8_t>(skin ? 153 : 60 + y * 5 % 80);
      p[2] = static_cast<std::uint8_t>(skin ? 128 : 140);
      p[3] = 255;
    });
    auto pack = provider_onnx_local::SyntheticAnalysis(w, h)
                    .parsing(13, 11)
                    .ellipse_matte(16, 16, 0.5f, 0.6f, 0.4f, 0.4f)
                    .pack();
    for (std::size_t i = 0; i < pack.parsing_classes.size(); ++i) {
      pack.parsing_classes[i] = static_cast<std::uint8_t>(i * 7 % 20);
    }
    auto no_matte_bytes = pack;
    no_matte_bytes.subject_matte.resize(3);
    for (const auto* p : {&pack, &no_matte_bytes}) {
      paths.force(VectorPath::Plain);
      const std::vector<float> plain = build_clothing_mask(img, p, static_cast<float>(h) / 3.0f);
      for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
        paths.force(path);
        const std::vector<float> vectors =
            build_clothing_mask(img, p, static_cast<float>(h) / 3.0f);
        EXPECT_EQ(vectors, plain) << w << "x" << h << " " << tool_common::vector_path_name(path);
      }
      EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](float v) { return v == 1.0f; }));
    }
  }
}

}  // namespace
}  // namespace zavren::posture_clothes_ai
