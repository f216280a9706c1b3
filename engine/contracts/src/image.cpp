/*
 * Turns raw sample buffers into images, accepting a buffer only when its length is exactly width
 * times height times the channel count. Both factories take over the caller's vector, run the same
 * length check and then either pass the buffer on to the image or return an InvalidParameter
 * error. Sample values are not looked at.
 */
#include "zavren/contracts/image.hpp"

#include <fmt/format.h>

#include <limits>

namespace zavren::contracts {

namespace {

// The checks shared by both constructors: the overflow test first (a size whose sample count
// does not fit never reaches the length comparison), then the exact length.
template <class Sample>
Result<void, EngineError> check_length(std::uint32_t width, std::uint32_t height,
                                       std::uint64_t channels, const std::vector<Sample>& data,
                                       const char* overflow_text, const char* mismatch_format) {
  const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};  // always fits
  // Dividing the limit instead of multiplying keeps the test itself from wrapping around; channels
  // must not be zero here.
  if (pixels > std::numeric_limits<std::uint64_t>::max() / channels) {
    return Err(EngineError::InvalidParameter(overflow_text));
  }
  const std::uint64_t expected = pixels * channels;
  const std::uint64_t got = data.size();
  if (got != expected) {
    // The format arrives as a run-time pointer, so its placeholders are not checked at compile
    // time: it must take the expected count first and the actual one second.
    return Err(
        EngineError::InvalidParameter(fmt::format(fmt::runtime(mismatch_format), expected, got)));
  }
  return {};
}

}  // namespace

Result<ImageRgba8, EngineError> ImageRgba8::from_raw(std::uint32_t width, std::uint32_t height,
                                                     std::vector<std::uint8_t>&& data) {
  std::vector<std::uint8_t> owned = std::move(data);  // released here on failure
  auto checked = check_length(width, height, kChannels, owned, "Image dimensions overflow",
                              "Buffer size mismatch: expected {} bytes, got {}");
  if (!checked) return Err(std::move(checked).error());
  return ImageRgba8(width, height, std::move(owned));
}

Result<ImageRgbF32, EngineError> ImageRgbF32::from_raw(std::uint32_t width, std::uint32_t height,
                                                       std::vector<float>&& data) {
  std::vector<float> owned = std::move(data);
  auto checked = check_length(width, height, kChannels, owned, "F32 image dimensions overflow",
                              "F32 buffer size mismatch: expected {} floats, got {}");
  if (!checked) return Err(std::move(checked).error());
  return ImageRgbF32(width, height, std::move(owned));
}

}  // namespace zavren::contracts
