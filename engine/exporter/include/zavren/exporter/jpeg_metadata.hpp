// JPEG metadata segments of an export: the EXIF block of the source photo (with its orientation
// reset to upright, since exported pixels are already turned), or one written from the photo's
// capture metadata when the source has none, and the output ICC profile, spliced
// into a freshly encoded JPEG stream as APP1 and APP2 segments directly behind SOI.
//
// Byte work only: nothing here reports an error. Unreadable, truncated, non-JPEG or malformed
// sources simply carry no EXIF.
//
// Thread safety: pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavren::raw_io {
struct PhotoMetadata;
}

namespace zavren::exporter {

// The payload of the first APP1 "Exif\0\0" segment before SOS of a JPEG file, orientation reset;
// none for anything else.
std::optional<std::vector<std::uint8_t>> read_source_exif(const std::string& path);
// The same, from the file's bytes.
std::optional<std::vector<std::uint8_t>> find_exif_payload(std::span<const std::uint8_t> file);

// An APP1 payload ("Exif\0\0" and a little-endian TIFF block) with the capture metadata of a
// source that carries no EXIF block of its own (a camera raw file): make, model, artist,
// copyright, date and an upright orientation in IFD0; exposure time, f-number, ISO, the capture
// date and focal length and the lens in the EXIF directory. None when the record holds nothing of
// the capture.
std::optional<std::vector<std::uint8_t>> exif_from_metadata(const raw_io::PhotoMetadata& metadata);

// Sets the first SHORT Orientation entry (tag 274) of IFD0 in a TIFF block to 1. Changes at most
// two bytes; a block it cannot read stays as it is.
void reset_exif_orientation(std::span<std::uint8_t> tiff);

// SOI, the EXIF segment (when given and short enough), the profile in APP2 "ICC_PROFILE" chunks
// of at most 65,519 bytes (none when more than 255 chunks would be needed), then the rest of the
// encoder's stream. A stream that does not start with SOI comes back unchanged.
std::vector<std::uint8_t> splice_jpeg_metadata(std::span<const std::uint8_t> jpeg,
                                               const std::optional<std::vector<std::uint8_t>>& exif,
                                               std::span<const std::uint8_t> icc);

// Whether splice_jpeg_metadata embeds a profile of this size (1 to 255 chunks).
bool icc_fits_jpeg(std::size_t icc_size);

}  // namespace zavren::exporter
