/*
 * Turns a rendered RGBA image into a JPEG, PNG or TIFF file. export_image runs the steps in a
 * fixed order: output folder, enlargement, long-edge limit, watermark, then the writer for the
 * chosen format. Each writer converts the colours to the output profile, writes through a
 * detail::OutputFile and commits it as the last step; a failure before that returns an error
 * without committing. EXIF is carried by the JPEG writer alone. The state shared between calls is
 * the replaceable enlargement function and the process-wide libtiff handlers, whose messages are
 * kept per thread.
 */
#include "zavren/exporter/export.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "output_file.hpp"
#include "zavren/exporter/jpeg_metadata.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"

// The codec headers come last.
#include <tiffio.h>

namespace zavren::exporter {

using contracts::EngineError;
using contracts::ImageRgba8;
namespace fs = std::filesystem;

namespace {

// Null means no enlargement function is installed and export_image uses lanczos_upscale. Atomic,
// because it may be set while an export on another thread reads it.
std::atomic<SuperResUpscaleFn> g_super_res{nullptr};

EngineError export_error(const char* prefix, const std::string& why) {
  return EngineError::Export(std::string(prefix).append(why));
}

// True when the buffer has at least width × height × 4 bytes; 100 × 50 needs 20,000. The sum is
// done in 64 bits and checked by dividing back, so a product that wraps round cannot pass as a
// small one. Extra bytes are accepted, unlike in whole_image.
bool buffer_holds(const ImageRgba8& image) {
  const std::uint64_t row = std::uint64_t{image.width()} * 4;
  if (image.width() != 0 && row / 4 != image.width()) return false;
  const std::uint64_t total = row * image.height();
  if (image.height() != 0 && total / image.height() != row) return false;
  return image.data().size() >= total;
}

// Stricter than buffer_holds: the size must match exactly, since the sRGB path of write_jpeg
// encodes straight from these rows.
bool whole_image(const ImageRgba8& image) {
  return image.data().size() == std::size_t{image.width()} * image.height() * 4;
}

// Takes the image by value so that a factor of 0 or 1, or an image without pixels, goes back as it
// came. The buffer is checked before the resize reads it, and upscaled_size decides the final
// size, which may be less than the factor asks for.
Result<ImageRgba8, EngineError> lanczos_upscale(ImageRgba8 image, std::uint8_t factor) {
  if (factor <= 1) return image;
  if (!buffer_holds(image))
    return Err(EngineError::Export("Invalid RGBA buffer for super-res upscale"));
  const auto [nw, nh] = upscaled_size(image.width(), image.height(), factor);
  if (image.width() == 0 || image.height() == 0) return image;
  return raw_io::resize_lanczos3(image, nw, nh);
}

// ---- JPEG ---------------------------------------------------------------------------------------

Result<bool, EngineError> write_jpeg(const ImageRgba8& image, const ExportSettings& settings,
                                     color_mgmt::ColorManager& colours,
                                     const std::optional<std::string>& source,
                                     const raw_io::PhotoMetadata* metadata,
                                     std::string& profile_name) {
  // Settings outside 50 to 100 are pulled to the nearer end, so a quality of 10 is encoded as 50.
  const int quality = std::clamp<int>(settings.jpeg_quality, 50, 100);
  // Full-resolution colour for high-quality deliveries; strips encoded at the same time.
  const bool full_colour = quality >= 90;
  color_mgmt::ExportPixels<std::uint8_t> pixels;
  // Placeholder only: both branches below replace it, and it lets the encoder's error be checked
  // once for the two of them.
  Result<std::vector<std::uint8_t>, EngineError> encoded = std::vector<std::uint8_t>();
  if (settings.icc_profile == color_mgmt::DisplayColorTarget::Srgb) {
    // The render is sRGB already, and the built-in sRGB profile takes its bytes as they are: the
    // encoder reads the picture's own rows (alpha skipped) instead of a packed copy of them. The
    // conversion of one pixel gives the profile and its name.
    if (!whole_image(image)) {
      return Err(EngineError::ColorManagement(
          "RGB8 export transform failed: pixel buffer does not match the size"));
    }
    // One opaque black pixel. Its converted colour is not used; only the profile bytes and the
    // name from this call matter.
    const ImageRgba8 probe = ZAVREN_TRY(ImageRgba8::from_raw(1, 1, {0, 0, 0, 255}));
    pixels = ZAVREN_TRY(color_mgmt::export_transform_rgb8(colours, probe, settings.icc_profile));
    encoded = raw_io::encode_jpeg_rgbx(image, quality, full_colour);
  } else {
    // Other targets need every pixel converted, so the encoder gets the packed RGB copy instead of
    // the image's own rows.
    pixels = ZAVREN_TRY(color_mgmt::export_transform_rgb8(colours, image, settings.icc_profile));
    encoded = raw_io::encode_jpeg_rgb_strips(pixels.rgb, image.width(), image.height(), quality,
                                             full_colour);
  }
  profile_name = pixels.profile_name;
  if (!encoded) return Err(export_error("JPEG encode failed: ", encoded.error().text()));
  std::optional<std::vector<std::uint8_t>> exif;
  // The source file's own EXIF block comes first; one built from the metadata is used only when
  // the file gives none. With neither, the JPEG is written without EXIF.
  if (settings.preserve_exif) {
    if (source) exif = read_source_exif(*source);
    if (!exif && metadata) exif = exif_from_metadata(*metadata);
  }
  // splice_jpeg_metadata returns a stream without SOI unchanged, hence without a profile. This is
  // noted here so that the return value can tell whether the profile really went in.
  const bool starts_with_soi =
      encoded->size() >= 2 && (*encoded)[0] == 0xFF && (*encoded)[1] == 0xD8;
  const std::vector<std::uint8_t> bytes = splice_jpeg_metadata(*encoded, exif, pixels.icc_bytes);
  auto file = detail::OutputFile::create(settings.output_path);
  if (!file) return Err(export_error("JPEG write failed: ", file.error().text()));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file->stream()) != bytes.size()) {
    return Err(export_error("JPEG write failed: ", std::strerror(errno)));
  }
  auto committed = file->commit();
  if (!committed) return Err(export_error("JPEG write failed: ", committed.error().text()));
  // Both conditions of the splice must hold: a stream that begins with SOI and a profile that fits
  // in 1 to 255 chunks. An empty or oversized profile still gives a valid export, reported as not
  // embedded.
  return starts_with_soi && icc_fits_jpeg(pixels.icc_bytes.size());
}

