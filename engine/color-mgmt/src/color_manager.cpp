/*
 * Converts pixels between RGB profiles and keeps the monitor profile and display target that
 * choose the destination. A conversion resolves a source and a destination profile into owning
 * handles, makes a transform from them, checks the pixel buffer against width and height, and then
 * runs bands of rows in parallel through that one transform. Two shortcuts avoid the library's
 * per-pixel work: exports from built-in sRGB to itself are copied, and ACEScg pixels bound for a
 * built-in target go through a prepared matrix and curve tables. Loading a monitor profile
 * validates the whole file first, then stores the record, and switches the target last.
 */
#include "zavren/color_mgmt/color_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "lcms_handles.hpp"
#include "matrix_shaper.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::color_mgmt {

using contracts::EngineError;
using contracts::ImageRgba8;
using contracts::ImageRgbF32;

namespace detail {

// Gives an empty handle for bytes that are empty, do not parse, or are too long for the library's
// 32-bit size. Little CMS copies the block it opens, so the profile may outlive `bytes`;
// resolve_display_profile relies on this when its copy of the monitor record goes away.
Profile open_profile(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  return Profile(
      cmsOpenProfileFromMemTHR(nullptr, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// Opening succeeds on a readable header and tag directory alone, so this also demands RGB data and
// builds a trial transform from sRGB. The trial uses the same intent and flags as make_transform,
// so it needs the same tables as a later conversion. The trial transform is thrown away and only
// the profile is returned.
Profile open_display_profile(std::span<const std::uint8_t> bytes) {
  Profile profile = open_profile(bytes);
  if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData) return nullptr;
  Profile srgb(cmsCreate_sRGBProfileTHR(nullptr));
  if (!srgb) return nullptr;
  const Transform probe(cmsCreateTransformTHR(nullptr, srgb.get(), TYPE_RGBA_8, profile.get(),
                                              TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE));
  if (!probe) return nullptr;
  return profile;
}

namespace {

// Matches the code points with the Unicode White_Space property. The zero-width space U+200B is
// not one of them, so it survives trimming.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The caller must pass a valid scalar value: surrogates and values above 0x10FFFF are not checked
// here. For example 0xE9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Reads the description as wide characters, trims Unicode white space at both ends and encodes the
// rest as UTF-8.
std::string icc_profile_name(cmsHPROFILE profile) {
  // Called without a buffer, cmsGetProfileInfo returns the size it needs in bytes, not in
  // characters; 0 means there is no description.
  const cmsUInt32Number bytes =
      cmsGetProfileInfo(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, nullptr, 0);
  std::u32string text;
  if (bytes > 0) {
    // The size is turned from bytes into elements, with one zeroed element to spare: 20 bytes with
    // a 4-byte wchar_t give 6 elements. The loop below stops at the first NUL or at the end of the
    // buffer, so it does not depend on a terminator.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, buffer.data(),
                      static_cast<cmsUInt32Number>(buffer.size() * sizeof(wchar_t)));
    for (wchar_t w : buffer) {
      if (w == L'\0') break;
      char32_t c = static_cast<char32_t>(w);
      // Lone surrogates and values beyond Unicode cannot be represented.
      if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
      text.push_back(c);
    }
  }
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_unicode_space(text[begin])) ++begin;
  while (end > begin && is_unicode_space(text[end - 1])) --end;
  // Reached with no description, and also with one made only of white space.
  if (begin == end) return "Custom ICC Profile";
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, text[i]);
  return out;
}

}  // namespace detail

