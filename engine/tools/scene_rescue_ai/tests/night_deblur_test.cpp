#include "zavren/scene_rescue_ai/night_deblur.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai {
namespace {

using contracts::ImageRgba8;
using tool_common::VectorPath;
using namespace tool_common::testing;

TEST(NightDeblur, NothingToDoGivesACopy) {
  const ImageRgba8 img = noisy_skin_image(30, 20);
  EXPECT_EQ(rescue_night_and_deblur(img, 0.0f, 0.0f).value(), img);
  EXPECT_EQ(rescue_night_and_deblur(img, 0.5f, 0.5f).value(), img);
  EXPECT_EQ(rescue_night_and_deblur(ImageRgba8{}, 80.0f, 80.0f).value(), ImageRgba8{});
}

TEST(NightDeblur, UniformImagesStayAndResultsTurnOpaque) {
  const ImageRgba8 flat = flat_image(25, 15, 60, 90, 120, 7);
  for (auto [n, d] : {std::pair{100.0f, 0.0f}, std::pair{0.0f, 100.0f}, std::pair{70.0f, 70.0f}}) {
    const ImageRgba8 out = rescue_night_and_deblur(flat, n, d).value();
    for (std::size_t i = 0; i < out.data().size(); i += 4) {
      ASSERT_NEAR(out.data()[i], 60, 1);
      ASSERT_NEAR(out.data()[i + 1], 90, 1);
      ASSERT_NEAR(out.data()[i + 2], 120, 1);
      ASSERT_EQ(out.data()[i + 3], 255);
    }
  }
}

TEST(NightDeblur, NightRescueSmoothsAndDeblurIsGatedAndBounded) {
  const ImageRgba8 noisy = noisy_skin_image(80, 60);
  const ImageRgba8 night = rescue_night_and_deblur(noisy, 100.0f, 0.0f).value();
  auto roughness = [](const ImageRgba8& im) {
    long sum = 0;
    for (std::size_t i = 4; i < im.data().size(); i += 4) {
      sum += std::abs(int(im.data()[i]) - int(im.data()[i - 4]));
    }
    return sum;
  };
  EXPECT_LT(roughness(night), roughness(noisy));
  support::set_parallel_enabled(false);
  EXPECT_EQ(rescue_night_and_deblur(noisy, 100.0f, 60.0f).value(), [&] {
    support::set_parallel_enabled(true);
    return rescue_night_and_deblur(noisy, 100.0f, 60.0f).value();
  }());
  support::set_parallel_enabled(true);

  // A faint ramp (differences below the gate) is untouched; a hard edge moves at most 34.
  const ImageRgba8 edge = make_image(40, 10, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = x < 20 ? 10 : 250;
  });
  const ImageRgba8 sharp = rescue_night_and_deblur(edge, 0.0f, 100.0f).value();
  for (std::size_t i = 0; i < sharp.data().size(); i += 4) {
    ASSERT_LE(std::abs(int(sharp.data()[i]) - int(edge.data()[i])), 34);
  }
  EXPECT_GT(changed_pixels(sharp, edge), 0u);
  const ImageRgba8 faint = make_image(40, 10, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(100 + x / 8);
  });
  EXPECT_EQ(changed_pixels(rescue_night_and_deblur(faint, 0.0f, 100.0f).value(), faint), 0u);
}

TEST(BoxBlurRgba, RadiusZeroCopiesAndNarrowImagesKeepTheirRow) {
  const ImageRgba8 img = noisy_skin_image(1, 9);
  const std::vector<std::uint8_t> same = box_blur_rgba(contracts::view_of(img), 0);
  EXPECT_EQ(same, img.data());
  const ImageRgba8 column = flat_image(1, 5, 10, 20, 30, 40);
  const auto blurred = box_blur_rgba(contracts::view_of(column), 2);
  for (std::size_t i = 0; i < blurred.size(); i += 4) {
    EXPECT_EQ(blurred[i], 10);
    EXPECT_EQ(blurred[i + 3], 255);
  }
}

