#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "zavren/contracts/json/number.hpp"
#include "zavren/contracts/json/value.hpp"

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

// The writer takes a shortcut for values with few decimals; its digits must be exactly the
// shortest round-trip digits of the general search, over random bit patterns and over short
// decimals.
TEST(JsonNumberTextTest, ShortDecimalsMatchTheShortestRoundTripDigits) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_int_distribution<int> decimal(-99999999, 99999999);
  std::uniform_int_distribution<int> places(0, 8);
  for (int i = 0; i < 400000; ++i) {
    float v;
    if (i % 2 == 0) {
      const std::uint32_t b = bits(rng);
      std::memcpy(&v, &b, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      v = static_cast<float>(decimal(rng) / std::pow(10.0, places(rng)));
    }
    const std::string ours = f32_text(v);
    char reference[64];
    auto [end, ec] =
        std::to_chars(reference, reference + sizeof reference, v, std::chars_format::scientific);
    ASSERT_EQ(ec, std::errc());
    *end = '\0';
    ASSERT_EQ(std::strtod(ours.c_str(), nullptr), std::strtod(reference, nullptr))
        << ours << " vs " << reference;
    ASSERT_EQ(std::strtof(ours.c_str(), nullptr), v) << ours;
  }
}

// The reader computes short decimals exactly without the general conversion; both paths must
// give the correctly rounded double.
TEST(JsonNumberTextTest, ReadingDecimalsIsCorrectlyRounded) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint64_t> significand(0, 99999999999999999ull);
  std::uniform_int_distribution<int> digits(1, 17);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    std::string text =
        std::to_string(significand(rng)).substr(0, static_cast<std::size_t>(digits(rng)));
    const std::size_t point = text.size() > 1 ? static_cast<std::size_t>(i) % text.size() : 0;
    if (point > 0) text.insert(point, ".");
    if (i % 3 == 0) text += "e" + std::to_string(exponent(rng));
    if (i % 5 == 0) text.insert(0, "-");
    if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".0";
    auto v = Value::parse(text);
    ASSERT_TRUE(v) << text;
    ASSERT_EQ(v->as_number()->f, std::strtod(text.c_str(), nullptr)) << text;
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
