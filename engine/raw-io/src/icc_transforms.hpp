// Colour conversions of decoded ordinary files through Little CMS: CMYK samples into sRGB with
// the file's CMYK profile, and RGB or grey pixels in their embedded profile into the linear
// ACEScg working space. Private to the import; lcms2 stays behind the .cpp.
//
// Thread safety: pure functions; every call builds and frees its own profiles and transform.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::raw_io::detail {

enum class IccSpace { Unknown, Rgb, Gray, Cmyk };

// The data colour space an ICC profile declares in its header (bytes 16..19), without opening it.
IccSpace icc_colour_space(std::span<const std::uint8_t> icc);

// CMYK samples, four per pixel (8 or 16 bits each; `inverted` when 0 means full ink, as Adobe
// writes them), converted through `icc` (a CMYK profile) into sRGB with relative colorimetric
// intent and black-point compensation. Writes 4 bytes per pixel to `rgba8` (alpha 255) and, when
// not null, 4 16-bit samples per pixel to `rgba16`; `profile_name` receives the CMYK profile's
// description. False when the profile does not open or is not CMYK; nothing is written then.
bool cmyk_to_srgb(const void* cmyk, bool sixteen_bit, bool inverted, std::size_t pixels,
                  std::span<const std::uint8_t> icc, std::uint8_t* rgba8, std::uint16_t* rgba16,
                  std::string& profile_name);

// A decoded image into linear ACEScg floats from its embedded profile (RGB or grey; sRGB when it
// has none), at the file's depth when `samples16` holds its 16-bit samples. `profile_name` is the
// source profile's description, "sRGB IEC61966-2.1" without a profile, or
// "sRGB IEC61966-2.1 (Fallback)" when the bytes do not open or do not fit the pixels.
struct LinearConversion {
  contracts::ImageRgbF32 image;
  std::string profile_name;
};
Result<LinearConversion, contracts::EngineError> decoded_to_acescg(const DecodedImage& decoded);

}  // namespace zavren::raw_io::detail
