// The AI scene section of the develop settings: depth bokeh, background tone, background
// replacement (`BgReplacePreset`, a custom colour or picture), relighting, magic-erase strokes
// (`MagicEraseStroke`), night rescue and deblur.
//
// The records hold whatever they were given; consumers read `sanitized()`.
//
// Thread safety: plain values; every operation is a pure const function.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

// The backdrop that replaces the background.
enum class BgReplacePreset : std::uint8_t {
  None,
  PureBlack,
  PureWhite,
  StudioCarbon,
  StudioWarmCream,
  StudioMistyGrey,
  GoldenBokeh,
  SolidColor,   // the colour `bg_replace_custom_rgb`
  CustomImage,  // the picture at `bg_replace_custom_path`
};

// One brush stroke of the magic eraser. Points are fractions of the image width and height;
// the radius is a fraction of the image diagonal.
struct MagicEraseStroke {
  std::string id = "erase-1";  // chosen by the interface, carried unchanged
  std::vector<std::array<float, 2>> points;
  float radius = 0.035f;

  // Each coordinate in 0..1 and the radius in 0.005..0.25 (NaN radius: the default). A point
  // with a NaN coordinate has no position to clamp and is left out; the stroke itself is kept,
  // also when no point remains.
  MagicEraseStroke sanitized() const;

  bool operator==(const MagicEraseStroke&) const = default;
};

struct AiSceneSettings {
  // Gates the sliders and the backdrop; the magic-erase strokes work either way.
  bool enabled = false;
  float bokeh_strength = 0.0f;      // 0..100
  float focus_depth_offset = 0.0f;  // -50..50
  float bokeh_specular = 38.0f;     // 0..100
  float bg_exposure = 0.0f;         // -2..2
  float bg_warmth = 0.0f;           // -100..100
  float bg_saturation = 0.0f;       // -100..100
  float bg_backdrop_smooth = 0.0f;  // 0..100
  BgReplacePreset bg_replace_preset = BgReplacePreset::None;
  std::array<std::uint8_t, 3> bg_replace_custom_rgb = {12, 12, 12};
  std::optional<std::string> bg_replace_custom_path;
  float bg_replace_feather = 55.0f;  // 0..100
  float bg_edge_shift = 0.0f;        // -10..10; negative shrinks the subject
  float relight_strength = 0.0f;     // 0..100
  float relight_angle_deg = -35.0f;  // -180..180, clamped, never wrapped
  float relight_warmth = 12.0f;      // -50..50
  std::vector<MagicEraseStroke> magic_erase_strokes;
  float night_rescue_strength = 0.0f;  // 0..100
  float deblur_strength = 0.0f;        // 0..100

  // Every number in its range (a NaN becomes the member's default) and every stroke sanitized,
  // none removed; preset, colour and path kept. Idempotent.
  AiSceneSettings sanitized() const;

  // Whether the section changes the image, judged on the values as stored: any magic-erase
  // stroke, or (when enabled) a strength, background change or backdrop beyond its threshold.
  bool is_active() const;

  // The section applied at intensity `t` (clamped to 0..1; NaN counts as 0): the strengths and
  // background changes multiplied by t, `enabled` and the backdrop kept only above 0.01, the
  // strokes dropped; the result is sanitized.
  AiSceneSettings scaled(float t) const;

  bool operator==(const AiSceneSettings&) const = default;
};

}  // namespace zavren::contracts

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
