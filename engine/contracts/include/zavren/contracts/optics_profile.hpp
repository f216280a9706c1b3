// The lens and camera profile settings of a photo's develop state: which camera and lens records
// of the lens database apply, focal-length and aperture overrides, correction strengths, fringe
// removal, raw highlight recovery, the demosaic choice, the camera rendering profile and the
// optional custom profile and lookup-table files.
//
// Ids and paths are opaque texts: this record neither parses the ids nor checks that the files
// exist; the lens correction deals with unknown ids and unreadable files.
//
// Thread safety: plain values and pure functions; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavren::contracts {

// Demosaic algorithm for camera raw files.
enum class DemosaicAlgorithm : std::uint8_t { Auto, Rcd, Amaze, XTransPro };

// Camera rendering profile.
enum class CameraColorProfile : std::uint8_t {
  Standard,         // the built-in standard rendering
  CameraFaithful,   // colorimetric
  CameraPortrait,   // natural skin
  CameraLandscape,  // sky and foliage
  CameraNeutral,    // flat, for grading
  CameraVivid,      // punchy
  CustomDcp,        // the DNG camera profile named by custom_dcp_path
};

struct OpticsProfileSettings {
  bool enabled = false;
  bool auto_detect_exif = true;  // detect camera and lens from the photo's metadata
  std::optional<std::string> selected_camera_id = std::nullopt;
  std::optional<std::string> selected_lens_id =
      std::nullopt;  // the profile corrections need a lens
  std::optional<float> focal_length_override_mm = std::nullopt;  // 4..2000 when present
  std::optional<float> aperture_override_f = std::nullopt;       // 0.7..64 when present
  float distortion_strength = 100.0f;                            // percent, 0..150
  bool tca_enabled = true;             // transverse chromatic aberration correction
  float vignetting_strength = 100.0f;  // percent, 0..150
  float defringe_purple = 0.0f;        // percent, 0..100
  float defringe_green = 0.0f;         // percent, 0..100
  bool auto_scale_corners = true;      // enlarge so that no empty corners show
  DemosaicAlgorithm demosaic_mode = DemosaicAlgorithm::Auto;
  float raw_highlight_recovery = 0.0f;  // percent, 0..100
  CameraColorProfile camera_profile = CameraColorProfile::Standard;
  std::optional<std::string> custom_dcp_path =
      std::nullopt;  // .dcp file, used with CameraColorProfile::CustomDcp
  std::optional<std::string> custom_lut_path = std::nullopt;  // .cube file
  float custom_lut_strength = 100.0f;                         // percent mix, 0..100

  // Every number in its range; texts, switches and enumerations unchanged. A NaN becomes the
  // member's default: 0 or 100 for a strength, absent for an override.
  OpticsProfileSettings sanitized() const;
  // Switched on and asking for any correction: a lens with distortion, chromatic aberration or
  // vignetting correction, fringe removal, highlight recovery, a profile other than standard, or
  // a lookup table with a strength above 0.5.
  bool is_active() const;

  bool operator==(const OpticsProfileSettings&) const = default;
};

}  // namespace zavren::contracts