namespace {

constexpr std::string_view kSrgbName = "sRGB IEC61966-2.1";
// Black point compensation maps the source's black onto the destination's, so shadows are not
// clipped between profiles of different depth. Removing the no-cache flag would give the transform
// a writable one-pixel cache, which the threads of transform_rows would then share.
constexpr cmsUInt32Number kTransformFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

EngineError cms_error(std::string prefix, std::string_view what) {
  return EngineError::ColorManagement(prefix.append(what));
}

detail::Profile build_srgb() {
  return detail::Profile(cmsCreate_sRGBProfileTHR(nullptr));
}

// The one curve serves all three channels, which keeps equal R, G and B neutral. Little CMS stores
// copies of what it is given, so the caller still owns `curve` and may free it once this returns.
// The ACEScg profile gets the same D65 white as the display profiles.
Result<detail::Profile, EngineError> build_rgb_profile(const cmsCIExyYTRIPLE& primaries,
                                                       cmsToneCurve* curve) {
  const cmsCIExyY white{0.3127, 0.329, 1.0};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  detail::Profile profile(cmsCreateRGBProfileTHR(nullptr, &white, &primaries, curves));
  // The error is left without text, as the callers discard it and report their own message.
  if (!profile) return Err(EngineError{});
  return profile;
}

Result<detail::Profile, EngineError> build_display_p3_profile() {
  // Parametric type 4 takes g, a, b, c, d: the result is (a·x + b)^g from d upwards and c·x below
  // it. With these numbers it is the sRGB curve: 0.5 gives (0.555 / 1.055)^2.4, about 0.214, and
  // 0.02 gives 0.02 / 12.92, about 0.00155.
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  detail::Curve curve(cmsBuildParametricToneCurve(nullptr, 4, params));
  if (!curve) return Err(cms_error("Display P3 curve error: ", detail::kLcmsFailure));
  const cmsCIExyYTRIPLE primaries{{0.68, 0.32, 1.0}, {0.265, 0.69, 1.0}, {0.15, 0.06, 1.0}};
  auto profile = build_rgb_profile(primaries, curve.get());
  if (!profile) return Err(cms_error("Display P3 profile error: ", detail::kLcmsFailure));
  return std::move(profile).value();
}

Result<detail::Profile, EngineError> build_adobe_rgb_profile() {
  // The gamma is 563/256, which the fixed-point numbers of an ICC file hold exactly, so an
  // embedded copy of this profile carries the same exponent.
  detail::Curve curve(cmsBuildGamma(nullptr, 2.19921875));
  if (!curve) return Err(cms_error("AdobeRGB profile error: ", detail::kLcmsFailure));
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  auto profile = build_rgb_profile(primaries, curve.get());
  if (!profile) return Err(cms_error("AdobeRGB profile error: ", detail::kLcmsFailure));
  return std::move(profile).value();
}

Result<detail::Profile, EngineError> build_acescg_profile() {
  // A gamma of 1 makes the profile linear, so the floats read and written through it are
  // proportional to light.
  detail::Curve curve(cmsBuildGamma(nullptr, 1.0));
  if (!curve) return Err(cms_error("Failed creating ACEScg profile: ", detail::kLcmsFailure));
  const cmsCIExyYTRIPLE primaries{{0.713, 0.293, 1.0}, {0.165, 0.830, 1.0}, {0.128, 0.044, 1.0}};
  auto profile = build_rgb_profile(primaries, curve.get());
  if (!profile) return Err(cms_error("Failed creating ACEScg profile: ", detail::kLcmsFailure));
  return std::move(profile).value();
}

struct ResolvedProfile {
  detail::Profile profile;
  std::string name;
  // The profile is the built-in sRGB, made in memory as the source profile of every sRGB
  // conversion is: converting from one into the other changes nothing.
  bool builtin_srgb = false;
};

// Only the monitor target reads the manager; the other three are built from constants. A monitor
// record without bytes, or with bytes that open_display_profile rejects, gives built-in sRGB under
// the sRGB name instead of an error, so callers should take the name from the result and not from
// the record.
Result<ResolvedProfile, EngineError> resolve_display_profile(ColorManager& manager,
                                                             DisplayColorTarget target) {
  switch (target) {
    case DisplayColorTarget::Srgb:
      return ResolvedProfile{build_srgb(), std::string(kSrgbName), true};
    case DisplayColorTarget::DisplayP3:
      return ResolvedProfile{ZAVREN_TRY(build_display_p3_profile()),
                             std::string(fixed_profile_name(target))};
    case DisplayColorTarget::AdobeRgb:
      return ResolvedProfile{ZAVREN_TRY(build_adobe_rgb_profile()),
                             std::string(fixed_profile_name(target))};
    case DisplayColorTarget::SystemMonitorIcc:
      break;
  }
  // Works on a copy, so the monitor lock is already released while the profile is opened and
  // probed.
  MonitorIccState monitor = ZAVREN_TRY(manager.monitor());
  if (monitor.icc_bytes) {
    if (detail::Profile p = detail::open_display_profile(*monitor.icc_bytes)) {
      return ResolvedProfile{std::move(p), std::move(monitor.name)};
    }
  }
  return ResolvedProfile{build_srgb(), std::string(kSrgbName), true};
}

// One transform shared by the row bands of an image: with cmsFLAGS_NOCACHE a transform may be
// used from several threads at once, and each pixel's result does not depend on the bands.
void transform_rows(cmsHTRANSFORM transform, const void* in, std::size_t in_row_bytes, void* out,
                    std::size_t out_row_bytes, std::uint32_t width, std::uint32_t height) {
  // Besides saving work, this keeps a zero width out of the division below.
  if (width == 0 || height == 0) return;
  const auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  // cmsDoTransform counts pixels in 32 bits, so `rows * width` must not overflow. At a width of
  // 100,000 a call takes at most 42,949 rows, which is 4,294,900,000 pixels.
  const std::uint32_t rows_per_call =
      std::max<std::uint32_t>(1, std::numeric_limits<std::uint32_t>::max() / width);
  support::parallel_rows(
      height,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1;) {
          const std::uint32_t rows = std::min(y1 - y, rows_per_call);
          // Several rows go through as one unbroken run of pixels. The row sizes must therefore be
          // exactly width times the pixel size, with no padding between rows.
          cmsDoTransform(transform, src + std::size_t{y} * in_row_bytes,
                         dst + std::size_t{y} * out_row_bytes, rows * width);
          y += rows;
        }
      },
      16);
}

