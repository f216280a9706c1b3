// A small reader of TIFF-structured metadata: the EXIF block of JPEG, PNG, WebP, JPEG XL and
// TIFF files, and the TIFF header of TIFF-based camera raw files (CR2, NEF, DNG, ARW, ...).
//
// It reads the primary image's directory (IFD0) and the EXIF sub-directory it points to, keeps
// every field's type and values, and renders fields as text the way the studio stores them:
// texts in double quotes (several strings separated by ", "), date-times as
// "2024-05-01 14:03:22", a blank date-time as "unknown".
//
// Every offset is checked against the data's length in 64-bit arithmetic before it is read, the
// number of fields per directory is bounded, and a value larger than the block is refused, so a
// hostile file can neither read out of bounds nor make the reader allocate much.
//
// Thread safety: pure functions and plain values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zavren/raw_io/photo_metadata.hpp"

namespace zavren::raw_io {

enum class ExifDirectory : std::uint8_t { Main, Exif };

enum class ExifType : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
};

struct ExifField {
  std::uint16_t tag = 0;
  ExifDirectory dir = ExifDirectory::Main;
  std::uint16_t type = 0;  // an ExifType value, or an unknown type number
  std::uint32_t count = 0;
  bool little_endian = true;
  std::vector<std::uint8_t> bytes;  // the value bytes as stored

  // The first value as an unsigned integer when the type is BYTE, SHORT or LONG.
  std::optional<std::uint32_t> first_uint() const;
  // The first value as a rational when the type is RATIONAL.
  std::optional<Rational> first_rational() const;
  // The ASCII strings (split at NUL; the final terminator and NUL padding dropped, so an
  // all-NUL value has none).
  std::vector<std::string> strings() const;
};

struct ExifData {
  std::vector<ExifField> fields;
  const ExifField* find(std::uint16_t tag, ExifDirectory dir) const;
};

// Parses a TIFF structure ("II*\0" or "MM\0*", also the raw variants with another magic number)
// starting at data[0]. None when the header is not TIFF or the first directory cannot be read.
std::optional<ExifData> parse_tiff_metadata(std::span<const std::uint8_t> data);

// Finds the EXIF block in an image file's bytes (JPEG APP1, PNG eXIf, WebP EXIF, JPEG XL Exif box,
// or a TIFF file itself) and parses it.
std::optional<ExifData> parse_exif_container(std::span<const std::uint8_t> file_bytes);

// Reads a file's EXIF block: JPEG, PNG, WebP and JPEG XL files are scanned up to their metadata,
// TIFF-structured files are read as far as their directories reach (at most a bounded prefix).
std::optional<ExifData> read_exif_file(const std::filesystem::path& path);

// The human-readable rendering of a field (see the header comment).
std::string render_exif_field(const ExifField& field);

// The rendering trimmed and stripped of quotes at its ends; none when absent or empty.
std::optional<std::string> exif_text_field(const ExifData& exif, std::uint16_t tag,
                                           ExifDirectory dir);

// PhotoMetadata of an ordinary image file from its parsed EXIF block.
PhotoMetadata metadata_from_exif(const ExifData& exif);

}  // namespace zavren::raw_io
