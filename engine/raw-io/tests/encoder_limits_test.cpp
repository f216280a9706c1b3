// The picture encoders at the edges of what they take: dimensions far beyond the pixels handed
// over are refused with an error, before any memory is sized from them.
#include <gtest/gtest.h>

#include <vector>

#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::raw_io {
namespace {

// A caller's size arithmetic gone wrong: a few bytes of pixels for a picture of billions.
TEST(EncoderLimits, HugeDimensionsWithAShortBufferAreRefused) {
  struct Case {
    std::uint32_t width, height;
  };
  const std::vector<std::uint8_t> few(64, 0x80);
  for (const Case c :
       {Case{0x7FFFFFFFu, 0x7FFFFFFFu}, Case{0xFFFFFFFFu, 0xFFFFFFFFu},
        Case{0x80000000u, 0x80000000u}, Case{1, 0xFFFFFFFFu}, Case{0xFFFFFFFFu, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    for (int depth : {8, 16}) {
      PngOptions options;
      options.bit_depth = depth;
      Result<std::vector<std::uint8_t>, contracts::EngineError> rgb = Err(contracts::EngineError());
      Result<std::vector<std::uint8_t>, contracts::EngineError> rgba =
          Err(contracts::EngineError());
      EXPECT_NO_THROW(rgb = encode_png_rgb(few, c.width, c.height, options));
      EXPECT_NO_THROW(rgba = encode_png_rgba(few, c.width, c.height, options));
      ASSERT_FALSE(rgb);
      ASSERT_FALSE(rgba);
      EXPECT_EQ(rgb.error(), contracts::EngineError::ImageDecode("pixel buffer too short"));
      EXPECT_EQ(rgba.error(), contracts::EngineError::ImageDecode("pixel buffer too short"));
    }
    EXPECT_FALSE(encode_jpeg_rgb_strips(few, c.width, c.height, 90, false));
    EXPECT_FALSE(encode_jpeg_rgb(few, c.width, c.height, 90));
  }
}

}  // namespace
}  // namespace zavren::raw_io
