#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zavren/tool_common/fast_pow.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::tool_common {
namespace {

std::uint8_t direct(float u) {
  return round_byte(linear_to_srgb(u) * 255.0f);
}

TEST(SrgbByteEncoder, GivesTheBytesOfTheCurveAroundEveryStepAndAcrossTheRange) {
  const SrgbByteEncoder& enc = srgb_byte_encoder();
  // Every float within 4096 units in the last place of each step, where a wrong step or slice
  // would show.
  for (int b = 1; b <= 255; ++b) {
    const auto at = std::bit_cast<std::uint32_t>(enc.step(b));
    for (std::uint32_t bits = at - 4096; bits <= at + 4096; ++bits) {
      const float u = std::bit_cast<float>(bits);
      ASSERT_EQ(enc(u), direct(u)) << "u = " << u;
    }
  }
  // Every 211th float from 0 to just above 1.
  for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(1.01f); bits += 211) {
    const float u = std::bit_cast<float>(bits);
    ASSERT_EQ(enc(u), direct(u)) << "u = " << u;
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (float u : {-1.0f, -0.0f, 0.0f, 1.0f, 2.0f, inf, -inf, std::nanf("")}) {
    EXPECT_EQ(enc(u), direct(u)) << u;
  }
}

TEST(FastPow, MatchesTheLibraryWithinOneUnitInTheLastPlace) {
  // The curve's powers and the L*a*b* cube root over their inputs (every 97th float).
  const double p_encode = static_cast<double>(1.0f / 2.4f);
  const double p_decode = static_cast<double>(2.4f);
  double worst = 0.0;
  for (float x = 0.0085f; x <= 1.1f;
       x = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) + 97)) {
    const double exact[3] = {std::cbrt(static_cast<double>(x)),
                             std::pow(static_cast<double>(x), p_encode),
                             std::pow(static_cast<double>(x), p_decode)};
    const float fast[3] = {cbrt_positive(x), pow_positive(x, p_encode), pow_positive(x, p_decode)};
    for (int k = 0; k < 3; ++k) {
      worst = std::max(worst, std::fabs(fast[k] - exact[k]) / exact[k]);
    }
  }
  EXPECT_LT(worst, 1.2e-7);

  // The float forms of the curve against the exact curve, over every 37th float of 1e-6..1
  // (below, the linear segment meets the float denormals).
  double worst_decode = 0.0;
  double worst_encode = 0.0;
  for (float v = 1e-6f; v <= 1.0f; v = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) + 37)) {
    const double d = v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    const double e =
        v <= 0.0031308f ? 12.92 * v : 1.055 * std::pow(static_cast<double>(v), 1.0 / 2.4) - 0.055;
    if (d > 0.0) worst_decode = std::max(worst_decode, std::fabs(srgb_to_linear_approx(v) - d) / d);
    if (e > 0.0) worst_encode = std::max(worst_encode, std::fabs(linear_to_srgb_approx(v) - e) / e);
  }
  EXPECT_LT(worst_decode, 1e-6);
  EXPECT_LT(worst_encode, 1e-6);
  EXPECT_EQ(srgb_to_linear_fast(0.02f), srgb_to_linear(0.02f));
  EXPECT_EQ(linear_to_srgb_fast(0.001f), linear_to_srgb(0.001f));
  EXPECT_NEAR(srgb_to_linear_fast(0.5f), srgb_to_linear(0.5f), 1e-7);
  EXPECT_NEAR(linear_to_srgb_fast(0.5f), linear_to_srgb(0.5f), 1e-7);
}

}  // namespace
}  // namespace zavren::tool_common
