/*
 * Builds Little CMS transforms for decoded pixels and runs them in parallel bands. Both
 * conversions follow the same path: open the source profile and check its colour space, create the
 * destination profile, describe the sample layout in a format word, then hand the buffers to
 * transform_pixels. They differ on an unusable profile: cmyk_to_srgb returns false and leaves the
 * fallback to its caller, while decoded_to_acescg goes on with sRGB and says so in the profile
 * name.
 */
#include "icc_transforms.hpp"

#include <lcms2.h>

#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "zavren/lcms/handles.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::raw_io::detail {

using contracts::EngineError;
namespace {

using lcms::Curve;
using lcms::Profile;
using lcms::Transform;

// Both transforms are made with these flags. transform_pixels shares one transform between
// threads, so cmsFLAGS_NOCACHE has to stay.
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

// Null when the bytes are shorter than the 128-byte ICC header, too long for the 32-bit size
// passed below, or refused by Little CMS.
Profile open_profile(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 128 || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return nullptr;
  }
  return Profile(
      cmsOpenProfileFromMemTHR(nullptr, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// The linear working space: AP1 primaries, D65 white as the other built-in profiles use, gamma 1.
Profile acescg_profile() {
  Curve curve(cmsBuildGamma(nullptr, 1.0));
  if (!curve) return nullptr;
  const cmsCIExyY white{0.3127, 0.329, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.713, 0.293, 1.0}, {0.165, 0.830, 1.0}, {0.128, 0.044, 1.0}};
  // A linear response is the same for red, green and blue, so one curve fills all three slots.
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  return Profile(cmsCreateRGBProfileTHR(nullptr, &white, &primaries, curves));
}

std::string profile_description(cmsHPROFILE profile) {
  // A call without a buffer returns the size needed, terminator included; the second call fills
  // the text.
  const cmsUInt32Number n =
      cmsGetProfileInfoASCII(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, nullptr, 0);
  if (n == 0) return "Custom ICC Profile";
  std::string text(n, '\0');
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, text.data(), n);
  // Cuts at the first NUL, or the terminator would stay inside the string and show up in
  // comparisons and output.
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "Custom ICC Profile";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Runs a transform over `pixels` pixels in bands on the data-parallel pool (a transform made with
// cmsFLAGS_NOCACHE may be used from several threads at once).
void transform_pixels(cmsHTRANSFORM t, const std::uint8_t* in, std::size_t in_px_bytes,
                      std::uint8_t* out, std::size_t out_px_bytes, std::size_t pixels) {
  constexpr std::size_t kBand = 1u << 16;
  // Rounds up so that the remainder gets its own band: 100000 pixels make two bands, of 65536 and
  // 34464 pixels.
  const std::size_t bands = (pixels + kBand - 1) / kBand;
  if (bands == 0) return;
  support::parallel_rows(static_cast<std::uint32_t>(std::min<std::size_t>(bands, 0xFFFFFFFFu)),
                         [&](std::uint32_t b0, std::uint32_t b1) {
                           for (std::size_t b = b0; b < b1; ++b) {
                             // Bands cover separate pixel ranges of both buffers, so the threads
                             // never write to the same place.
                             const std::size_t first = b * kBand;
                             const std::size_t n = std::min(kBand, pixels - first);
                             cmsDoTransform(t, in + first * in_px_bytes, out + first * out_px_bytes,
                                            static_cast<cmsUInt32Number>(n));
                           }
                         });
}

}  // namespace

IccSpace icc_colour_space(std::span<const std::uint8_t> icc) {
  // The signature ends at byte 20. This accepts bytes that open_profile would still refuse, so a
  // known space does not mean the profile opens.
  if (icc.size() < 20) return IccSpace::Unknown;
  const std::string_view sig(reinterpret_cast<const char*>(icc.data()) + 16, 4);
  if (sig == "RGB ") return IccSpace::Rgb;
  if (sig == "GRAY") return IccSpace::Gray;
  if (sig == "CMYK") return IccSpace::Cmyk;
  return IccSpace::Unknown;
}

bool cmyk_to_srgb(const void* cmyk, bool sixteen_bit, bool inverted, std::size_t pixels,
                  std::span<const std::uint8_t> icc, std::uint8_t* rgba8, std::uint16_t* rgba16,
                  std::string& profile_name) {
  Profile src = open_profile(icc);
  if (!src || cmsGetColorSpace(src.get()) != cmsSigCmykData) return false;
  profile_name = profile_description(src.get());
  Profile dst(cmsCreate_sRGBProfileTHR(nullptr));
  if (!dst) return false;
  // The flavour bit makes Little CMS read the samples reversed, so inverted inks need no separate
  // pass over the buffer.
  const cmsUInt32Number in_format =
      (sixteen_bit ? TYPE_CMYK_16 : TYPE_CMYK_8) | (inverted ? FLAVOR_SH(1) : 0);
  const std::size_t in_bytes = sixteen_bit ? 8 : 4;
  const auto* in = static_cast<const std::uint8_t*>(cmyk);
  // With a 16-bit target the transform runs once, and the 8-bit picture is derived from its
  // result, so the two agree.
  if (rgba16) {
    Transform t(cmsCreateTransformTHR(nullptr, src.get(), in_format, dst.get(), TYPE_RGBA_16,
                                      INTENT_RELATIVE_COLORIMETRIC, kFlags));
    if (!t) return false;
    // The alpha sample is not touched by the transform; set it first.
    for (std::size_t i = 0; i < pixels; ++i) rgba16[i * 4 + 3] = 0xFFFF;
    transform_pixels(t.get(), in, in_bytes, reinterpret_cast<std::uint8_t*>(rgba16), 8, pixels);
    for (std::size_t i = 0; i < pixels * 4; ++i) {
      // Adding half the divisor rounds to nearest: 32768 gives 8388607 / 65535 = 128, where plain
      // division would give 127. The largest sum still fits in 32 bits.
      rgba8[i] = static_cast<std::uint8_t>((rgba16[i] * 255u + 32767u) / 65535u);
    }
    return true;
  }
  Transform t(cmsCreateTransformTHR(nullptr, src.get(), in_format, dst.get(), TYPE_RGBA_8,
                                    INTENT_RELATIVE_COLORIMETRIC, kFlags));
  if (!t) return false;
  for (std::size_t i = 0; i < pixels; ++i) rgba8[i * 4 + 3] = 255;
  transform_pixels(t.get(), in, in_bytes, rgba8, 4, pixels);
  return true;
}

Result<LinearConversion, EngineError> decoded_to_acescg(const DecodedImage& decoded) {
  const contracts::ImageRgba8& image = decoded.image;
  const std::uint32_t w = image.width(), h = image.height();
  const std::size_t pixels = std::size_t{w} * h;
  // The 16-bit samples count only when there are exactly four per pixel; otherwise the 8-bit image
  // is read. The test for zero pixels keeps an empty image from matching an empty sample vector.
  const bool sixteen = decoded.samples16.size() == pixels * 4 && pixels > 0;

  LinearConversion out;
  Profile src;
  bool gray = false;
  if (!decoded.icc_profile.empty()) {
    src = open_profile(decoded.icc_profile);
    // The RGB value for a profile that did not open is only a placeholder; the null `src` still
    // sends it to the fallback below.
    const cmsColorSpaceSignature space = src ? cmsGetColorSpace(src.get()) : cmsSigRgbData;
    gray = space == cmsSigGrayData;
    if (src && (space == cmsSigRgbData || gray)) {
      out.profile_name = profile_description(src.get());
    } else {
      // Dropping the handle lets the sRGB profile below take its place, and `gray` must be false
      // again because the layout is chosen from it.
      src.reset();
      gray = false;
      out.profile_name = "sRGB IEC61966-2.1 (Fallback)";
    }
  } else {
    out.profile_name = "sRGB IEC61966-2.1";
  }
  if (!src) src = Profile(cmsCreate_sRGBProfileTHR(nullptr));
  Profile dst = acescg_profile();
  if (!src || !dst) return Err(EngineError::ImageDecode("cannot build the colour profiles"));

  // Four samples per pixel; a grey profile reads the first as grey and skips three extras.
  const cmsUInt32Number bytes = sixteen ? 2 : 1;
  // Both layouts add up to four samples, 1 + 3 or 3 + 1, and so step over the same pixel size.
  // Alpha is skipped and does not reach the result.
  const cmsUInt32Number in_format =
      gray ? (COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(3) | BYTES_SH(bytes))
           : (COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(bytes));
  Transform t(cmsCreateTransformTHR(nullptr, src.get(), in_format, dst.get(), TYPE_RGB_FLT,
                                    INTENT_RELATIVE_COLORIMETRIC, kFlags));
  if (!t) return Err(EngineError::ImageDecode("cannot build the transform into ACEScg"));
  std::vector<float> linear(pixels * 3, 0.0f);
  const auto* in = sixteen ? reinterpret_cast<const std::uint8_t*>(decoded.samples16.data())
                           : image.data().data();
  // Input pixels are 4 or 8 bytes wide, output pixels three floats; these strides must match the
  // two formats above, or every band after the first would start in the wrong place.
  transform_pixels(t.get(), in, 4 * bytes, reinterpret_cast<std::uint8_t*>(linear.data()),
                   3 * sizeof(float), pixels);
  // Out-of-gamut colours of a wide source profile can come out slightly negative; the working
  // space keeps them as the transform gives them, except NaN.
  for (float& v : linear) {
    // NaN is the one value that differs from itself, so negatives and values above 1 pass
    // unchanged.
    if (v != v) v = 0.0f;
  }
  auto built = contracts::ImageRgbF32::from_raw(w, h, std::move(linear));
  if (!built) return Err(EngineError::ImageDecode(built.error().to_string()));
  out.image = std::move(built).value();
  return out;
}

}  // namespace zavren::raw_io::detail
