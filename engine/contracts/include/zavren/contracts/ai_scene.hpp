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