// The handle is empty when the library refuses the pair, for example when a pixel format does not
// fit its profile's colour space. Callers must test it before use.
detail::Transform make_transform(cmsHPROFILE src, cmsUInt32Number src_format, cmsHPROFILE dst,
                                 cmsUInt32Number dst_format) {
  return detail::Transform(cmsCreateTransformTHR(nullptr, src, src_format, dst, dst_format,
                                                 INTENT_RELATIVE_COLORIMETRIC, kTransformFlags));
}

Result<std::vector<std::uint8_t>, EngineError> serialize_profile(cmsHPROFILE profile) {
  // The first call, without a buffer, only reports the size; the second writes the bytes and may
  // update that size, so the vector is cut to it afterwards.
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) {
    return Err(cms_error("ICC serialize failed: ", detail::kLcmsFailure));
  }
  std::vector<std::uint8_t> bytes(size, 0);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
    return Err(cms_error("ICC serialize failed: ", detail::kLcmsFailure));
  }
  bytes.resize(size);
  return bytes;
}

// The conversions work on raw pointers computed from width and height, so this check is what keeps
// them inside the buffer. The product is taken in std::size_t: 70,000 × 70,000 pixels already
// exceed 32 bits.
bool image_is_whole(const ImageRgba8& image) {
  return image.data().size() == std::size_t{image.width()} * image.height() * 4;
}

