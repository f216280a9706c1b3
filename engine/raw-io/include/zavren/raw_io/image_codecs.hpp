// Decoding of ordinary photos (JPEG, PNG, TIFF, WebP, BMP, GIF, JPEG XL) into 8-bit RGBA, in-memory
// JPEG and PNG encoding, and the two resampling filters of the previews (Lanczos with three lobes,
// linear).
//
// The decoder is chosen by the file's content, not its name. Every decoder reads the image size
// from the header and checks it against DecodeLimits before allocating pixels (the pixel cap,
// the image data the file holds for that size, the memory the decode will take: see
// decode_budget.hpp); a corrupt or truncated file gives an ImageDecode error with the codec's text
// and never ends the process (the codec libraries' own error exits are caught); an encoder's
// failure is an ImageDecode error too, and a file that cannot be read an Io error.
//
// Thread safety: pure functions; safe on any number of threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/raw_io/decode_budget.hpp"

namespace zavren::raw_io {

struct DecodedImage {
  contracts::ImageRgba8 image;            // sRGB-encoded unless icc_profile says otherwise
  std::vector<std::uint8_t> icc_profile;  // the embedded ICC profile, empty when none
  std::uint8_t bit_depth = 8;             // bits per channel in the file
  // The same pixels at 16 bits per sample (R, G, B, A per pixel, native byte order), filled only
  // when the caller asked for the file's depth and the file holds more than 8 bits per sample
  // (16-bit PNG, 16-bit TIFF, high-depth JPEG XL); empty otherwise.
  std::vector<std::uint16_t> samples16;
  // The description of the CMYK profile a CMYK file's inks were converted through into sRGB;
  // empty for every other file.
  std::string cmyk_profile_name;
};

// Decodes an image file's bytes. `min_edge` lets the JPEG decoder reduce in its DCT when the
// caller only needs an image whose sides are both at least that long (thumbnails); the full
// size is still reported through the returned image only, so callers that need the stored size
// pass nothing. `keep_16bit` also fills DecodedImage::samples16 for high-depth files.
//
// CMYK JPEG and TIFF files are converted to sRGB through their embedded CMYK profile (the
// returned icc_profile is then empty, since the pixels are sRGB); without one the inks are
// mixed by the usual subtractive formula. A TIFF's own Orientation tag is not applied here: the
// pixels come in stored order, like every other format, for apply_exif_orientation.
Result<DecodedImage, contracts::EngineError> decode_image_bytes(
    std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {},
    std::optional<std::uint32_t> min_edge = {}, bool keep_16bit = false);

// Reads (regular files only, within the byte limit) and decodes a file.
Result<DecodedImage, contracts::EngineError> decode_image_file(const std::filesystem::path& path,
                                                               const DecodeLimits& limits = {},
                                                               bool keep_16bit = false);

// The stored size of a JPEG stream from its frame header, without decoding.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_dimensions(
    std::span<const std::uint8_t> bytes);

// Resampled copies; width and height at least 1 each. Alpha is resampled like the colours.
contracts::ImageRgba8 resize_lanczos3(const contracts::ImageRgba8& image, std::uint32_t width,
                                      std::uint32_t height);
contracts::ImageRgba8 resize_triangle(const contracts::ImageRgba8& image, std::uint32_t width,
                                      std::uint32_t height);

// Size that fits inside an edge × edge square with the aspect ratio kept: each side
// round(side × min(edge / width, edge / height)), at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t edge);

// JPEG of packed 8-bit RGB pixels (width × height × 3 bytes) at quality 1..100, encoded in one
// piece on the caller's thread. Colour is stored at half resolution (4:2:0) unless `full_colour`
// asks for every pixel's colour (4:4:4, the export's high-quality deliveries).
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_jpeg_rgb(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int quality,
    bool full_colour = false);
// JPEG of an RGBA picture's colours (alpha skipped, not composited) at quality 1..100, 4:2:0
// (4:4:4 with `full_colour`), baseline. Tall pictures are encoded in strips of whole MCU rows at
// the same time and joined with restart markers; the stream decodes to exactly the pixels of a
// one-piece encoding, and its bytes do not depend on the number of threads. The bytes are those
// encode_jpeg_rgb_strips gives for the same colours packed without alpha.
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_jpeg_rgbx(
    const contracts::ImageRgba8& image, int quality, bool full_colour = false);
// The same JPEG encoded in strips at the same time (see encode_jpeg_rgbx): it decodes to exactly
// the pixels of encode_jpeg_rgb's, and its bytes do not depend on the number of threads.
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_jpeg_rgb_strips(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int quality,
    bool full_colour = false);
// 8-bit RGB PNG of an RGBA picture's colours (alpha dropped, not composited) at zlib level 1..9,
// each row with its adaptive filter. Tall pictures are filtered and compressed in strips at the
// same time and joined into one stream; the bytes do not depend on the number of threads.
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_png_rgbx(
    const contracts::ImageRgba8& image, int level);
// The studio's one PNG writer, for the previews, the analysis overlays and the exporter alike.
// `rgb` holds packed RGB rows of width × height × 3 samples; 16-bit samples are stored most
// significant byte first (as PNG keeps them). A non-empty `icc_profile` is embedded as an iCCP
// chunk.
struct PngOptions {
  int bit_depth = 8;  // 8 or 16
  int compression_level = 3;
  std::span<const std::uint8_t> icc_profile = {};
};
// The PNG in memory.
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_png_rgb(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
    const PngOptions& options = {});
// The PNG of packed RGBA pixels (width × height × 4 samples, alpha kept), in memory.
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_png_rgba(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
    const PngOptions& options = {});
// The PNG written to an open file (the caller owns it, and its temporary name).
Result<void, contracts::EngineError> write_png_rgb(std::FILE* file,
                                                   std::span<const std::uint8_t> rgb,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const PngOptions& options);

}  // namespace zavren::raw_io
