// The one loader of photo files: a file on disk becomes an 8-bit RGBA picture with the ImageMeta
// record of the document. Camera raw files go whole to the raw decoder; every other file is
// decoded by the image codecs (JPEG, PNG, TIFF, WebP, BMP), turned upright by its EXIF
// orientation, reduced to fit a requested edge for previews, and converted to sRGB through the
// colour manager when it embeds a profile that is not sRGB.
//
//   auto loaded = load_image_file(path, true, 2560, colours);
//   if (!loaded) return Err(reply_text(loaded.error()));
//
// The meta's width and height are those of the upright full-size photo, also when the picture
// is a reduced copy. Its exif.bitDepth is the sample depth the file really holds. Sizes are
// checked against `limits` (file bytes, then pixels) before any pixel memory is allocated.
// `raw_steps` goes to the raw decoder (a batch waits there for room before a raw develop).
//
// Errors: EngineError::Io with the system's text when the file cannot be reached; ImageDecode
// "Failed decoding <path>: <reason>" when it does not decode; the raw decoder's errors for raw
// files. A failed profile lookup or conversion is no error: the pixels stay as decoded.
//
// Thread safety: pure apart from the colour manager, which guards itself; runs on any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::color_mgmt {
class ColorManager;
}

namespace zavren::backend {

using raw_io::ImageMeta;
using raw_io::LoadedImage;

// Edges the callers ask for.
inline constexpr std::uint32_t kOpenPhotoMaxEdge = 2560;

Result<LoadedImage, contracts::EngineError> load_image_file(
    const std::filesystem::path& path, bool downscale, std::uint32_t max_edge,
    color_mgmt::ColorManager& color_manager, const raw_io::DecodeLimits& limits = {},
    const raw_io::RawDecodeSteps& raw_steps = {});

// The file's extension upper-cased ("JPG"), or "IMG" when it has none or it is not valid UTF-8.
std::string upper_extension_of(const std::filesystem::path& path);

}  // namespace zavren::backend
