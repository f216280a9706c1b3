// The pictures the interface shows travel as data URLs inside JSON replies:
// "data:image/jpeg;base64," or "data:image/png;base64," followed by standard padded base64 of the
// encoded file. Both encoders take the colour bytes only (alpha is dropped, not composited) and
// never resize; the caller picks the size and, for JPEG, the quality.
//
//   Result<std::string, std::string> url = encode_jpeg_data_url(frame, 96);
//
// Errors are the display text of the codec's engine error ("Image decode error: ...").
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

inline constexpr std::string_view kJpegDataUrlPrefix = "data:image/jpeg;base64,";
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// JPEG qualities of the callers.
inline constexpr int kBeforeJpegQuality = 95;
inline constexpr int kAfterJpegQuality = 96;
inline constexpr int kRecipeThumbnailQuality = 78;
inline constexpr int kVariationPreviewQuality = 76;
inline constexpr int kFilterThumbnailQuality = 74;

// `quality` 1..100 (values outside are brought to the nearer end).
Result<std::string, std::string> encode_jpeg_data_url(const contracts::ImageRgba8& image,
                                                      int quality);
// Lossless; the unedited "before" picture only.
Result<std::string, std::string> encode_png_data_url(const contracts::ImageRgba8& image);

}  // namespace zavren::backend
