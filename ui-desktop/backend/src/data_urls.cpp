#include "zavren/backend/data_urls.hpp"

#include <algorithm>

#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend {

namespace {

std::string data_url(std::string_view prefix, const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(prefix.size() + (bytes.size() + 2) / 3 * 4);
  out.append(prefix);
  support::append_base64(out, bytes);
  return out;
}

}  // namespace

Result<std::string, std::string> encode_jpeg_data_url(const contracts::ImageRgba8& image,
                                                      int quality) {
  const auto q = static_cast<std::uint8_t>(std::clamp(quality, 1, 100));
  auto jpeg = raw_io::encode_jpeg_bytes(image, q);
  if (!jpeg) return Err(jpeg.error().to_string());
  return data_url(kJpegDataUrlPrefix, *jpeg);
}

Result<std::string, std::string> encode_png_data_url(const contracts::ImageRgba8& image) {
  auto png = raw_io::encode_rgb_image_bytes(image);
  if (!png) return Err(png.error().to_string());
  return data_url(kPngDataUrlPrefix, *png);
}

}  // namespace zavren::backend