// The sRGB → sRGB conversion of the built-in profile onto itself, without Little CMS: the
// transform is exact there (each 8-bit value stays, a 16-bit result is the value × 257), so the
// pixels only lose their alpha.
template <class Sample>
void copy_without_alpha(const ImageRgba8& image, Sample* out) {
  // The caller must have checked the image with image_is_whole and sized `out` to three samples
  // per pixel; nothing is checked here.
  const std::uint32_t width = image.width();
  const std::uint8_t* in = image.data().data();
  support::parallel_rows(
      image.height(),
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          const std::uint8_t* src = in + std::size_t{y} * width * 4;
          Sample* dst = out + std::size_t{y} * width * 3;
          for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
              // Multiplying by 257 repeats the byte in both halves of the 16-bit sample: 128
              // (0x80) becomes 32,896 (0x8080) and 255 becomes 65,535, so the full range is
              // reached exactly.
              dst[x * 3 + c] =
                  static_cast<Sample>(src[x * 4 + c] * (sizeof(Sample) == 2 ? 257 : 1));
            }
          }
        }
      },
      16);
}

// Shared body of both exports. `dst_format` must describe three samples of type Sample, because
// the output buffer and row sizes are computed from sizeof(Sample). The profile that is serialised
// is the same object the transform writes into, so the embedded bytes describe the returned
// pixels.
template <class Sample>
Result<ExportPixels<Sample>, EngineError> export_transform(ColorManager& manager,
                                                           const ImageRgba8& image,
                                                           DisplayColorTarget target,
                                                           cmsUInt32Number dst_format,
                                                           const char* failure) {
  ResolvedProfile dst = ZAVREN_TRY(resolve_display_profile(manager, target));
  ExportPixels<Sample> out;
  out.icc_bytes = ZAVREN_TRY(serialize_profile(dst.profile.get()));
  out.profile_name = std::move(dst.name);
  // The usual export (built-in sRGB into built-in sRGB) needs no transform at all. A profile
  // read from bytes is not the same: even a saved copy of the built-in sRGB holds its curves at
  // the file's fixed-point precision, which moves 16-bit results.
  if (dst.builtin_srgb) {
    if (!image_is_whole(image))
      return Err(cms_error(failure, "pixel buffer does not match the size"));
    out.rgb.resize(std::size_t{image.width()} * image.height() * 3);
    copy_without_alpha(image, out.rgb.data());
    return out;
  }
  // The source format has a fourth channel that the three-channel destination lacks, which is how
  // alpha is dropped on this path.
  detail::Profile src = build_srgb();
  detail::Transform transform =
      make_transform(src.get(), TYPE_RGBA_8, dst.profile.get(), dst_format);
  if (!transform) return Err(cms_error(failure, detail::kLcmsFailure));
  if (!image_is_whole(image))
    return Err(cms_error(failure, "pixel buffer does not match the size"));
  out.rgb.assign(std::size_t{image.width()} * image.height() * 3, Sample{0});
  transform_rows(transform.get(), image.data().data(), std::size_t{image.width()} * 4,
                 out.rgb.data(), std::size_t{image.width()} * 3 * sizeof(Sample), image.width(),
                 image.height());
  return out;
}

// Transforms made without the copy-alpha flag leave the fourth output byte untouched: 0 in a fresh
// buffer, the source's alpha in one converted in place. This pass makes both opaque and must come
// after the transform.
void set_alpha_opaque(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
}

}  // namespace

std::string_view fixed_profile_name(DisplayColorTarget target) {
  switch (target) {
    case DisplayColorTarget::Srgb:
      return kSrgbName;
    case DisplayColorTarget::DisplayP3:
      return "Display P3 (D65)";
    case DisplayColorTarget::AdobeRgb:
      return "Adobe RGB (1998)";
    case DisplayColorTarget::SystemMonitorIcc:
      break;
  }
  return {};
}

ColorManager::ColorManager(MonitorIccState monitor)
    : monitor_("Monitor ICC", std::move(monitor)),
      target_("Display target", DisplayColorTarget::Srgb) {}

void ColorManager::set_display_target(DisplayColorTarget target) {
  auto guard = target_.lock();
  if (guard) **guard = target;
}

DisplayColorTarget ColorManager::display_target() {
  auto guard = target_.lock();
  return guard ? **guard : DisplayColorTarget::SystemMonitorIcc;
}