// The box blur written plainly over whole planes: per row and channel the float mean of the
// 2r + 1 bytes around each pixel (ends repeated), then per column the mean of 2r + 1 of those
// (ends repeated) summed in double, cut to a byte; alpha 255.
std::vector<std::uint8_t> plain_box_blur(const std::vector<std::uint8_t>& px, std::uint32_t w,
                                         std::uint32_t h, int r) {
  auto at = [](std::int64_t v, std::uint32_t n) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, std::int64_t{n} - 1));
  };
  std::vector<float> across(px.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int k = -r; k <= r; ++k)
          sum += px[(std::size_t{y} * w + at(std::int64_t{x} + k, w)) * 4 + c];
        across[(std::size_t{y} * w + x) * 4 + c] =
            static_cast<float>(sum) / static_cast<float>(2 * r + 1);
      }
    }
  }
  std::vector<std::uint8_t> out(px.size(), 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (int k = -r; k <= r; ++k) sum += across[(at(std::int64_t{y} + k, h) * w + x) * 4 + c];
        out[(std::size_t{y} * w + x) * 4 + c] = tool_common::trunc_byte(
            static_cast<float>(sum * (1.0 / static_cast<double>(2 * r + 1))));
      }
    }
  }
  return out;
}

TEST(BoxBlurRgba, RowBandsGiveThePlainWholePlaneBlur) {
  tool_common::VectorPathGuard paths;
  // Widths around the vector widths (4 to 16 values of 4-byte pixels), heights that leave short
  // last bands, radii from 1 to past the image's sides; every vector path, one thread and many.
  struct Case {
    std::uint32_t w, h;
    int r;
  };
  // Radii up to 64 run in row bands, wider ones over whole planes; the last case is bright,
  // with windows whose sums need more than 16 bits.
  const Case cases[] = {{1, 1, 1},     {3, 7, 2},   {4, 33, 1},    {5, 17, 6},
                        {15, 70, 2},   {16, 9, 12}, {17, 130, 1},  {63, 41, 5},
                        {129, 64, 10}, {200, 3, 3}, {90, 150, 64}, {300, 12, 140}};
  for (const Case& c : cases) {
    const ImageRgba8 img =
        c.r < 100 ? noisy_skin_image(c.w, c.h, c.w + c.h)
                  : make_image(c.w, c.h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                      for (int k = 0; k < 4; ++k) {
                        p[k] = static_cast<std::uint8_t>(240 + (x * 7 + y * 13 + k * 5) % 16);
                      }
                    });
    const std::vector<std::uint8_t> want = plain_box_blur(img.data(), c.w, c.h, c.r);
    for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx2, VectorPath::Avx512}) {
      paths.force(path);
      for (const bool threads : {false, true}) {
        support::set_parallel_enabled(threads);
        ASSERT_EQ(box_blur_rgba(contracts::view_of(img), c.r), want)
            << c.w << " x " << c.h << " r " << c.r << " path " << static_cast<int>(path);
      }
    }
  }
  support::set_parallel_enabled(true);
}

TEST(BoxBlurRgba, ARegionOfALargerImageBlursAsThosePixelsOnTheirOwn) {
  // Rows read through the larger image's stride, in bands and over whole planes.
  const ImageRgba8 big = noisy_skin_image(70, 50, 3);
  const contracts::Roi roi{9, 5, 37, 33};
  const ImageRgba8 alone =
      make_image(roi.width, roi.height, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const auto px = contracts::view_of(big).at(roi.x + x, roi.y + y);
        std::copy(px.begin(), px.end(), p);
      });
  for (const int r : {0, 3, 80}) {
    EXPECT_EQ(box_blur_rgba(contracts::view_of(big).region(roi), r),
              box_blur_rgba(contracts::view_of(alone), r))
        << "radius " << r;
  }
}

TEST(BoxBlurRgba, RadiiFarWiderThanTheImageGiveItsMeans) {
  // Windows whose byte sums pass 2^31 (a radius above 4.2 million) or whose width 2r + 1 does
  // not fit an int: a flat image stays flat, and a row black on the left and white on the right
  // takes nearly half of each end in every pixel (255 r / (2r + 1) and 255 (r + 1) / (2r + 1),
  // both cut to 127).
  const ImageRgba8 flat = flat_image(3, 2, 200, 255, 7, 9);
  const ImageRgba8 ends = make_image(2, 1, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = x == 0 ? 0 : 255;
    p[3] = 255;
  });
  for (const int r : {5'000'000, std::numeric_limits<int>::max()}) {
    for (const bool threads : {false, true}) {
      support::set_parallel_enabled(threads);
      const std::vector<std::uint8_t> f = box_blur_rgba(contracts::view_of(flat), r);
      for (std::size_t i = 0; i < f.size(); i += 4) {
        EXPECT_EQ((std::array{f[i], f[i + 1], f[i + 2], f[i + 3]}),
                  (std::array<std::uint8_t, 4>{200, 255, 7, 255}))
            << "radius " << r << " pixel " << i / 4;
      }
      const std::vector<std::uint8_t> e = box_blur_rgba(contracts::view_of(ends), r);
      EXPECT_EQ(e, (std::vector<std::uint8_t>{127, 127, 127, 255, 127, 127, 127, 255}))
          << "radius " << r;
    }
  }
  support::set_parallel_enabled(true);
}

