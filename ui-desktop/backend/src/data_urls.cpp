/*
 * Turns an RGBA image into one text, a fixed prefix followed by the base64 of its JPEG or PNG
 * bytes. Both entry points encode the image first and then share one helper, which handles short
 * input in a single append and spreads longer input over threads. An encoder's error comes back as
 * reply text.
 */
#include "zavren/backend/data_urls.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "zavren/backend/reply_text.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backend {

namespace {

// Bytes per base64 piece encoded on one thread: a multiple of three, so every piece but the last
// ends on whole four-character groups and the pieces join without padding between them.
constexpr std::size_t kBase64PieceBytes = 3 * 64 * 1024;

std::string data_url(std::string_view prefix, const std::vector<std::uint8_t>& bytes) {
  std::string out;
  if (bytes.size() <= kBase64PieceBytes) {
    out.reserve(prefix.size() + (bytes.size() + 2) / 3 * 4);
    out.append(prefix);
    support::append_base64(out, bytes);
    return out;
  }
  // The length is fixed before the threads start: they write through out.data(), and growing the
  // string later could move its buffer.
  out.resize(prefix.size() + (bytes.size() + 2) / 3 * 4);
  std::memcpy(out.data(), prefix.data(), prefix.size());
  // Rounds up: 400000 bytes make three pieces, two of 196608 and a last one of 6784.
  const std::size_t pieces = (bytes.size() + kBase64PieceBytes - 1) / kBase64PieceBytes;
  support::parallel_rows(
      static_cast<std::uint32_t>(pieces),
      [&](std::uint32_t p0, std::uint32_t p1) {
        std::string text;
        for (std::uint32_t p = p0; p < p1; ++p) {
          const std::size_t from = std::size_t{p} * kBase64PieceBytes;
          const std::size_t n = std::min(kBase64PieceBytes, bytes.size() - from);
          text.clear();
          support::append_base64(text, std::span(bytes).subspan(from, n));
          // Pieces fill separate ranges, so no lock is needed: piece 1 starts at byte 196608 and
          // its text at 262144 past the prefix.
          std::memcpy(out.data() + prefix.size() + from / 3 * 4, text.data(), text.size());
        }
      },
      1);
  return out;
}

}  // namespace

Result<std::string, std::string> encode_jpeg_data_url(const contracts::ImageRgba8& image,
                                                      int quality) {
  // Clamped before the cast, because 300 would otherwise wrap to 44.
  const auto q = static_cast<std::uint8_t>(std::clamp(quality, 1, 100));
  auto jpeg = raw_io::encode_jpeg_bytes(image, q);
  if (!jpeg) return Err(reply_text(jpeg.error()));
  return data_url(kJpegDataUrlPrefix, *jpeg);
}

Result<std::string, std::string> encode_png_data_url(const contracts::ImageRgba8& image) {
  auto png = raw_io::encode_rgb_image_bytes(image);
  if (!png) return Err(reply_text(png.error()));
  return data_url(kPngDataUrlPrefix, *png);
}

}  // namespace zavren::backend
