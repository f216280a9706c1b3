/*
 * Checks saturating_cast, which turns floating-point numbers into integers by cutting off the
 * fraction, stopping at the target type's limits and mapping NaN to 0. A plain cast is undefined
 * in C++ when the truncated value does not fit, so the cases sit just inside and just outside the
 * bounds, for float and double inputs.
 */
#include "zavren/contracts/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zavren::contracts {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SaturatingCastTest, EdgesOfEachIntegerType) {
  // Truncation toward zero inside the range.
  EXPECT_EQ(saturating_cast<std::int32_t>(2.9f), 2);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9f), -2);
  // Truncation comes before the range matters: -0.9 becomes 0, which an unsigned type can hold.
  EXPECT_EQ(saturating_cast<std::uint32_t>(-0.9f), 0u);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.99f), 255);

  // NaN and the infinities.
  EXPECT_EQ(saturating_cast<std::int32_t>(kNaN), 0);
  EXPECT_EQ(saturating_cast<std::uint64_t>(static_cast<double>(kNaN)), 0u);
  EXPECT_EQ(saturating_cast<std::int32_t>(kInf), INT32_MAX);
  EXPECT_EQ(saturating_cast<std::int32_t>(-kInf), INT32_MIN);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-kInf), 0u);

  // Just outside and just inside each bound.
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0f), 0);
  // -128.9 truncates to -128 and still fits; -129 is the first value that has to be stopped at the
  // limit.
  EXPECT_EQ(saturating_cast<std::int8_t>(-128.9f), -128);
  EXPECT_EQ(saturating_cast<std::int8_t>(-129.0f), -128);
  EXPECT_EQ(saturating_cast<std::int8_t>(127.9f), 127);
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0f), INT32_MAX);   // 2^31, first above
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483520.0f), 2147483520);  // largest float below
  EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.5), INT32_MAX);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2147483648.9), INT32_MIN);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.9), UINT32_MAX);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), UINT32_MAX);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18f), INT64_MIN);
  // Doubles just below 2^63 are 1024 apart, so this is the largest one that fits. INT64_MAX itself
  // has no double and would round up to 2^63.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), UINT64_MAX);
  // Just below 2^64 the step is 2048; this literal rounds to 2^64 - 2048, the one above to 2^64
  // itself.
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709550e19), 18446744073709549568u);

  // Also requires the cast to work in constant expressions.
  static_assert(saturating_cast<std::uint16_t>(70000.0) == 65535);
}

}  // namespace
}  // namespace zavren::contracts
