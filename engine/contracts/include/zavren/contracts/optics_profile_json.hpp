// The JSON form of the records of optics_profile.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/optics_profile.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<DemosaicAlgorithm> {
  static constexpr std::string_view name = "DemosaicAlgorithm";
  static constexpr std::array<std::string_view, 4> names = {"auto", "rcd", "amaze", "x_trans_pro"};
};

template <>
struct EnumJson<CameraColorProfile> {
  static constexpr std::string_view name = "CameraColorProfile";
  static constexpr std::array<std::string_view, 7> names = {
      "standard",       "camera_faithful", "camera_portrait", "camera_landscape",
      "camera_neutral", "camera_vivid",    "custom_dcp"};
};

template <>
struct RecordJson<OpticsProfileSettings> {
  using R = OpticsProfileSettings;
  static constexpr std::string_view name = "OpticsProfileSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::auto_detect_exif>("autoDetectExif"),
      field<&R::selected_camera_id>("selectedCameraId"),
      field<&R::selected_lens_id>("selectedLensId"),
      // The overrides are clamped by hand: absent stays absent and NaN becomes absent.
      field<&R::focal_length_override_mm>("focalLengthOverrideMm"),
      field<&R::aperture_override_f>("apertureOverrideF"),
      field<&R::distortion_strength>("distortionStrength")
          .slider("opticsDb.distortionStrength", 0, 150),
      field<&R::tca_enabled>("tcaEnabled"),
      field<&R::vignetting_strength>("vignettingStrength")
          .slider("opticsDb.vignettingStrength", 0, 150),
      field<&R::defringe_purple>("defringePurple").slider("opticsDb.defringePurple", 0, 100),
      field<&R::defringe_green>("defringeGreen").slider("opticsDb.defringeGreen", 0, 100),
      field<&R::auto_scale_corners>("autoScaleCorners"),
      field<&R::demosaic_mode>("demosaicMode"),
      field<&R::raw_highlight_recovery>("rawHighlightRecovery")
          .slider("opticsDb.rawHighlightRecovery", 0, 100),
      field<&R::camera_profile>("cameraProfile"),
      field<&R::custom_dcp_path>("customDcpPath"),
      field<&R::custom_lut_path>("customLutPath"),
      field<&R::custom_lut_strength>("customLutStrength").slider("opticsDb.lutStrength", 0, 100),
  };
};

// Compiled once, in optics_profile.cpp.
extern template struct RecordIo<OpticsProfileSettings>;

}  // namespace zavren::contracts::json
