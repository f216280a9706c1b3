// DNG camera profiles (.dcp): the profile name, the tone curve and one 3 × 3 matrix read from the
// file's first TIFF directory, the gentle rendering matrix derived from it, per-pixel
// application, and a process-wide cache (keyed like the .cube cache: path, size and modification
// time). Every offset in the file is checked against its length in 64-bit arithmetic.
//
// Thread safety: DcpProfile is immutable and shared read-only; the cache has its own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::optics_db {

using contracts::EngineError;

inline constexpr std::uint64_t kMaxDcpFileBytes = 32ull << 20;

struct DcpProfile {
  std::string name = "Custom DCP Profile";
  bool has_tone_curve = false;
  std::array<float, 256> tone_curve{};
  std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major

  // Linear colour in, sRGB-encoded colour out: matrix, clamp, encode, then the tone curve.
  std::array<float, 3> apply(float r, float g, float b) const;
};

// InvalidParameter "DCP file too small", "Invalid DCP header (expected TIFF II or MM byte order)",
// "Unrecognized DCP magic 0x{X}", "Invalid DCP IFD offset".
Result<DcpProfile, EngineError> parse_dcp_profile(std::span<const std::uint8_t> bytes);

// Io "Failed reading .dcp profile {path}: {reason}" when unreadable; parse errors as above.
Result<std::shared_ptr<const DcpProfile>, EngineError> cached_dcp_profile(std::string_view path);

// sRGB transfer in single precision (the functions the optics stage uses).
float srgb_decode(float c);
float srgb_encode(float c);

}  // namespace zavren::optics_db