// ---- PNG ----------------------------------------------------------------------------------------

Result<void, EngineError> write_png(const ImageRgba8& image, const ExportSettings& settings,
                                    color_mgmt::ColorManager& colours, std::string& profile_name) {
  // The two PNG depths share this function; the flag picks the colour transform, the error
  // prefixes and the bit depth, which have to agree.
  const bool sixteen = settings.format == ExportFormat::Png16;
  const char* create_error = sixteen ? "PNG16 create failed: " : "PNG create failed: ";
  const char* encode_error = sixteen ? "PNG 16-bit encode failed: " : "PNG 8-bit encode failed: ";
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> icc;
  if (sixteen) {
    auto pixels =
        ZAVREN_TRY(color_mgmt::export_transform_rgb16(colours, image, settings.icc_profile));
    profile_name = std::move(pixels.profile_name);
    icc = std::move(pixels.icc_bytes);
    // Two bytes per 16-bit sample, as PNG stores them: 0x1234 becomes 0x12, 0x34 whatever the byte
    // order of the machine.
    packed.resize(pixels.rgb.size() * 2);
    for (std::size_t i = 0; i < pixels.rgb.size(); ++i) {  // most significant byte first
      packed[i * 2] = static_cast<std::uint8_t>(pixels.rgb[i] >> 8);
      packed[i * 2 + 1] = static_cast<std::uint8_t>(pixels.rgb[i] & 0xFF);
    }
  } else {
    auto pixels =
        ZAVREN_TRY(color_mgmt::export_transform_rgb8(colours, image, settings.icc_profile));
    profile_name = std::move(pixels.profile_name);
    icc = std::move(pixels.icc_bytes);
    // The 8-bit samples are already in the layout the encoder takes, so the buffer is moved rather
    // than copied.
    packed = std::move(pixels.rgb);
  }
  auto file = detail::OutputFile::create(settings.output_path);
  if (!file) return Err(export_error(create_error, file.error().text()));
  raw_io::PngOptions options;
  options.bit_depth = sixteen ? 16 : 8;
  // A low level trades file size for speed; PNG compression is lossless, so the pixels are the
  // same at any level.
  options.compression_level = 1;
  options.icc_profile = icc;
  auto encoded =
      raw_io::write_png_rgb(file->stream(), packed, image.width(), image.height(), options);
  if (!encoded) return Err(export_error(encode_error, encoded.error().text()));
  auto committed = file->commit();
  if (!committed) return Err(export_error(encode_error, committed.error().text()));
  return {};
}