// Copies the whole record, ICC bytes included, while the lock is held. Callers then work on a
// snapshot that a later profile load cannot change.
Result<MonitorIccState, EngineError> ColorManager::monitor() {
  auto guard = monitor_.lock();
  if (!guard) return Err(EngineError::ColorManagement("Monitor ICC lock poisoned"));
  return MonitorIccState(**guard);
}

std::unique_ptr<ColorManager> init_color_manager() {
  auto manager = std::make_unique<ColorManager>(query_monitor_profile());
  // The target is still srgb here, so the logged name is the sRGB one; the calibrated flag is what
  // tells whether a monitor profile was found.
  const ColorPipelineStatus status = color_management_status(*manager);
  support::logger(support::LogTarget::ColorMgmt)
      .info("Zavren LittleCMS2 Color Manager initialized monitor_icc={} calibrated={}",
            status.monitor_icc_name, status.monitor_calibrated_detected);
  return manager;
}

ColorPipelineStatus color_management_status(ColorManager& manager) {
  MonitorIccState monitor;
  if (auto copied = manager.monitor()) {
    monitor = std::move(copied).value();
  } else {
    // With a poisoned lock the monitor is queried afresh, so a status can be given without an
    // error path.
    monitor = query_monitor_profile();
  }
  ColorPipelineStatus status;
  status.target = manager.display_target();
  // The name follows the selected target, whereas the path and the calibrated flag below describe
  // the monitor record whatever the target is. With display_p3 selected, the status can show
  // "Display P3 (D65)" beside the path of a loaded monitor file.
  status.monitor_icc_name = status.target == DisplayColorTarget::SystemMonitorIcc
                                ? monitor.name
                                : std::string(fixed_profile_name(status.target));
  status.monitor_icc_path = monitor.path;
  status.monitor_calibrated_detected = monitor.calibrated;
  return status;
}

std::optional<std::string> describe_icc_profile(std::span<const std::uint8_t> icc) {
  detail::Profile profile = detail::open_profile(icc);
  if (!profile) return std::nullopt;
  return detail::icc_profile_name(profile.get());
}

Result<AcescgImport, EngineError> convert_icc_to_acescg(
    const ImageRgba8& image, std::optional<std::span<const std::uint8_t>> icc) {
  constexpr const char* kFailure = "ICC -> ACEScg transform failed: ";
  detail::Profile src;
  std::string name;
  // Bytes that do not open are replaced by sRGB, but a profile that opens is used as it is. If it
  // is not RGB, the RGBA source format does not fit it, no transform is made and the import fails
  // instead of falling back.
  if (!icc) {
    src = build_srgb();
    name = kSrgbName;
  } else if (detail::Profile opened = detail::open_profile(*icc)) {
    name = detail::icc_profile_name(opened.get());
    src = std::move(opened);
  } else {
    src = build_srgb();
    name = "sRGB IEC61966-2.1 (Fallback)";
  }
  detail::Profile dst = ZAVREN_TRY(build_acescg_profile());
  detail::Transform transform = make_transform(src.get(), TYPE_RGBA_8, dst.get(), TYPE_RGB_FLT);
  if (!transform) return Err(cms_error(kFailure, detail::kLcmsFailure));
  if (!image_is_whole(image))
    return Err(cms_error(kFailure, "pixel buffer does not match the size"));
  // Allocated only after the size check. Each pixel takes three floats, so a 2 × 2 image turns 16
  // input bytes into 12 floats.
  std::vector<float> out(std::size_t{image.width()} * image.height() * 3, 0.0f);
  transform_rows(transform.get(), image.data().data(), std::size_t{image.width()} * 4, out.data(),
                 std::size_t{image.width()} * 3 * sizeof(float), image.width(), image.height());
  ImageRgbF32 result =
      ZAVREN_TRY(ImageRgbF32::from_raw(image.width(), image.height(), std::move(out)));
  return AcescgImport{std::move(result), std::move(name)};
}

