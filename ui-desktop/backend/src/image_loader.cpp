#include "zavren/backend/image_loader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "zavren/color_mgmt/acescg_display_encoder.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/photo_metadata.hpp"

namespace zavren::backend {

namespace fs = std::filesystem;
using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

// The path in a message.
std::string path_text(const fs::path& path) {
  return raw_io::path_display_text(path);
}

EngineError decode_error(const fs::path& path, std::string_view reason) {
  return EngineError::ImageDecode("Failed decoding " + path_text(path) + ": " +
                                  std::string(reason));
}

// Formats the codecs could read but the studio does not open as photos.
std::optional<std::string_view> refused_format(std::span<const std::uint8_t> head) {
  auto starts = [&](std::string_view magic) {
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
  };
  if (starts("GIF87a") || starts("GIF89a")) return "GIF images are not supported";
  if (starts("\xFF\x0A") || starts(std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12))) {
    return "JPEG XL images are not supported";
  }
  return std::nullopt;
}

bool names_srgb(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("srgb") != std::string::npos;
}

std::string display_profile_name(color_mgmt::ColorManager& colours) {
  return color_mgmt::color_management_status(colours).monitor_icc_name;
}

}  // namespace

std::string upper_extension_of(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() <= 1 || !raw_io::is_valid_utf8(ext)) return "IMG";
  std::string out = ext.substr(1);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Result<LoadedImage, EngineError> load_image_file(const fs::path& named, bool downscale,
                                                 std::uint32_t max_edge,
                                                 color_mgmt::ColorManager& colours,
                                                 const raw_io::DecodeLimits& limits,
                                                 const raw_io::RawDecodeSteps& raw_steps) {
  // A path text the studio listed (a name that is not UTF-8 in its reversible form) names the
  // file it was made from; a path of the file system's own bytes stays as it is.
  const fs::path path = raw_io::path_from_text(named.native());
  // 1. The file itself.
  // A NUL would end the name the system sees early: another file than the one named would open.
  if (path.native().find('\0') != std::string::npos) {
    return Err(EngineError::Io("Cannot open " + path_text(path) + ": " + std::strerror(EINVAL)));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Err(EngineError::Io("Cannot open " + path_text(path) + ": " + std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) return Err(EngineError::Io(path_text(path) + " is not a regular file"));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size > limits.max_file_bytes) {
    return Err(decode_error(path, "file too large (" + std::to_string(file_size) +
                                      " bytes, limit " + std::to_string(limits.max_file_bytes) +
                                      ")"));
  }

  // 2-3. Camera raw files belong to the raw decoder.
  const std::string format = upper_extension_of(path);
  if (raw_io::is_raw_extension(format)) {
    color_mgmt::ColorManagerDisplayEncoder encoder(colours);
    std::optional<std::uint32_t> edge;
    if (downscale) edge = max_edge;
    return raw_io::decode_raw_to_acescg(path, edge, &encoder, file_size, format, limits, raw_steps);
  }

  // 4. Capture metadata.
  raw_io::PhotoMetadata exif = raw_io::read_photo_metadata(path);

  // 5-7. Decode by content. The limits are checked from the header before pixels are allocated.
  auto bytes = raw_io::read_regular_file(path, limits.max_file_bytes);
  if (!bytes) {
    return Err(EngineError::Io("Cannot open " + path_text(path) + ": " + bytes.error().text()));
  }
  if (auto refused = refused_format(*bytes)) return Err(decode_error(path, *refused));
  auto decoded = raw_io::decode_image_bytes(*bytes, limits);
  bytes->clear();
  bytes->shrink_to_fit();
  if (!decoded) return Err(decode_error(path, decoded.error().text()));
  // The depth the file holds (a 16-bit PNG or TIFF says 16, an 8-bit one 8).
  exif.bit_depth = decoded->bit_depth;

  // 8. Upright.
  ImageRgba8 picture = raw_io::apply_exif_orientation(std::move(decoded->image), exif.orientation);
  const std::uint32_t width = picture.width();
  const std::uint32_t height = picture.height();

  // 9. Reduced for previews, never enlarged.
  if (downscale && (width > max_edge || height > max_edge)) {
    const auto [w, h] = raw_io::fit_inside(width, height, max_edge);
    picture = raw_io::resize_lanczos3(picture, w, h);
  }

  // 11. The input profile's name.
  const std::vector<std::uint8_t>& icc = decoded->icc_profile;
  std::optional<std::string> described;
  if (!icc.empty()) described = color_mgmt::describe_icc_profile(icc);
  std::string input_profile = described ? *described : std::string(raw_io::kSrgbProfileName);
  exif.input_icc_profile = input_profile;

  // 12. Pixels in sRGB for the display.
  std::string display_profile;
  if (icc.empty() || names_srgb(input_profile)) {
    display_profile = display_profile_name(colours);
  } else {
    auto linear = color_mgmt::convert_icc_to_acescg(picture, std::span<const std::uint8_t>(icc));
    std::optional<color_mgmt::DisplayImage> shown;
    if (linear) {
      auto converted = color_mgmt::convert_acescg_to_display(colours, linear->image,
                                                             color_mgmt::DisplayColorTarget::Srgb);
      if (converted) {
        input_profile = linear->profile_name;
        exif.input_icc_profile = input_profile;
        shown = std::move(*converted);
      }
    }
    if (shown) {
      picture = std::move(shown->image);
      display_profile = std::move(shown->profile_name);
    } else {
      display_profile = display_profile_name(colours);
    }
  }

  // 13. The record.
  LoadedImage out;
  out.meta.id = raw_io::new_uuid_v4();
  out.meta.filename = raw_io::filename_of(path);
  out.meta.source_path = raw_io::path_to_text(path);
  out.meta.width = width;
  out.meta.height = height;
  out.meta.format = format;
  out.meta.color_space = "ACEScg Linear f32 (" + input_profile + ")";
  out.meta.display_icc_profile = std::move(display_profile);
  out.meta.file_size_bytes = file_size;
  out.meta.exif = std::move(exif);
  out.image = std::move(picture);
  return out;
}

}  // namespace zavren::backend