// ---- TIFF ---------------------------------------------------------------------------------------

thread_local std::string t_tiff_message;

// libtiff reports failures through this callback and not through its return values. The text is
// kept for the calling thread, so exports on different threads do not mix their messages; it is
// cut at 511 characters to fit the buffer.
void tiff_error(const char*, const char* format, va_list args) {
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  t_tiff_message = buffer;
}

// Warnings are dropped, which keeps libtiff from printing them and from overwriting the message of
// a real error.
void tiff_warning(const char*, const char*, va_list) {}

// Writes uncompressed 16-bit RGB and returns whether the ICC profile was accepted. Every early
// return after the open must call TIFFClose first, as the handle is a plain pointer that nothing
// else releases.
Result<bool, EngineError> write_tiff(const ImageRgba8& image, const ExportSettings& settings,
                                     color_mgmt::ColorManager& colours, std::string& profile_name) {
  auto pixels =
      ZAVREN_TRY(color_mgmt::export_transform_rgb16(colours, image, settings.icc_profile));
  profile_name = pixels.profile_name;
  // The TIFF library writes an image without rows or columns without complaint; such a file
  // opens nowhere, so it is refused before anything is written.
  if (image.width() == 0 || image.height() == 0) {
    return Err(export_error("TIFF16 image init failed: ", "the image has no pixels"));
  }
  auto file = detail::OutputFile::create(settings.output_path);
  if (!file) return Err(export_error("TIFF16 create failed: ", file.error().text()));
  // The handlers belong to the whole process. A function-local static installs them once, even
  // when several threads make their first TIFF export together.
  static const bool handlers_installed = [] {
    TIFFSetErrorHandler(tiff_error);
    TIFFSetWarningHandler(tiff_warning);
    return true;
  }();
  (void)handlers_installed;
  // Reset for each export, so a failure that libtiff does not describe cannot show the message of
  // an earlier one on this thread.
  t_tiff_message = "unknown error";
  // libtiff writes through its own descriptor of the same open file; TIFFClose closes only that.
  const int fd = ::dup(::fileno(file->stream()));
  // The "l" in the mode asks for little-endian output on every machine.
  TIFF* tiff = fd >= 0 ? TIFFFdOpen(fd, file->temp_path().c_str(), "wl") : nullptr;
  if (tiff == nullptr) {
    // When the open fails, libtiff has not taken over the duplicated descriptor, so it is closed
    // here.
    if (fd >= 0) ::close(fd);
    return Err(export_error("TIFF encoder init failed: ", t_tiff_message));
  }
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const float dpi = static_cast<float>(std::clamp<std::uint32_t>(settings.dpi, 72, 1200));
  // The chain runs left to right and stops at the first refused field. ROWSPERSTRIP must stay
  // behind the size, sample and compression fields, because TIFFDefaultStripSize works out the
  // strip from them.
  const bool fields_ok =
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h) &&
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) &&
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) &&
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi);
  if (!fields_ok) {
    TIFFClose(tiff);
    return Err(export_error("TIFF16 image init failed: ", t_tiff_message));
  }
  // A refused profile does not fail the export; it only makes the result say that none is
  // embedded.
  bool icc_embedded = false;
  if (!pixels.icc_bytes.empty()) {
    icc_embedded =
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(pixels.icc_bytes.size()),
                     pixels.icc_bytes.data()) != 0;
  }
  // The samples are tightly packed, three to a pixel, so with a width of 100 row 2 starts at
  // sample 600. The index is widened to size_t before multiplying to keep large images from
  // overflowing 32 bits.
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFWriteScanline(tiff, pixels.rgb.data() + std::size_t{y} * w * 3, y, 0) < 0) {
      TIFFClose(tiff);
      return Err(export_error("TIFF16 write failed: ", t_tiff_message));
    }
  }
  // TIFFClose returns nothing, so buffered data is flushed explicitly to learn of a failed write.
  // The close then follows on both outcomes, and before the commit.
  const bool flushed = TIFFFlush(tiff) != 0;
  TIFFClose(tiff);
  if (!flushed) return Err(export_error("TIFF16 write failed: ", t_tiff_message));
  auto committed = file->commit();
  if (!committed) return Err(export_error("TIFF16 write failed: ", committed.error().text()));
  return icc_embedded;
}