Result<DisplayImage, EngineError> convert_acescg_to_display(
    ColorManager& manager, const ImageRgbF32& image, std::optional<DisplayColorTarget> target) {
  constexpr const char* kFailure = "ACEScg -> Display ICC transform failed: ";
  // The target is read once, so a change by another thread during the call cannot mix two targets.
  const DisplayColorTarget chosen = target ? *target : manager.display_target();
  detail::Profile src = ZAVREN_TRY(build_acescg_profile());
  ResolvedProfile dst = ZAVREN_TRY(resolve_display_profile(manager, chosen));
  // Made even when the fast encoder will do the work, so a pair of profiles that Little CMS
  // rejects gives the same error on both paths.
  detail::Transform transform =
      make_transform(src.get(), TYPE_RGB_FLT, dst.profile.get(), TYPE_RGBA_8);
  if (!transform) return Err(cms_error(kFailure, detail::kLcmsFailure));
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  if (image.data().size() != std::size_t{w} * h * 3) {
    return Err(cms_error(kFailure, "pixel buffer does not match the size"));
  }
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  const float* in = image.data().data();
  // The built profiles are matrix-shaper profiles: their conversion is one matrix and a curve
  // table per channel instead of a curve evaluation (two library powers) per component.
  std::optional<detail::MatrixShaperEncoder> fast;
  // A monitor profile may be built on lookup tables instead of a matrix and curves, so that target
  // stays on the library path, even when it resolved to built-in sRGB.
  if (chosen != DisplayColorTarget::SystemMonitorIcc) {
    fast = detail::MatrixShaperEncoder::from_profiles(src.get(), dst.profile.get());
  }
  if (fast) {
    // All bands share the one encoder and write to separate rows. For w = 100, row 2 starts at
    // float 600 of the input and byte 800 of the output.
    support::parallel_rows(
        h,
        [&](std::uint32_t y0, std::uint32_t y1) {
          for (std::uint32_t y = y0; y < y1; ++y) {
            fast->encode_row(in + std::size_t{y} * w * 3, out.data() + std::size_t{y} * w * 4, w);
          }
        },
        16);
    set_alpha_opaque(out);
    ImageRgba8 result = ZAVREN_TRY(ImageRgba8::from_raw(w, h, std::move(out)));
    return DisplayImage{std::move(result), std::move(dst.name)};
  }
  // The library path. The input image is const, so the clamped values go into a scratch row; each
  // band makes its own, so no two threads write to the same one.
  support::parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        // Negative and NaN components become 0 before the transform, one row at a time.
        std::vector<float> row(std::size_t{w} * 3);
        for (std::uint32_t y = y0; y < y1; ++y) {
          const float* src_row = in + std::size_t{y} * w * 3;
          for (std::size_t i = 0; i < row.size(); ++i) {
            const float v = src_row[i];
            row[i] = v > 0.0f ? v : 0.0f;  // NaN compares false
          }
          cmsDoTransform(transform.get(), row.data(), out.data() + std::size_t{y} * w * 4, w);
        }
      },
      16);
  set_alpha_opaque(out);
  ImageRgba8 result = ZAVREN_TRY(ImageRgba8::from_raw(w, h, std::move(out)));
  return DisplayImage{std::move(result), std::move(dst.name)};
}

// Needs a converter obtained from acescg_row_converter, which is what sets `encoder_`; a
// default-constructed one holds a null pointer. `rgba` must have room for 4 × width bytes.
void AcescgRowConverter::encode_row(const float* acescg, std::uint8_t* rgba,
                                    std::uint32_t width) const {
  encoder_->encode_row(acescg, rgba, width);
  for (std::uint32_t x = 0; x < width; ++x) rgba[std::size_t{x} * 4 + 3] = 255;
}

