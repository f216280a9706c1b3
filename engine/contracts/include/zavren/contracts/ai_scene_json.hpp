// The JSON form of the records of ai_scene.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/ai_scene.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<BgReplacePreset> {
  static constexpr std::string_view name = "BgReplacePreset";
  static constexpr std::array<std::string_view, 9> names = {
      "none",          "pure_black",        "pure_white",
      "studio_carbon", "studio_warm_cream", "studio_misty_grey",
      "golden_bokeh",  "solid_color",       "custom_image",
  };
};

template <>
struct RecordJson<MagicEraseStroke> {
  using R = MagicEraseStroke;
  static constexpr std::string_view name = "MagicEraseStroke";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::points>("points"),
      field<&R::radius>("radius").range(0.005f, 0.25f),
  };
};

template <>
struct RecordJson<AiSceneSettings> {
  using R = AiSceneSettings;
  static constexpr std::string_view name = "AiSceneSettings";
  static constexpr bool has_record_default = true;
  // A section beyond the list limits of sanitize.hpp is refused.
  static std::optional<std::string> admit(R& r);
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::bokeh_strength>("bokehStrength").slider("aiScene.bokehStrength", 0, 100),
      field<&R::focus_depth_offset>("focusDepthOffset").slider("aiScene.focusOffset", -50, 50),
      field<&R::bokeh_specular>("bokehSpecular").slider("aiScene.bokehSpecular", 0, 100),
      field<&R::bg_exposure>("bgExposure").slider("aiScene.bgExposure", -2, 2, 0.05),
      field<&R::bg_warmth>("bgWarmth").slider("aiScene.bgWarmth", -100, 100),
      field<&R::bg_saturation>("bgSaturation").slider("aiScene.bgSaturation", -100, 100),
      field<&R::bg_backdrop_smooth>("bgBackdropSmooth").slider("aiScene.backdropSmooth", 0, 100),
      field<&R::bg_replace_preset>("bgReplacePreset"),
      field<&R::bg_replace_custom_rgb>("bgReplaceCustomRgb"),
      field<&R::bg_replace_custom_path>("bgReplaceCustomPath"),
      field<&R::bg_replace_feather>("bgReplaceFeather").slider("aiScene.edgeFeather", 0, 100),
      field<&R::bg_edge_shift>("bgEdgeShift").slider("aiScene.edgeShift", -10, 10, 0.5),
      field<&R::relight_strength>("relightStrength").slider("aiScene.relightStrength", 0, 100),
      field<&R::relight_angle_deg>("relightAngleDeg").slider("aiScene.relightAngle", -180, 180),
      field<&R::relight_warmth>("relightWarmth").slider("aiScene.relightWarmth", -50, 50),
      field<&R::magic_erase_strokes>("magicEraseStrokes"),
      field<&R::night_rescue_strength>("nightRescueStrength").slider("aiScene.nightRescue", 0, 100),
      field<&R::deblur_strength>("deblurStrength").slider("aiScene.deblur", 0, 100),
  };
};

// Compiled once, in ai_scene.cpp.
extern template struct RecordIo<MagicEraseStroke>;
extern template struct RecordIo<AiSceneSettings>;

}  // namespace zavren::contracts::json
