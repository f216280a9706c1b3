/*
 * Tests the size checks and the pixel ownership of the 8-bit RGBA and float RGB images. Both are
 * built by a factory that takes over a pixel list and returns either an image or an error,
 * depending on whether the list length equals width × height × channels. One table drives both
 * factories through matching, mismatching and overflowing sizes. The second test follows a single
 * buffer by its address through construction, moving and extraction, to show that it is never
 * copied on the way.
 */
#include "zavren/contracts/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavren::contracts {
namespace {

TEST(ImageTest, SizeChecksOfBothConstructors) {
  struct Case {
    const char* name;
    bool rgba8;  // else the float image
    std::uint32_t width;
    std::uint32_t height;
    // Length of the list handed over, in bytes for RGBA and in floats for RGB.
    std::size_t samples;
    std::optional<std::string> error;  // carried text of InvalidParameter; none: success
  };
  // Squared, this gives 2^62 pixels. Four bytes each make 2^64, one more than 64 bits can hold,
  // while three floats each make 3 × 2^62, which still fits; hence the different results for the
  // same size.
  constexpr std::uint32_t k2e31 = 1u << 31;
  const Case cases[] = {
      {"2x2 with 16 bytes", true, 2, 2, 16, std::nullopt},
      {"2x2 with 15 bytes", true, 2, 2, 15, "Buffer size mismatch: expected 16 bytes, got 15"},
      {"2x2 with 17 bytes", true, 2, 2, 17, "Buffer size mismatch: expected 16 bytes, got 17"},
      {"0 wide, empty", true, 0, 7, 0, std::nullopt},
      {"0 high, empty", true, 7, 0, 0, std::nullopt},
      {"0 wide, one byte", true, 0, 7, 1, "Buffer size mismatch: expected 0 bytes, got 1"},
      {"0 high, four bytes", true, 3, 0, 4, "Buffer size mismatch: expected 0 bytes, got 4"},
      {"2^31 x 2^31 overflows", true, k2e31, k2e31, 0, "Image dimensions overflow"},
      {"2^31 x 2^31 overflows whatever the list", true, k2e31, k2e31, 5,
       "Image dimensions overflow"},
      {"largest size overflows", true, UINT32_MAX, UINT32_MAX, 0, "Image dimensions overflow"},
      {"largest size below the bound", true, k2e31 - 1, k2e31, 3,
       "Buffer size mismatch: expected 18446744065119617024 bytes, got 3"},
      // (2^31 - 1)(2^31 + 1) = 2^62 - 1 pixels: the largest count whose bytes still fit.
      {"largest fitting size", true, k2e31 - 1, k2e31 + 1, 3,
       "Buffer size mismatch: expected 18446744073709551612 bytes, got 3"},
      {"f32 2x1 with 6 floats", false, 2, 1, 6, std::nullopt},
      {"f32 2x1 with 8 floats", false, 2, 1, 8,
       "F32 buffer size mismatch: expected 6 floats, got 8"},
      {"f32 empty", false, 0, 0, 0, std::nullopt},
      {"f32 0 high with floats", false, 4, 0, 1,
       "F32 buffer size mismatch: expected 0 floats, got 1"},
      {"f32 2^31 x 2^31 still fits", false, k2e31, k2e31, 0,
       "F32 buffer size mismatch: expected 13835058055282163712 floats, got 0"},
      {"f32 largest size overflows", false, UINT32_MAX, UINT32_MAX, 0,
       "F32 image dimensions overflow"},
      // 1722007169 x 3570783445 = (2^64 - 1) / 3 pixels: the largest count whose floats fit.
      {"f32 largest fitting size", false, 1722007169u, 3570783445u, 0,
       "F32 buffer size mismatch: expected 18446744073709551615 floats, got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty when construction succeeds, so both branches can share the checks below.
    std::optional<EngineError> error;
    if (c.rgba8) {
      std::vector<std::uint8_t> px(c.samples, 7);
      auto r = ImageRgba8::from_raw(c.width, c.height, std::move(px));
      // Holds for rejected sizes too, so a caller can't retry with the same list after an error.
      EXPECT_TRUE(px.empty()) << "the pixel list is consumed either way";
      if (r) {
        EXPECT_EQ(r->width(), c.width);
        EXPECT_EQ(r->height(), c.height);
        EXPECT_EQ(r->data(), std::vector<std::uint8_t>(c.samples, 7));
      } else {
        error = r.error();
      }
    } else {
      std::vector<float> px(c.samples, 0.25f);
      auto r = ImageRgbF32::from_raw(c.width, c.height, std::move(px));
      EXPECT_TRUE(px.empty());
      if (r) {
        EXPECT_EQ(r->width(), c.width);
        EXPECT_EQ(r->height(), c.height);
        EXPECT_EQ(r->data().size(), c.samples);
      } else {
        error = r.error();
      }
    }
    // Has to be an assertion that ends the test: the checks below dereference c.error, which is
    // empty for cases meant to succeed.
    ASSERT_EQ(error.has_value(), c.error.has_value())
        << (error ? error->to_string() : std::string("succeeded"));
    if (error) {
      EXPECT_EQ(error->kind(), EngineError::Kind::InvalidParameter);
      // The error carries the bare message; the "Invalid parameter: " prefix is added only by
      // to_string().
      EXPECT_EQ(error->text(), *c.error);
      EXPECT_EQ(error->to_string(), "Invalid parameter: " + *c.error);
    }
  }
}

TEST(ImageTest, PixelsChangeInPlaceAndComeBackOut) {
  std::vector<std::uint8_t> px(2 * 1 * 4, 0);
  // Taken before the move. Moving a vector hands over its buffer, so finding this address again
  // later proves that no copy was made.
  const std::uint8_t* storage = px.data();
  ImageRgba8 image = ImageRgba8::from_raw(2, 1, std::move(px)).value();
  EXPECT_EQ(image.data().data(), storage) << "built without copying";

  // Sample 5 is 1 × 4 + 1: the second channel of the second pixel.
  image.pixels()[5] = 200;
  EXPECT_EQ(image.data()[5], 200);

  ImageRgba8 copy = image;
  EXPECT_EQ(copy, image);
  copy.pixels()[0] = 1;
  EXPECT_NE(copy, image) << "copies own their pixels";

  ImageRgba8 moved = std::move(image);
  EXPECT_EQ(moved.data().data(), storage);
  // The size must drop to zero along with the pixels. Integers keep their value in a plain
  // member-wise move, which would leave a 2x1 image with no data behind it.
  EXPECT_EQ(image.width(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is set
  EXPECT_EQ(image.height(), 0u);
  EXPECT_TRUE(image.data().empty());

  // Extraction works on an rvalue and, like a move, leaves an empty image of zero width.
  std::vector<std::uint8_t> back = std::move(moved).into_data();
  EXPECT_EQ(back.data(), storage);
  EXPECT_EQ(back[5], 200);
  EXPECT_EQ(moved.width(), 0u);
  EXPECT_TRUE(moved.data().empty());
}

}  // namespace
}  // namespace zavren::contracts