std::optional<AcescgRowConverter> acescg_row_converter(DisplayColorTarget target) {
  if (target == DisplayColorTarget::SystemMonitorIcc) return std::nullopt;
  // One prepared converter per built-in target, made on first use (tens of thousands of curve
  // evaluations) and shared read-only afterwards.
  static std::mutex mutex;
  // Indexed by the enum value, so a new target needs larger arrays here. Slot 0, the monitor's,
  // stays empty because of the early return above.
  static std::optional<AcescgRowConverter> prepared[4];
  static bool tried[4] = {};
  const auto slot = static_cast<std::size_t>(target);
  // Held through the build, so threads that ask at the same time wait for one build instead of
  // each making their own.
  std::lock_guard lock(mutex);
  if (!tried[slot]) {
    // Set before the attempt, so a target whose build fails is not tried again and keeps returning
    // none.
    tried[slot] = true;
    auto src = build_acescg_profile();
    // resolve_display_profile wants a manager but reads it only for the monitor target, which has
    // already been turned away.
    ColorManager unused{MonitorIccState{}};
    auto dst = resolve_display_profile(unused, target);
    if (src && dst) {
      if (auto fast = detail::MatrixShaperEncoder::from_profiles(src->get(), dst->profile.get())) {
        AcescgRowConverter converter;
        converter.encoder_ = std::make_shared<const detail::MatrixShaperEncoder>(std::move(*fast));
        converter.profile_name_ = std::move(dst->name);
        prepared[slot] = std::move(converter);
      }
    }
  }
  // The copy is made while the lock is still held. It shares the encoder through the shared_ptr,
  // so the tables are not duplicated.
  return prepared[slot];
}

Result<DisplayImage, EngineError> convert_srgb_to_display(ColorManager& manager,
                                                          const ImageRgba8& image) {
  // The explicit copy is a temporary, which selects the rvalue overload; passing `image` itself
  // would call this function again without end.
  return convert_srgb_to_display(manager, ImageRgba8(image));
}

Result<DisplayImage, EngineError> convert_srgb_to_display(ColorManager& manager,
                                                          ImageRgba8&& image) {
  constexpr const char* kFailure = "sRGB -> Display ICC transform failed: ";
  const DisplayColorTarget target = manager.display_target();
  // Returns before any profile is built, so neither the buffer size nor the alpha is looked at on
  // this path.
  if (target == DisplayColorTarget::Srgb) {
    return DisplayImage{std::move(image), std::string(kSrgbName)};
  }
  ResolvedProfile dst = ZAVREN_TRY(resolve_display_profile(manager, target));
  detail::Profile src = build_srgb();
  detail::Transform transform =
      make_transform(src.get(), TYPE_RGBA_8, dst.profile.get(), TYPE_RGBA_8);
  if (!transform) return Err(cms_error(kFailure, detail::kLcmsFailure));
  if (!image_is_whole(image))
    return Err(cms_error(kFailure, "pixel buffer does not match the size"));
  // The sizes are taken before into_data moves the pixels out of the image.
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  std::vector<std::uint8_t> pixels = std::move(image).into_data();
  const std::size_t row_bytes = std::size_t{width} * 4;
  // Source and destination are the same buffer. This works because both formats take 4 bytes per
  // pixel, so a pixel is written exactly where it was read.
  transform_rows(transform.get(), pixels.data(), row_bytes, pixels.data(), row_bytes, width,
                 height);
  set_alpha_opaque(pixels);
  ImageRgba8 result = ZAVREN_TRY(ImageRgba8::from_raw(width, height, std::move(pixels)));
  return DisplayImage{std::move(result), std::move(dst.name)};
}

Result<ExportPixels<std::uint8_t>, EngineError> export_transform_rgb8(ColorManager& manager,
                                                                      const ImageRgba8& image,
                                                                      DisplayColorTarget target) {
  return export_transform<std::uint8_t>(manager, image, target, TYPE_RGB_8,
                                        "RGB8 export transform failed: ");
}

