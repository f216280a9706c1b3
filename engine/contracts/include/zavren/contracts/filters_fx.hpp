// The creative filter section of the develop settings: one optional colour look
// (`ActiveFilterState`) and a stack of placed optical-effect layers (`ActiveEffectLayer`), drawn
// in list order. Look and effect ids name entries of the creative filter catalogues; they are
// trimmed of white space by sanitizing and count as absent when blank.
//
// The records hold whatever they were given; consumers read `sanitized()`.
//
// Thread safety: plain values; every operation is a pure function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavren::contracts {

// `text` without the Unicode White_Space characters (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, in UTF-8) at either end.
std::string_view trim_white_space(std::string_view text);

// The colour look choice.
struct ActiveFilterState {
  std::optional<std::string> filter_id;  // none: no look
  float intensity = 85.0f;               // 0..100

  // A look id is present and not blank, and the intensity is above 0.5.
  bool is_active() const;

  bool operator==(const ActiveFilterState&) const = default;
};

// One effect layer: a preset of the effect catalogue with its placement.
struct ActiveEffectLayer {
  // Sanitizing keeps at most this many layers: the first ones of the list.
  static constexpr std::size_t kMaxLayers = 12;

  std::string uid = "fx-1";  // carried unchanged, never trimmed
  std::string effect_id;     // blank: the layer is removed by sanitizing
  bool enabled = true;
  float intensity = 75.0f;  // 0..100
  float pos_x = 0.2f;       // 0..1, fraction of the image width
  float pos_y = 0.15f;      // 0..1, fraction of the image height
  float scale = 1.0f;       // 0.2..2.5
  float angle_deg = 0.0f;   // -180..180, clamped, not wrapped
  float warmth = 0.0f;      // -100..100
  std::uint32_t seed = 42;  // the same seed gives the same pattern

  // Enabled, the effect id is not blank and the intensity is above 0.5.
  bool is_active() const;

  // The effect id trimmed and every number in its range (a NaN becomes the member's default);
  // uid, enabled and seed unchanged.
  ActiveEffectLayer sanitized() const;

  // The first `kMaxLayers` entries, each sanitized, without those whose effect id is blank
  // (which still count towards the limit); order kept.
  static std::vector<ActiveEffectLayer> sanitize_list(const std::vector<ActiveEffectLayer>& layers);

  // A copy with every intensity multiplied by `t` (at t = 0 every intensity becomes 0, also an
  // infinite one); nothing else changes.
  static std::vector<ActiveEffectLayer> scale_list(const std::vector<ActiveEffectLayer>& layers,
                                                   float t);

  bool operator==(const ActiveEffectLayer&) const = default;
};

struct FiltersFxSettings {
  ActiveFilterState filter;
  std::vector<ActiveEffectLayer> effects;

  // The look active, or any layer of the whole list active (also past the twelfth).
  bool is_active() const;

  // Look id trimmed (blank becomes none), look intensity in 0..100, layers through
  // `ActiveEffectLayer::sanitize_list`.
  FiltersFxSettings sanitized() const;

  // The section applied at intensity `t` (clamped to 0..1; NaN counts as 0): the look kept only
  // above 0.01, the look and layer intensities multiplied by t; the result is sanitized. Layers
  // are never removed by a small t, only weakened.
  FiltersFxSettings scaled(float t) const;

  bool operator==(const FiltersFxSettings&) const = default;
};

}  // namespace zavren::contracts
