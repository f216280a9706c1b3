// The JSON form of the records of optics_crop.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/optics_crop.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<CropAspect> {
  static constexpr std::string_view name = "CropAspect";
  static constexpr std::array<std::string_view, 7> names = {
      "original", "free", "ratio2x3", "ratio4x5", "ratio5x7", "ratio1x1", "ratio16x9"};
};

template <>
struct RecordJson<OpticsCrop> {
  static constexpr std::string_view name = "OpticsCrop";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&OpticsCrop::rotation_deg>("rotationDeg").slider("develop.rotation", -45, 45, 0.5),
      field<&OpticsCrop::lens_distortion>("lensDistortion")
          .slider("develop.lensDistortion", -50, 50),
      field<&OpticsCrop::vertical_perspective>("verticalPerspective")
          .slider("develop.verticalPersp", -50, 50),
      field<&OpticsCrop::horizontal_perspective>("horizontalPerspective")
          .slider("develop.horizontalPersp", -50, 50),
      field<&OpticsCrop::crop_aspect>("cropAspect"),
      // The crop position is clamped by hand after the size: it keeps the crop inside the image.
      field<&OpticsCrop::crop_x>("cropX"),
      field<&OpticsCrop::crop_y>("cropY"),
      field<&OpticsCrop::crop_w>("cropW").range(0.1f, 1.0f),
      field<&OpticsCrop::crop_h>("cropH").range(0.1f, 1.0f),
  };
};

// Compiled once, in optics_crop.cpp.
extern template struct RecordIo<OpticsCrop>;

}  // namespace zavren::contracts::json