Result<ExportPixels<std::uint16_t>, EngineError> export_transform_rgb16(ColorManager& manager,
                                                                        const ImageRgba8& image,
                                                                        DisplayColorTarget target) {
  return export_transform<std::uint16_t>(manager, image, target, TYPE_RGB_16,
                                         "RGB16 export transform failed: ");
}

// Every check on the path, the file and the profile comes before the manager is touched, which is
// how a rejected file leaves the earlier profile and target in place.
Result<ColorPipelineStatus, EngineError> load_custom_monitor_profile(ColorManager& manager,
                                                                     const std::string& path) {
  constexpr const char* kReadFailure = "Failed reading ICC file: ";
  constexpr const char* kInvalid = "Invalid ICC profile: ";
  constexpr const char* kNotDisplay = "not an RGB display profile";
  // Only regular files: a FIFO or a device would block or never end. The file is opened without
  // waiting and the check made on the opened file, so a FIFO put in its place after a check by
  // name cannot block the read.
  // A NUL character would cut the name short and read another file.
  if (path.find('\0') != std::string::npos) {
    return Err(cms_error(kReadFailure, std::strerror(EINVAL)));
  }
  // The file its path text names (a name that is not UTF-8 in the studio's reversible form).
  const std::string named = contracts::path_from_utf8_text(path);
  const int fd = ::open(named.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err(cms_error(kReadFailure, std::strerror(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Err(cms_error(kReadFailure, std::strerror(err)));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Err(cms_error(kReadFailure, "not a regular file"));
  }
  // Display profiles are kilobytes, the largest LUT profiles a few megabytes: a larger file is
  // refused before a byte of it is read, so a wrong pick cannot fill the memory.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxIccFileBytes) {
    ::close(fd);
    return Err(cms_error(kInvalid, detail::kLcmsFailure));
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
  // and must be closed here.
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    return Err(cms_error(kReadFailure, std::strerror(err)));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  bool failed = false;
  while (true) {
    // A short read means the end of the file or an error, and ferror tells them apart. A file of
    // 150,000 bytes arrives as 65,536, 65,536 and 18,928; one of exactly 65,536 needs a second
    // read that returns 0.
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) {
      failed = std::ferror(file) != 0;
      break;
    }
    if (bytes.size() > kMaxIccFileBytes) {
      // The file grew while it was read.
      std::fclose(file);
      return Err(cms_error(kInvalid, detail::kLcmsFailure));
    }
  }
  // Taken before fclose, which may change errno; it is used only when the read failed.
  const int read_errno = errno;
  std::fclose(file);
  if (failed) return Err(cms_error(kReadFailure, std::strerror(read_errno)));
  if (bytes.empty()) return Err(cms_error(kInvalid, detail::kEmptyData));
  // A profile of another colour space (a printer's CMYK, a grey or Lab profile) is named as
  // such; bytes that are no profile, or an RGB profile without the tables a display transform
  // needs (a damaged or cut-off file), get Little CMS's own text.
  if (const detail::Profile opened = detail::open_profile(bytes);
      opened && cmsGetColorSpace(opened.get()) != cmsSigRgbData) {
    return Err(cms_error(kInvalid, kNotDisplay));
  }
  // Opened only to validate the bytes and read the name. Later conversions open the stored bytes
  // again, so no library handle is kept in the manager.
  detail::Profile profile = detail::open_display_profile(bytes);
  if (!profile) return Err(cms_error(kInvalid, detail::kLcmsFailure));
  std::string name = detail::icc_profile_name(profile.get());
  profile.reset();
  if (auto guard = manager.monitor_lock().lock()) {
    **guard = MonitorIccState{std::move(name), path, std::move(bytes), true};
  }
  // The monitor guard ended with its block, so the two locks are taken one after the other. With
  // the record stored first, other threads still read the earlier target until this step.
  manager.set_display_target(DisplayColorTarget::SystemMonitorIcc);
  return color_management_status(manager);
}

}  // namespace zavren::color_mgmt
