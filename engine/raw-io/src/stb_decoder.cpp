#include "stb_decoder.hpp"

#include <cstring>

#include "decode_checks.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_THREAD_LOCALS
#include <stb/stb_image.h>

namespace zavren::raw_io {

using contracts::EngineError;

Result<DecodedImage, EngineError> decode_with_stb(std::span<const std::uint8_t> bytes,
                                                  const DecodeLimits& limits) {
  if (bytes.size() > 0x7fffffff) return Err(EngineError::ImageDecode("file too large"));
  int w = 0, h = 0, comp = 0;
  const int len = static_cast<int>(bytes.size());
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp)) {
    return Err(EngineError::ImageDecode("corrupt BMP/GIF header"));
  }
  if (w <= 0 || h <= 0 ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > limits.max_pixels) {
    return Err(EngineError::ImageDecode("image too large (" + std::to_string(w) + "x" +
                                        std::to_string(h) + ")"));
  }
  const auto pw = static_cast<std::uint64_t>(w), ph = static_cast<std::uint64_t>(h);
  // Run-length BMPs skip pixels for free and a GIF's codes grow with the runs they repeat.
  const char* format = bytes[0] == 'B' ? "BMP" : "GIF";
  if (auto ok = detail::check_unbounded_backing(format, pw, ph, bytes.size()); !ok) {
    return Err(ok.error());
  }
  // stb's picture and ours; a GIF's decoder also keeps the frame before and its background.
  if (auto ok = detail::reserve_decode(format, pw, ph, pw * ph * (bytes[0] == 'B' ? 8 : 16),
                                       bytes.size(), limits);
      !ok) {
    return Err(ok.error());
  }
  stbi_uc* px = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 4);
  if (!px)
    return Err(
        EngineError::ImageDecode(std::string("corrupt BMP/GIF image: ") + stbi_failure_reason()));
  std::vector<std::uint8_t> rgba(px, px + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(px);
  auto img = contracts::ImageRgba8::from_raw(static_cast<std::uint32_t>(w),
                                             static_cast<std::uint32_t>(h), std::move(rgba));
  if (!img) return Err(EngineError::ImageDecode(img.error().to_string()));
  return DecodedImage{std::move(img).value(), {}, 8, {}, {}};
}

}  // namespace zavren::raw_io
