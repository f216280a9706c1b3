#include <gtest/gtest.h>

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
  EXPECT_EQ(srgb_to_linear_fast(0.02f), srgb_to_linear(0.02f));
  EXPECT_EQ(linear_to_srgb_fast(0.001f), linear_to_srgb(0.001f));
  EXPECT_NEAR(srgb_to_linear_fast(0.5f), srgb_to_linear(0.5f), 1e-7);
  EXPECT_NEAR(linear_to_srgb_fast(0.5f), linear_to_srgb(0.5f), 1e-7);
}

}  // namespace
}  // namespace zavren::tool_common
