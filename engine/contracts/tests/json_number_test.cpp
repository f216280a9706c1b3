#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zavren/contracts/json/number.hpp"

namespace zavren::contracts::json {
namespace {

std::string f32_text(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

std::string f64_text(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

TEST(JsonNumberTextTest, FloatsUseTheShortestRoundTripForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {12.0f, "12.0"},
      {100.0f, "100.0"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {-2.25f, "-2.25"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {-3.5e-10f, "-3.5e-10"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f32_text(c.value), c.text) << c.text;
  }
}

TEST(JsonNumberTextTest, DoublesSwitchToExponentOutsideMinusFiveToFifteen) {
  EXPECT_EQ(f64_text(100.0), "100.0");
  EXPECT_EQ(f64_text(0.00001), "0.00001");
  EXPECT_EQ(f64_text(0.000001), "1e-6");
  EXPECT_EQ(f64_text(123456789.0), "123456789.0");
  EXPECT_EQ(f64_text(1e15), "1000000000000000.0");
  EXPECT_EQ(f64_text(1e16), "1e+16");
  EXPECT_EQ(f64_text(2.5e-7), "2.5e-7");
  EXPECT_EQ(f64_text(1.25e20), "1.25e+20");
  EXPECT_EQ(f64_text(0.1), "0.1");
}

TEST(JsonNumberTextTest, NarrowingOverflowsToInfinityOnlyPastTheRoundingPoint) {
  EXPECT_EQ(narrow_to_f32(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_f32(-1e39), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_f32(3.4028235e38), std::numeric_limits<float>::max());
  EXPECT_EQ(narrow_to_f32(0.1), 0.1f);
  EXPECT_TRUE(std::isnan(narrow_to_f32(std::nan(""))));
}

}  // namespace
}  // namespace zavren::contracts::json
