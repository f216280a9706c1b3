// Fuzz target of the ordinary-image decoders (JPEG, PNG, TIFF, WebP, BMP, GIF, JPEG XL), chosen by
// content as for an imported file: the whole decode at the file's depth, a reduced decode for a
// thumbnail, and the JPEG frame-size probe. A decode that keeps the file's depth hands back as
// many 16-bit samples as its 8-bit image holds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zavren/raw_io/image_codecs.hpp"

namespace {

void check(const zavren::raw_io::DecodedImage& d) {
  const std::size_t samples = std::size_t{d.image.width()} * d.image.height() * 4;
  if (!d.samples16.empty() && d.samples16.size() != samples) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zavren::raw_io;
  const std::span<const std::uint8_t> bytes(data, size);
  // Small enough that a header claiming a huge image is refused before the codec allocates.
  DecodeLimits limits;
  limits.max_pixels = 4'000'000;
  limits.max_file_bytes = 1'000'000;
  if (auto full = decode_image_bytes(bytes, limits, {}, true)) check(*full);
  if (auto thumb = decode_image_bytes(bytes, limits, 8)) check(*thumb);
  (void)jpeg_dimensions(bytes);
  return 0;
}
