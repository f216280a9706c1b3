#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// Long runs of digits: the value is decided by the first significant digit's place, however
// many zeros lead up to it or follow it.
TEST(JsonNumberTextTest, LongDigitRunsReadAsTheirValue) {
  const auto zeros = [](std::size_t n) { return std::string(n, '0'); };
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads as strtod reads it
  };
  const Case cases[] = {
      {"0." + zeros(300) + "1", nullptr},
      {"0." + zeros(322) + "4", nullptr},  // just above the smallest double
      {"0." + zeros(330) + "1", nullptr},  // below it: zero
      {"-0." + zeros(5000) + "7", nullptr},
      {"0." + zeros(5000) + "1e+4950", nullptr},
      {"0." + zeros(500) + "123456789012345678901234567890e+450", nullptr},
      {"0." + zeros(100000) + "9e99999", nullptr},
      // Exponents with more digits than a short saturation would keep.
      {"0." + zeros(1000000) + "1e1000005", nullptr},
      {"1" + zeros(1000000) + "e-1000005", nullptr},
      {"0." + zeros(1000000) + "1e1000400", "number out of range"},
      {"0." + zeros(1000), nullptr},
      {"-0." + zeros(1000) + "e+5000", nullptr},
      {"1" + zeros(300) + ".5", nullptr},
      {"1" + zeros(400) + ".5", "number out of range"},
      {"1" + zeros(400) + "e-100", nullptr},
      {"-9" + zeros(5000) + "e-4600", "number out of range"},
      {"-9" + zeros(5000) + "e-4800", nullptr},
      {"12345678901234567890123." + zeros(50) + "1", nullptr},
      {"0.1" + zeros(5000) + "1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto v = Value::parse(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(v) << v.error().to_string();
    const double expected = std::strtod(c.text.c_str(), nullptr);
    EXPECT_EQ(v->as_number()->f, expected);
    EXPECT_EQ(std::signbit(v->as_number()->f), std::signbit(expected));
  }
}

// A text of `head`, `zeros` zero digits and `tail`, gigabytes long but backed by a few MiB: one
// chunk of '0's mapped again and again between a first and a last chunk.
class ZeroRunText {
 public:
  static constexpr std::size_t kChunk = std::size_t{2} << 20;

  // `head` and `tail` are shorter than a chunk.
  ZeroRunText(std::string_view head, std::uint64_t zeros, std::string_view tail) {
    const std::uint64_t whole = zeros / kChunk;
    const std::size_t rest = zeros % kChunk;
    span_ = (whole + 3) * kChunk;
    const int fd = memfd_create("zero-run", 0);
    if (fd < 0 || ftruncate(fd, 4 * kChunk) != 0) return;
    // File chunk 0: zeros ending in `head`; chunk 1: zeros; chunks 2 and 3: `rest` zeros, then
    // `tail`.
    std::string bytes(4 * kChunk, '0');
    bytes.replace(kChunk - head.size(), head.size(), head);
    bytes.replace(2 * kChunk + rest, tail.size(), tail);
    if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return;
    void* base =
        mmap(nullptr, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    bool mapped = true;
    auto map = [&](std::size_t at, off_t file_offset, std::size_t length) {
      mapped = mapped && mmap(base_ + at, length, PROT_READ, MAP_SHARED | MAP_FIXED, fd,
                              file_offset) != MAP_FAILED;
    };
    map(0, 0, kChunk);
    for (std::uint64_t i = 0; i < whole; ++i) map((i + 1) * kChunk, kChunk, kChunk);
    map((whole + 1) * kChunk, 2 * kChunk, 2 * kChunk);
    close(fd);
    if (mapped) {
      text_ = std::string_view(base_ + kChunk - head.size(), head.size() + zeros + tail.size());
    }
  }
  ~ZeroRunText() {
    if (base_ != nullptr) munmap(base_, span_);
  }
  ZeroRunText(const ZeroRunText&) = delete;
  ZeroRunText& operator=(const ZeroRunText&) = delete;

  // Empty when the system refused the mappings.
  std::string_view text() const { return text_; }

 private:
  char* base_ = nullptr;
  std::size_t span_ = 0;
  std::string_view text_;
};

TEST(JsonNumberTextTest, BillionsOfLeadingZerosStillReadAsZero) {
  struct Case {
    std::uint64_t zeros;
    const char* tail;
  };
  // 2^31 zeros once overflowed a 32-bit count; 2^32 - 4 made it wrap to +3, reading 1000.0.
  const Case cases[] = {
      {std::uint64_t{1} << 31, "1"},
      {(std::uint64_t{1} << 32) - 4, "1"},
      {(std::uint64_t{1} << 32) - 4, "1e+99999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zeros);
    SCOPED_TRACE(c.tail);
    const ZeroRunText number("0.", c.zeros, c.tail);
    ASSERT_FALSE(number.text().empty()) << "could not map the text";
    ASSERT_EQ(number.text().substr(0, 3), "0.0");
    auto v = Value::parse(number.text());
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->as_number()->f, 0.0);
  }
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