// Strips white space at both ends. The unsigned char parameter matters: std::isspace is undefined
// for negative values, which UTF-8 bytes would give where char is signed. For blank text the two
// searches cross, and the result is empty.
std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), space);
  auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
  return begin < end ? std::string(begin, end) : std::string();
}

}  // namespace

constexpr std::uint64_t kMaxUpscaledSide = 24000;

// Applies to exports that reach their enlargement step afterwards; passing null brings back the
// Lanczos resize.
void set_super_res_upscale(SuperResUpscaleFn fn) {
  g_super_res.store(fn);
}

std::array<std::uint32_t, 2> upscaled_size(std::uint32_t width, std::uint32_t height,
                                           std::uint8_t factor) {
  if (factor <= 1) return {width, height};
  // Only two scales exist: factors 2 and 3 double the sides, 4 and above quadruple them.
  const std::uint64_t scale = factor >= 4 ? 4 : 2;
  const std::uint64_t w = std::uint64_t{width} * scale;
  const std::uint64_t h = std::uint64_t{height} * scale;
  const std::uint64_t longer = std::max(w, h);
  if (longer <= kMaxUpscaledSide) {
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  // Capping each side on its own would stretch the photo: the longer side is capped and the
  // other follows in proportion (never below its size before the enlargement). An image already
  // at the cap is left as it is.
  if (std::max(width, height) >= kMaxUpscaledSide) return {width, height};
  // Scales a side by cap / longer, rounded to nearest by adding half the divisor. 7000 × 5000 at
  // factor 4 would be 28000 × 20000; it becomes 24000 × 17143.
  const auto fit = [&](std::uint64_t side) {
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>((side * kMaxUpscaledSide + longer / 2) / longer, 1));
  };
  return {fit(w), fit(h)};
}

