// Press separations without colour-management profiles: a fixed RGB to CMYK formula with black
// generation, a total-ink limit and a simple out-of-gamut test, for one of three press
// conditions, and the uncompressed CMYK TIFF the print shop receives.
//
//   PressCmykPixel ink = convert_rgb_to_press_cmyk({0.0f, 1.0f, 0.0f},
//   CmykPressProfile::IsoCoatedV2Fogra39); ink.out_of_gamut;  // true: pure green is out of reach
//   of a coated press
//
// The TIFF carries no ICC profile: the print shop applies its own condition.
//
// Thread safety: pure functions; write_cmyk_tiff converts on the shared data-parallel pool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/print_scopes/soft_proof_report.hpp"

namespace zavren::print_scopes {

// The constants of one press condition.
struct PressProfileConstants {
  float gamut_saturation_threshold;
  float black_generation;
  float total_ink_limit;  // sum of C, M, Y and K, each 0..1
  float paper_black_point;
  float paper_white_blue;
  float paper_white_green;
  float paper_white_red;
};

const PressProfileConstants& press_profile_constants(CmykPressProfile profile);

struct PressCmykPixel {
  bool out_of_gamut = false;
  std::uint8_t c = 0;
  std::uint8_t m = 0;
  std::uint8_t y = 0;
  std::uint8_t k = 0;
  float total_ink_pct = 0.0f;  // 0..400, from the unrounded inks
  bool operator==(const PressCmykPixel&) const = default;
};

// `rgb` nominally 0..1 (an 8-bit channel divided by 255); values outside are clamped.
PressCmykPixel convert_rgb_to_press_cmyk(std::array<float, 3> rgb, CmykPressProfile profile);

// The size of the CMYK TIFF of a width × height picture: 182 + width × height × 4 bytes, or an
// Export error when the file would pass the 4 GiB its 32-bit offsets and counts can address.
Result<std::uint64_t, contracts::EngineError> cmyk_tiff_size(std::uint32_t width,
                                                             std::uint32_t height);

// Writes `image` (alpha ignored) as an uncompressed 4 × 8-bit separated TIFF at `dpi` (72 when
// below 73), through a temporary name renamed over `path`; a failed write leaves any earlier
// file as it was. Returns the file size.
Result<std::uint64_t, contracts::EngineError> write_cmyk_tiff(const contracts::ImageRgba8& image,
                                                              CmykPressProfile profile,
                                                              std::uint32_t dpi,
                                                              const std::filesystem::path& path);

}  // namespace zavren::print_scopes