TEST(NightDeblur, NightRescueRowsMatchThePlainFormulaWithinOneLevel) {
  tool_common::VectorPathGuard paths;
  // The night rescue written plainly with the library's exponentials on the plain blurs; the
  // vector rows use exponentials of their own, so a byte may differ by one level, and every
  // vector path and thread count gives the same bytes. Sizes around the vector widths; strengths
  // whose blur radii differ.
  struct Case {
    std::uint32_t w, h;
    float night;
  };
  const Case cases[] = {{1, 5, 100.0f}, {17, 9, 40.0f}, {33, 70, 100.0f}, {130, 41, 70.0f}};
  for (const Case& c : cases) {
    const ImageRgba8 img = noisy_skin_image(c.w, c.h, c.w * 5 + c.h);
    const float n = c.night / 100.0f;
    const float o = std::clamp(static_cast<float>(std::max(c.w, c.h)) / 1200.0f, 0.5f, 2.5f);
    const float t = 0.6f * n + 0.4f;
    const auto a = plain_box_blur(img.data(), c.w, c.h,
                                  std::clamp(tool_common::round_int(4.5f * o * t), 2, 10));
    const auto b = plain_box_blur(img.data(), c.w, c.h,
                                  std::clamp(tool_common::round_int(2.5f * o * t), 1, 6));
    auto cb = [](float r, float g, float bl) { return -0.168736f * r - 0.331264f * g + 0.5f * bl; };
    auto cr = [](float r, float g, float bl) { return 0.5f * r - 0.418688f * g - 0.081312f * bl; };
    auto luma = [](float r, float g, float bl) { return 0.299f * r + 0.587f * g + 0.114f * bl; };
    std::vector<std::uint8_t> want(img.data().size());
    for (std::size_t i = 0; i < want.size(); i += 4) {
      const std::uint8_t* p = img.data().data() + i;
      const float R = p[0], G = p[1], B = p[2];
      const float cb0 = cb(R, G, B), cr0 = cr(R, G, B);
      const float cba = cb(a[i], a[i + 1], a[i + 2]), cra = cr(a[i], a[i + 1], a[i + 2]);
      const float sim = std::fabs(cb0 - cba) + std::fabs(cr0 - cra);
      const float amt =
          std::clamp(n * 0.92f * (0.65f * std::exp(-sim * sim / 3528.0f) + 0.35f), 0.0f, 0.96f);
      const float cb1 = cb0 + (cba - cb0) * amt;
      const float cr1 = cr0 + (cra - cr0) * amt;
      const float y = luma(R, G, B);
      const float yb = luma(b[i], b[i + 1], b[i + 2]);
      const float e = (24.0f * n + 14.0f) * (1.0f + 0.85f * (1.0f - std::min(1.0f, y / 255.0f)));
      const float f = std::exp(-(y - yb) * (y - yb) / (2.0f * e * e));
      const float bl = std::clamp(n * 0.78f * f, 0.0f, 0.85f);
      const float y1v = y + (yb - y) * bl;
      want[i] = tool_common::trunc_byte(y1v + 1.402f * cr1);
      want[i + 1] = tool_common::trunc_byte(y1v - 0.344136f * cb1 - 0.714136f * cr1);
      want[i + 2] = tool_common::trunc_byte(y1v + 1.772f * cb1);
      want[i + 3] = 255;
    }
    paths.force(VectorPath::Plain);
    support::set_parallel_enabled(false);
    const ImageRgba8 plain = rescue_night_and_deblur(img, c.night, 0.0f).value();
    support::set_parallel_enabled(true);
    // A one-level step needs an exponential one unit off right at a byte's edge: rare, so a
    // formula off by a little everywhere shows as many steps.
    std::size_t steps = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_LE(std::abs(int(plain.data()[i]) - int(want[i])), 1) << c.w << " x " << c.h;
      steps += plain.data()[i] != want[i] ? 1 : 0;
    }
    EXPECT_LE(steps * 1000, want.size()) << c.w << " x " << c.h;
    for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
      paths.force(path);
      EXPECT_EQ(rescue_night_and_deblur(img, c.night, 0.0f).value(), plain) << c.w << " x " << c.h;
    }
    paths.force(VectorPath::Avx512);
  }
}

}  // namespace
}  // namespace zavren::scene_rescue_ai
