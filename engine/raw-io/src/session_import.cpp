#include "zavren/raw_io/session_import.hpp"

#include "raw_decoder.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/preview_encoding.hpp"

namespace zavren::raw_io {
namespace {

// The thumbnail helpers fail with the entry's error text as the listing shows it: a codec's or
// the raw decoder's own text, or the display text of an engine error from the sensor develop or
// the JPEG encoder.
struct Thumb {
  std::uint32_t width = 0, height = 0;  // full size after orientation
  std::string data_url;
  PhotoMetadata exif;
};

// An image whose full (upright) size is known, possibly decoded at a reduced size, fitted into
// edge × edge with the linear filter and encoded.
Result<Thumb, std::string> finish_thumbnail(ImageRgba8 image, std::uint32_t full_w,
                                            std::uint32_t full_h, std::uint16_t orientation,
                                            std::uint32_t edge, PhotoMetadata exif) {
  image = apply_exif_orientation(std::move(image), orientation);
  if (orientation >= 5 && orientation <= 8) std::swap(full_w, full_h);
  Thumb t;
  t.width = full_w;
  t.height = full_h;
  const auto [tw, th] = fit_inside(full_w, full_h, edge);
  if (image.width() != tw || image.height() != th) image = resize_triangle(image, tw, th);
  auto jpeg = encode_jpeg_bytes(image, kThumbnailJpegQuality);
  if (!jpeg) return Err(jpeg.error().to_string());
  t.data_url = jpeg_data_url(*jpeg);
  t.exif = std::move(exif);
  return t;
}

// The shortest side a reduced JPEG decode must keep so that the fitted thumbnail is never
// enlarged from it: the shorter side of the thumbnail itself.
std::uint32_t reduced_decode_edge(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
  const auto [tw, th] = fit_inside(width, height, edge);
  return std::min(tw, th);
}

Result<Thumb, std::string> ordinary_thumbnail(const std::filesystem::path& path, std::uint32_t edge,
                                              const DecodeLimits& limits) {
  PhotoMetadata exif = read_photo_metadata(path);
  auto bytes = read_regular_file(path, limits.max_file_bytes);
  if (!bytes) return Err(bytes.error().text());
  // JPEG: the stored size comes from the header and the pixels from a reduced decode.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> full = jpeg_dimensions(*bytes);
  auto decoded = decode_image_bytes(
      *bytes, limits,
      full ? std::optional<std::uint32_t>(reduced_decode_edge(full->first, full->second, edge))
           : std::nullopt);
  if (!decoded) return Err(decoded.error().text());
  if (!full) full = std::make_pair(decoded->image.width(), decoded->image.height());
  return finish_thumbnail(std::move(decoded->image), full->first, full->second, exif.orientation,
                          edge, std::move(exif));
}

Result<Thumb, std::string> raw_thumbnail(const std::filesystem::path& path, std::uint32_t edge,
                                         std::uint64_t file_size, const std::string& format,
                                         const DecodeLimits& limits) {
  {
    RawDecoder decoder;
    if (auto r = decoder.open(path, limits); !r) return Err(r.error().text());
    if (auto r = decoder.select_decoder(); !r) return Err(r.error().text());
    PhotoMetadata exif;
    exif.is_raw = true;
    exif.bit_depth = 16;
    if (auto m = decoder.metadata()) exif = metadata_from_raw(*m);
    // A file cut short opens from the camera's embedded preview: the entry says so as the open
    // photo's metadata will.
    if (decoder.sensor_data_cut_short()) {
      exif.input_icc_profile = std::string(kEmbeddedPreviewLabel);
    }
    if (auto embedded = decoder.embedded_image()) {
      if (auto dims = embedded_dimensions(*embedded)) {
        if (auto decoded = decode_embedded(*embedded, limits,
                                           reduced_decode_edge(dims->first, dims->second, edge))) {
          return finish_thumbnail(std::move(decoded->image), dims->first, dims->second,
                                  exif.orientation, edge, std::move(exif));
        }
      }
    }
  }
  // No embedded image: develop the sensor data.
  auto loaded = decode_raw_to_acescg(path, edge, nullptr, file_size, format, limits);
  if (!loaded) return Err(loaded.error().to_string());
  auto jpeg = encode_jpeg_bytes(loaded->image, kThumbnailJpegQuality);
  if (!jpeg) return Err(jpeg.error().to_string());
  Thumb t;
  t.width = loaded->meta.width;
  t.height = loaded->meta.height;
  t.data_url = jpeg_data_url(*jpeg);
  t.exif = std::move(loaded->meta.exif);
  return t;
}

std::optional<Thumb> quick_embedded(const std::filesystem::path& path, std::uint32_t edge) {
  const DecodeLimits limits;
  RawDecoder decoder;
  if (!decoder.open(path, limits) || !decoder.select_decoder()) return std::nullopt;
  std::uint16_t orientation = 1;
  if (auto m = decoder.metadata()) orientation = metadata_from_raw(*m).orientation;
  auto embedded = decoder.embedded_image();
  if (!embedded) return std::nullopt;
  auto dims = embedded_dimensions(*embedded);
  if (!dims) return std::nullopt;
  auto decoded =
      decode_embedded(*embedded, limits, reduced_decode_edge(dims->first, dims->second, edge));
  if (!decoded) return std::nullopt;
  auto thumb = finish_thumbnail(std::move(decoded->image), dims->first, dims->second, orientation,
                                edge, PhotoMetadata{});
  if (!thumb) return std::nullopt;
  return std::move(*thumb);
}

}  // namespace

std::optional<QuickPreview> quick_photo_preview(const std::filesystem::path& path,
                                                std::uint32_t edge) {
  try {
    std::string format = path.extension().string();
    if (!format.empty()) format.erase(0, 1);
    for (char& c : format) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::optional<Thumb> thumb;
    if (is_raw_extension(format)) {
      thumb = quick_embedded(path, edge);
    } else if (format == "JPG" || format == "JPEG" || format == "JPE") {
      if (auto t = ordinary_thumbnail(path, edge, DecodeLimits{})) thumb = std::move(*t);
    }
    if (!thumb) return std::nullopt;
    return QuickPreview{thumb->width, thumb->height, std::move(thumb->data_url)};
  } catch (...) {
    return std::nullopt;
  }
}

SessionPhotoEntry import_photo_isolated(const std::filesystem::path& path,
                                        std::uint32_t thumbnail_edge, DecodeMemory* memory) {
  // Declared first, so its memory goes back only after every picture below is gone.
  DecodeShare share(memory);
  DecodeLimits limits;
  limits.share = &share;
  SessionPhotoEntry entry;
  entry.filename = filename_of(path);
  const std::string ext = path.extension().native();
  if (ext.size() > 1 && is_valid_utf8(ext.substr(1))) {
    entry.format = ext.substr(1);
    for (char& c : entry.format) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  } else {
    entry.format = "IMG";
  }
  entry.is_raw = is_raw_extension(entry.format);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  entry.file_size_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
  entry.path = path_to_text(path);
  entry.file_path = path.native();

  Result<Thumb, std::string> outcome = Err(std::string("Corrupt file isolated safely"));
  try {
    outcome = entry.is_raw
                  ? raw_thumbnail(path, thumbnail_edge, entry.file_size_bytes, entry.format, limits)
                  : ordinary_thumbnail(path, thumbnail_edge, limits);
  } catch (...) {
    outcome = Err(std::string("Corrupt file isolated safely"));
  }
  if (outcome) {
    entry.width = outcome->width;
    entry.height = outcome->height;
    entry.thumbnail_data_url = std::move(outcome->data_url);
    entry.exif = std::move(outcome->exif);
  } else {
    entry.error = std::move(outcome).error();
    entry.exif = PhotoMetadata{};
    entry.exif.is_raw = entry.is_raw;
    entry.exif.bit_depth = 0;
  }
  return entry;
}

}  // namespace zavren::raw_io