Result<ExportResult, EngineError> export_image(ImageRgba8 image, const ExportSettings& asked,
                                               color_mgmt::ColorManager& colours,
                                               const std::optional<std::string>& source_text,
                                               const raw_io::PhotoMetadata* metadata) {
  const auto start = std::chrono::steady_clock::now();

  // A path holding a NUL character would be cut short at it by every file-system call, so the
  // export would land in (and replace) a file of another name: refused before anything happens.
  if (asked.output_path.find('\0') != std::string::npos) {
    return Err(export_error("Cannot create export dir: ", std::strerror(EINVAL)));
  }
  // The paths are texts as the studio lists them (a name that is not UTF-8 in its reversible
  // form): the files are written and read under the file system's own bytes, and the result
  // names the output as it was asked for.
  ExportSettings settings = asked;
  // Everything below opens files through this converted path, while asked.output_path is kept for
  // the result.
  settings.output_path = raw_io::path_from_text(asked.output_path).native();
  std::optional<std::string> source_path;
  if (source_text) source_path = raw_io::path_from_text(*source_text).native();

  // Output folder.
  const fs::path target(settings.output_path);
  // A bare file name has no parent and needs no folder. An existing folder is not an error for
  // create_directories.
  if (target.has_parent_path() && !target.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Err(export_error("Cannot create export dir: ", ec.message()));
  }

  // Enlargement.
  if (settings.upscale_factor > 1) {
    // Loaded once, so the null test and the call see the same function even if another thread
    // replaces it in between.
    const SuperResUpscaleFn kernel = g_super_res.load();
    image = kernel != nullptr
                ? ZAVREN_TRY(kernel(std::move(image), settings.upscale_factor))
                : ZAVREN_TRY(lanczos_upscale(std::move(image), settings.upscale_factor));
  }

  // Long-edge limit.
  if (settings.max_long_edge_px) {
    // A limit outside 64 to 24000 is moved to the nearer end; asking for 50 gives 64.
    const std::uint32_t limit = std::clamp<std::uint32_t>(*settings.max_long_edge_px, 64, 24000);
    if (image.width() > limit || image.height() > limit) {
      if (!buffer_holds(image)) return Err(EngineError::Export("Invalid RGBA buffer for resize"));
      // The smaller ratio brings both sides within the limit and keeps the proportions: 6000 ×
      // 4000 with a limit of 3000 gives 0.5 and 3000 × 2000. Images already within it are never
      // enlarged here.
      const double s = std::min(static_cast<double>(limit) / image.width(),
                                static_cast<double>(limit) / image.height());
      const auto nw =
          static_cast<std::uint32_t>(std::max<long long>(std::llround(image.width() * s), 1));
      const auto nh =
          static_cast<std::uint32_t>(std::max<long long>(std::llround(image.height() * s), 1));
      image = raw_io::resize_lanczos3(image, nw, nh);
    }
  }

  // At most one watermark: a logo wins over text.
  const std::string logo =
      settings.watermark_logo_path
          ? raw_io::path_from_text(trimmed(*settings.watermark_logo_path)).native()
          : std::string();
  // Text of white space alone trims to nothing and draws no watermark.
  const std::string text =
      settings.watermark_text ? trimmed(*settings.watermark_text) : std::string();
  // Drawn after all resizing, so the mark is placed and scaled for the final dimensions. A logo
  // error ends the export before any output file is created.
  if (!logo.empty()) {
    ZAVREN_TRY(draw_logo_watermark(image, logo, settings.watermark_opacity,
                                   settings.watermark_position, settings.watermark_scale));
  } else if (!text.empty()) {
    draw_text_watermark(image, text, settings.watermark_opacity, settings.watermark_position,
                        settings.watermark_scale);
  }

  ExportResult result;
  result.output_path = asked.output_path;
  // Read after the resizing steps, so these are the dimensions of the written file, not of the
  // image passed in.
  result.width = image.width();
  result.height = image.height();
  result.format = settings.format;
  switch (settings.format) {
    case ExportFormat::Jpg:
      result.icc_embedded = ZAVREN_TRY(
          write_jpeg(image, settings, colours, source_path, metadata, result.icc_profile_name));
      break;
    case ExportFormat::Png8:
    case ExportFormat::Png16:
      ZAVREN_TRY(write_png(image, settings, colours, result.icc_profile_name));
      result.icc_embedded = true;
      break;
    case ExportFormat::Tiff16:
      result.icc_embedded =
          ZAVREN_TRY(write_tiff(image, settings, colours, result.icc_profile_name));
      break;
  }
  // The file is already committed here, so a failed size query is reported as 0 bytes instead of
  // failing the export.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(target, ec);
  result.file_size_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
  result.export_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace zavren::exporter
