#include "zavren/raw_io/photo_metadata.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zavren/raw_io/exif_reader.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::raw_io {
namespace {

// Source pixel (column, row) of output pixel (x, y) for an orientation code; `w`, `h` are the
// input's size.
struct OrientationMap {
  std::uint16_t code;
  std::uint32_t w, h;
  void source(std::uint32_t x, std::uint32_t y, std::uint32_t& sx, std::uint32_t& sy) const {
    switch (code) {
      case 2:
        sx = w - 1 - x;
        sy = y;
        break;
      case 3:
        sx = w - 1 - x;
        sy = h - 1 - y;
        break;
      case 4:
        sx = x;
        sy = h - 1 - y;
        break;
      case 5:
        sx = y;
        sy = x;
        break;
      case 6:
        sx = y;
        sy = h - 1 - x;
        break;
      case 7:
        sx = w - 1 - y;
        sy = h - 1 - x;
        break;
      case 8:
        sx = w - 1 - y;
        sy = x;
        break;
      default:
        sx = x;
        sy = y;
        break;
    }
  }
};

template <class Image, class Sample, unsigned C>
Image orient(Image image, std::uint16_t code) {
  if (code < 2 || code > 8 || image.empty()) return image;
  const std::uint32_t w = image.width(), h = image.height();
  const bool swap = code >= 5;
  const std::uint32_t ow = swap ? h : w, oh = swap ? w : h;
  std::vector<Sample> out(image.data().size());
  const Sample* src = image.data().data();
  const OrientationMap map{code, w, h};
  support::parallel_rows(oh, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      Sample* row = out.data() + std::size_t{y} * ow * C;
      for (std::uint32_t x = 0; x < ow; ++x) {
        std::uint32_t sx, sy;
        map.source(x, y, sx, sy);
        const Sample* p = src + (std::size_t{sy} * w + sx) * C;
        for (unsigned c = 0; c < C; ++c) row[std::size_t{x} * C + c] = p[c];
      }
    }
  });
  auto built = Image::from_raw(ow, oh, std::move(out));
  // The buffer has exactly the input's sample count, so this cannot fail.
  return built ? std::move(built).value() : Image{};
}

std::optional<std::string> first_clean(const std::optional<std::string>& a) {
  if (!a) return std::nullopt;
  return clean_metadata_text(*a);
}

}  // namespace

PhotoMetadata raw_default_metadata() {
  PhotoMetadata m;
  m.is_raw = true;
  m.bit_depth = 16;
  m.input_icc_profile = std::string(kRawInputProfileLabel);
  return m;
}

std::optional<std::string> format_exposure_time(std::uint32_t numerator,
                                                std::uint32_t denominator) {
  if (numerator == 0 || denominator == 0) return std::nullopt;
  const double t = static_cast<double>(numerator) / static_cast<double>(denominator);
  char buf[64];
  if (t >= 0.5) {
    const double r = std::round(t);
    if (std::fabs(t - r) < 0.05) {
      std::snprintf(buf, sizeof buf, "%.0fs", r);
    } else {
      std::snprintf(buf, sizeof buf, "%.1fs", t);
    }
    return std::string(buf);
  }
  double n = std::round(static_cast<double>(denominator) / static_cast<double>(numerator));
  if (n < 1) n = 1;
  std::snprintf(buf, sizeof buf, "1/%.0fs", n);
  return std::string(buf);
}

std::optional<float> round_rational_one_decimal(std::uint32_t numerator,
                                                std::uint32_t denominator) {
  if (denominator == 0) return std::nullopt;
  const float v = static_cast<float>(numerator) / static_cast<float>(denominator);
  return std::round(v * 10.0f) / 10.0f;
}

PhotoMetadata metadata_from_raw(const RawDecoderMetadata& raw) {
  PhotoMetadata m;
  m.camera_make = clean_metadata_text(raw.make);
  m.camera_model = clean_metadata_text(raw.model);
  if (raw.identified_lens) {
    // The identified name is only trimmed of white space; quotes are part of a lens name.
    std::string_view s = *raw.identified_lens;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (!s.empty()) m.lens_model = std::string(s);
  }
  if (!m.lens_model) m.lens_model = first_clean(raw.exif_lens_model);
  if (raw.exposure_time)
    m.shutter_speed = format_exposure_time(raw.exposure_time->num, raw.exposure_time->den);
  m.captured_at = first_clean(raw.date_time_original);
  if (!m.captured_at) m.captured_at = first_clean(raw.date_time_digitized);
  m.artist = first_clean(raw.artist);
  m.copyright = first_clean(raw.copyright);
  if (raw.iso_speed) {
    m.iso = raw.iso_speed;
  } else if (raw.recommended_exposure_index) {
    m.iso = raw.recommended_exposure_index;
  } else {
    m.iso = raw.photographic_sensitivity;
  }
  if (raw.f_number) m.aperture_f = round_rational_one_decimal(raw.f_number->num, raw.f_number->den);
  if (raw.focal_length) {
    m.focal_length_mm = round_rational_one_decimal(raw.focal_length->num, raw.focal_length->den);
  }
  m.orientation = raw.orientation.value_or(1);
  m.camera_xyz = raw.camera_xyz;
  m.is_raw = true;
  m.bit_depth = 16;
  m.input_icc_profile = std::string(kRawInputProfileLabel);
  return m;
}

PhotoMetadata read_photo_metadata(const std::filesystem::path& path) {
  std::optional<ExifData> exif = read_exif_file(path);
  if (!exif) return PhotoMetadata{};
  return metadata_from_exif(*exif);
}

contracts::ImageRgba8 apply_exif_orientation(contracts::ImageRgba8 image,
                                             std::uint16_t orientation) {
  return orient<contracts::ImageRgba8, std::uint8_t, 4>(std::move(image), orientation);
}

contracts::ImageRgbF32 apply_exif_orientation(contracts::ImageRgbF32 image,
                                              std::uint16_t orientation) {
  return orient<contracts::ImageRgbF32, float, 3>(std::move(image), orientation);
}

}  // namespace zavren::raw_io
