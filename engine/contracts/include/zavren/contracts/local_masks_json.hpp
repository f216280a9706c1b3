// The JSON form of the records of local_masks.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/local_masks.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<MaskKind> {
  static constexpr std::string_view name = "MaskKind";
  static constexpr std::array<std::string_view, 5> names = {
      "brush", "linear_gradient", "radial_gradient", "color_range", "luminance_range"};
};

template <>
struct RecordJson<MaskBrushStroke> {
  using R = MaskBrushStroke;
  static constexpr std::string_view name = "MaskBrushStroke";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::points>("points"),
      field<&R::radius>("radius").range(0.005f, 0.35f),
      field<&R::feather>("feather").slider("retouch.feather", 0, 1, 0.01f),
      field<&R::opacity>("opacity").slider("masks.opacity", 0.05f, 1, 0.01f),
      field<&R::erase>("erase"),
      field<&R::edge_aware>("edgeAware"),
  };
};

template <>
struct RecordJson<MaskLocalAdjustments> {
  using R = MaskLocalAdjustments;
  static constexpr std::string_view name = "MaskLocalAdjustments";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::exposure>("exposure").slider("inspector.exposure", -3, 3, 0.05f),
      field<&R::contrast>("contrast").slider("inspector.contrast", -100, 100),
      field<&R::highlights>("highlights").slider("develop.highlights", -100, 100),
      field<&R::shadows>("shadows").slider("develop.shadows", -100, 100),
      field<&R::warmth>("warmth").slider("inspector.warmth", -100, 100),
      field<&R::tint>("tint").slider("develop.tint", -100, 100),
      field<&R::saturation>("saturation").slider("inspector.saturation", -100, 100),
      field<&R::clarity>("clarity").slider("develop.clarity", -100, 100),
      field<&R::skin_smooth>("skinSmooth").slider("masks.localSkinSmooth", 0, 100),
  };
};

template <>
struct RecordJson<ManualMask> {
  using R = ManualMask;
  static constexpr std::string_view name = "ManualMask";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::kind>("kind"),
      field<&R::enabled>("enabled"),
      field<&R::inverted>("inverted"),
      field<&R::opacity>("opacity").slider("masks.opacity", 0, 100),
      // A new mask starts its feather by kind (the masks panel); the record's default is 45.
      field<&R::feather>("feather").slider("retouch.feather", 0, 100),
      field<&R::strokes>("strokes"),
      field<&R::start>("start").range(0.0f, 1.0f),
      field<&R::end>("end").range(0.0f, 1.0f),
      field<&R::center>("center").range(0.0f, 1.0f),
      field<&R::radius_x>("radiusX").range(0.02f, 1.0f),
      field<&R::radius_y>("radiusY").range(0.02f, 1.0f),
      field<&R::target_rgb>("targetRgb").range(0.0f, 1.0f),
      field<&R::color_tolerance>("colorTolerance").slider("masks.colorTolerance", 2, 100),
      field<&R::luma_min>("lumaMin").slider("masks.lumaMin", 0, 1, 0.01f),
      // Its slider runs 0..1; sanitizing raises it to lumaMin.
      field<&R::luma_max>("lumaMax").slider("masks.lumaMax", 0, 1, 0.01f),
      field<&R::adjustments>("adjustments"),
  };
};

template <>
struct RecordJson<ManualMasksState> {
  using R = ManualMasksState;
  static constexpr std::string_view name = "ManualMasksState";
  static constexpr bool has_record_default = true;
  // A section beyond the list limits of sanitize.hpp is refused.
  static std::optional<std::string> admit(R& r);
  static constexpr std::array fields = {
      field<&R::show_overlay>("showOverlay"),
      field<&R::active_mask_id>("activeMaskId"),
      field<&R::masks>("masks"),
  };
};

// Compiled once, in local_masks.cpp.
extern template struct RecordIo<MaskBrushStroke>;
extern template struct RecordIo<MaskLocalAdjustments>;
extern template struct RecordIo<ManualMask>;
extern template struct RecordIo<ManualMasksState>;

}  // namespace zavren::contracts::json
