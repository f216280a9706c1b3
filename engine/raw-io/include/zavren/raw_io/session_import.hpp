// One photo of a session folder as a session-list entry: thumbnail data URL, metadata, size and,
// for a file that cannot be read, an error text. import_photo_isolated never fails and never lets
// an exception out, so one corrupt photo cannot stop the import of a folder.
//
// Raw thumbnails come from the JPEG the raw file carries whenever there is one (decoded at a
// reduced size when the thumbnail is much smaller); the full sensor develop runs only for a raw
// file without any embedded image. A raw file that ends before its sensor data is marked as the
// open photo will be, by the embedded-preview label in its metadata's `inputIccProfile`.
//
// Every decode of a photo takes the memory its header says it needs from `memory` when one is
// given (the budget of a folder's thumbnails decoded side by side), before it allocates, and
// gives it back once the photo's entry is made.
//
// Thread safety: safe to run on many threads at once (no shared state beyond `memory`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zavren/raw_io/decode_budget.hpp"
#include "zavren/raw_io/photo_metadata.hpp"
#include "zavren/raw_io/photo_records.hpp"

namespace zavren::raw_io {

inline constexpr std::uint8_t kThumbnailJpegQuality = 78;

SessionPhotoEntry import_photo_isolated(const std::filesystem::path& path,
                                        std::uint32_t thumbnail_edge,
                                        DecodeMemory* memory = nullptr);

// A picture of the photo that is quick to make, while the full decode runs: the JPEG a raw file
// carries, or a JPEG decoded at a reduced size, oriented upright and fitted into edge × edge.
// Nothing when neither is at hand (a raw file without an embedded image, a PNG or TIFF) or the
// file cannot be read: the sensor data is never developed here. Never throws.
struct QuickPreview {
  std::uint32_t width = 0;  // the photo's full upright size
  std::uint32_t height = 0;
  std::string data_url;  // JPEG
};
std::optional<QuickPreview> quick_photo_preview(const std::filesystem::path& path,
                                                std::uint32_t edge);

}  // namespace zavren::raw_io
