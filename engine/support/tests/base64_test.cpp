#include "zavren/support/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zavren/support/parallel.hpp"

namespace zavren::support {
namespace {

std::string decoded_text(std::string_view b64) {
  auto r = decode_base64(b64);
  if (!r) return "error: " + r.error().text();
  return std::string(r->begin(), r->end());
}

TEST(Base64Test, KnownTexts) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},  // the two characters outside letters and digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_base64(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(decoded_text(c.encoded), c.plain) << c.encoded;
  }
  std::string out = "data:image/jpeg;base64,";
  const std::uint8_t bytes[] = {0xff, 0xd8, 0xff};
  append_base64(out, bytes);
  EXPECT_EQ(out, "data:image/jpeg;base64,/9j/");
}

// Texts with a fault and the fault named.
struct Fault {
  const char* text;
  const char* error;
};
const Fault kFaults[] = {
    // A byte outside the alphabet: its value and position.
    {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
    {"Zm9vYmF5\n", "Invalid symbol 10, offset 8."},  // a trailing line break
    {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
    {" Zm9v", "Invalid symbol 32, offset 0."},
    {"Zm9vYmFy-_", "Invalid symbol 45, offset 8."},  // the URL-safe alphabet
    {"Zm9\xc3\xa9mFy", "Invalid symbol 195, offset 3."},
    // "=" where it may not stand.
    {"Zg==Zg==", "Invalid symbol 61, offset 2."},  // padding inside the text
    {"=Zm9", "Invalid symbol 61, offset 0."},
    {"Z===", "Invalid symbol 61, offset 1."},
    {"Zm9vZ===", "Invalid symbol 61, offset 5."},
    {"Zm9vYg=a", "Invalid symbol 61, offset 6."},  // a character after the padding
    {"Zg===", "Invalid symbol 61, offset 2."},
    {"====", "Invalid symbol 61, offset 0."},
    {"Zm8==", "Invalid symbol 61, offset 3."},  // one "=" too many ends a full group early
    // A last group of one character: the count of characters before the text ends.
    {"Z", "Invalid input length: 1"},
    {"Zm9vY", "Invalid input length: 5"},
    // Padding missing or wrong.
    {"Zg", "Invalid padding"},
    {"Zg=", "Invalid padding"},
    {"Zm8", "Invalid padding"},
    {"Zm9vYmE", "Invalid padding"},
    // Bits of the last character that encode nothing.
    {"Zh==", "Invalid last symbol 104, offset 1."},
    {"Zm9=", "Invalid last symbol 57, offset 2."},
    {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
    // The first fault wins.
    {"!m9vZ", "Invalid symbol 33, offset 0."},
    {"!!!!!", "Invalid symbol 33, offset 4."},  // a stray last character is checked first
};

TEST(Base64Test, OnlyTheCanonicalFormDecodes) {
  for (const Fault& c : kFaults) {
    auto r = decode_base64(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), contracts::EngineError::InvalidParameter(c.error)) << c.text;
  }
}

TEST(Base64Test, RoundTripOfRandomSizes) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 31, 32, 33, 95, 96, 97, 1000, 65537};
  for (int i = 0; i < 40; ++i)
    sizes.push_back(std::uniform_int_distribution<std::size_t>(0, 5000)(rng));
  for (std::size_t size : sizes) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
    const std::string text = encode_base64(data);
    ASSERT_EQ(text.size(), (size + 2) / 3 * 4);
    auto back = decode_base64(text);
    ASSERT_TRUE(back) << size << ": " << back.error().text();
    EXPECT_EQ(*back, data) << size;
  }
}

