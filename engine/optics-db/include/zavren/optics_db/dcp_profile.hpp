// DNG camera profiles (.dcp): the profile name, the tone curve and the colour and forward
// matrices read from the file's first TIFF directory, the rendering matrix they give a photo the
// camera raw decoder developed, per-pixel application, and a process-wide cache (keyed like the
// .cube cache: path, size and modification time). Every offset in the file is checked against
// its length in 64-bit arithmetic.
//
// A raw photo reaches the develop already converted from camera colours with the decoder's own
// matrix for the camera. The profile is therefore applied relative to that matrix: the pixel is
// taken back to the camera's white-balanced colours with the decoder's matrix and brought forward
// again with the profile's, so a profile holding the camera's own matrix changes nothing and a
// different one changes colours by exactly the difference. A photo without the decoder's matrix
// (an ordinary image file has no camera colours to go back to) keeps its colours; the profile's
// tone curve applies either way. The tone curve, as the DNG standard defines it, maps linear
// values to linear values; it is applied to the linear colour the matrix gives, per channel.
//
// Thread safety: DcpProfile is immutable and shared read-only; the cache has its own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::optics_db {

using contracts::EngineError;

inline constexpr std::uint64_t kMaxDcpFileBytes = 32ull << 20;

using Matrix3 = std::array<float, 9>;  // row-major
inline constexpr Matrix3 kIdentityMatrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct DcpProfile {
  std::string name = "Custom DCP Profile";
  bool has_tone_curve = false;
  // The tone curve laid out for encoded values: entry i is the sRGB-encoded output for the
  // encoded input i/255, i.e. the curve taken at the linear value that input stands for. Read
  // with linear interpolation between entries.
  std::array<float, 256> tone_curve{};
  // CIE XYZ → camera RGB: ColorMatrix2 when the file has it, else ColorMatrix1.
  std::optional<Matrix3> color_matrix;
  // White-balanced camera RGB → CIE XYZ under D50: the last ForwardMatrix of the file.
  std::optional<Matrix3> forward_matrix;

  // The linear sRGB → linear sRGB matrix that renders a photo developed with the decoder's
  // matrix `camera_xyz` (XYZ under D65 → camera RGB) through this profile: the forward matrix
  // when the file has one, else the colour matrix, with white kept white. The identity without
  // `camera_xyz`, without a matrix in the file, or when a matrix cannot be inverted.
  Matrix3 rendering_matrix(const std::optional<Matrix3>& camera_xyz) const;

  // Linear colour in, sRGB-encoded colour out: the rendering matrix, clamp, the tone curve on
  // the linear values, encode.
  std::array<float, 3> apply(const Matrix3& rendering, float r, float g, float b) const;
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