// The text fed in pieces of every size: the same bytes, or the same fault at the same offset.
TEST(Base64Test, APieceByPieceDecodeMatchesTheWholeOne) {
  auto streamed = [](std::string_view text, std::size_t piece) -> std::string {
    Base64Decoder decoder;
    std::string out;
    const Base64Decoder::Sink sink = [&](std::span<const std::uint8_t> b) {
      out.append(b.begin(), b.end());
    };
    for (std::size_t at = 0; at < text.size(); at += piece) {
      auto fed = decoder.feed(text.substr(at, piece), sink);
      if (!fed) return "error: " + fed.error().text();
    }
    auto done = decoder.finish(sink);
    return done ? out : "error: " + done.error().text();
  };
  std::vector<std::string> texts = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "+/+/"};
  std::mt19937 rng(99);
  for (std::size_t size : {1000u, 65537u}) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    texts.push_back(encode_base64(data));
  }
  for (const Fault& f : kFaults) {
    // A stray last character is named first by the whole decode, which sees the end at once;
    // a decode in pieces names the first fault in reading order.
    if (std::string_view(f.text) != "!!!!!") texts.push_back(f.text);
  }
  for (const std::string& text : texts) {
    const std::string whole = decoded_text(text);
    for (std::size_t piece : {1u, 2u, 3u, 4u, 5u, 7u, 4096u, 70000u}) {
      EXPECT_EQ(streamed(text, piece), whole) << text.substr(0, 40) << " in pieces of " << piece;
    }
  }
}

// Image-sized texts go in blocks of 2^20 characters on the pool: every size around the block
// edges round-trips, on the pool and on one thread alike.
TEST(Base64Test, ImageSizedTextsRoundTripAcrossBlockEdges) {
  constexpr std::size_t kBlock = 3 * (std::size_t{1} << 18);
  std::mt19937 rng(7);
  for (const bool pool : {true, false}) {
    set_parallel_enabled(pool);
    for (const std::size_t size :
         {2 * kBlock - 1, 2 * kBlock, 2 * kBlock + 1, 2 * kBlock + 2, 5 * kBlock + 1000}) {
      std::vector<std::uint8_t> data(size);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      const std::string text = encode_base64(data);
      ASSERT_EQ(text.size(), (size + 2) / 3 * 4);
      // The block form writes what one pass over the bytes writes.
      const std::size_t cut = kBlock + 3;
      EXPECT_EQ(text.substr(0, cut / 3 * 4),
                encode_base64(std::span(data.data(), cut)).substr(0, cut / 3 * 4));
      const std::size_t last = 3 + size % 3;
      EXPECT_EQ(text.substr(text.size() - (last + 2) / 3 * 4),
                encode_base64(std::span(data.data() + size - last, last)));
      auto back = decode_base64(text);
      ASSERT_TRUE(back) << size << ": " << back.error().text();
      EXPECT_EQ(*back, data) << size;
    }
  }
  set_parallel_enabled(true);
}

// The fault named in a text decoded in blocks is the first in the text, wherever the blocks
// that hold faults run.
TEST(Base64Test, ImageSizedTextsNameTheirFirstFault) {
  const std::string clean(std::size_t{6} << 20, 'A');  // six blocks of "A" (zero bytes)
  struct Case {
    std::vector<std::pair<std::size_t, char>> put;  // characters replaced
    std::string tail;                               // appended after the clean text
    std::string error;
  };
  const std::size_t mib = std::size_t{1} << 20;
  const Case cases[] = {
      {{{5 * mib + 9, '!'}, {mib + 2, '#'}}, "", "Invalid symbol 35, offset 1048578."},
      {{{3 * mib, '-'}}, "", "Invalid symbol 45, offset 3145728."},
      {{{6 * mib - 1, '.'}}, "", "Invalid symbol 46, offset 6291455."},  // the last group
      {{{2 * mib + 1, '='}}, "", "Invalid symbol 61, offset 2097153."},
      {{{4 * mib, '*'}}, "AB=", "Invalid symbol 42, offset 4194304."},  // before a bad end
      {{}, "AB=", "Invalid padding"},
      {{{4 * mib, '*'}}, "!", "Invalid symbol 33, offset 6291456."},  // a stray last one first
      {{}, "AB", "Invalid padding"},
      {{}, "AR==", "Invalid last symbol 82, offset 6291457."},
  };
  for (const bool pool : {true, false}) {
    set_parallel_enabled(pool);
    for (const Case& c : cases) {
      std::string text = clean;
      for (const auto& [at, ch] : c.put) text[at] = ch;
      text += c.tail;
      auto r = decode_base64(text);
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), contracts::EngineError::InvalidParameter(c.error));
    }
  }
  set_parallel_enabled(true);
  auto zeros = decode_base64(clean + "AA==");
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->size(), clean.size() / 4 * 3 + 1);
}

}  // namespace
}  // namespace zavren::support
