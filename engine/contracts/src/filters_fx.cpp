#include "zavren/contracts/filters_fx.hpp"

#include <algorithm>

#include "section_scaling.hpp"
#include "zavren/contracts/filters_fx_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {
namespace {

constexpr float kActiveAbove = 0.5f;

// The UTF-8 encodings of the Unicode White_Space characters. Matching whole encodings at either
// end of a well-formed UTF-8 text removes exactly those characters: no encoding here can be the
// tail of a longer character, since each starts with an ASCII or a lead byte.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
    "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t white_space_prefix(std::string_view text) {
  for (std::string_view ws : kWhiteSpace) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  for (std::string_view ws : kWhiteSpace) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

// A look id trimmed, or none when it is absent or blank.
std::optional<std::string> trimmed_look_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string_view trimmed = trim_white_space(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return text;
}

bool ActiveFilterState::is_active() const {
  return filter_id && !is_blank(*filter_id) && intensity > kActiveAbove;
}

bool ActiveEffectLayer::is_active() const {
  return enabled && !is_blank(effect_id) && intensity > kActiveAbove;
}

ActiveEffectLayer ActiveEffectLayer::sanitized() const {
  ActiveEffectLayer out = *this;
  out.effect_id = std::string(trim_white_space(effect_id));
  clamp_ranges(out, *this);
  return out;
}

std::vector<ActiveEffectLayer> ActiveEffectLayer::sanitize_list(
    const std::vector<ActiveEffectLayer>& layers) {
  const std::size_t looked_at = std::min(layers.size(), kMaxLayers);
  std::vector<ActiveEffectLayer> out;
  out.reserve(looked_at);
  for (std::size_t i = 0; i < looked_at; ++i) {
    ActiveEffectLayer layer = layers[i].sanitized();
    if (!layer.effect_id.empty()) out.push_back(std::move(layer));
  }
  return out;
}

std::vector<ActiveEffectLayer> ActiveEffectLayer::scale_list(
    const std::vector<ActiveEffectLayer>& layers, float t) {
  std::vector<ActiveEffectLayer> out = layers;
  for (ActiveEffectLayer& layer : out) {
    // At factor 0 nothing is carried: an infinite intensity must not turn into a NaN, which
    // sanitizing would replace by the full default strength.
    layer.intensity = t == 0.0f ? 0.0f : layer.intensity * t;
  }
  return out;
}

bool FiltersFxSettings::is_active() const {
  return filter.is_active() ||
         std::any_of(effects.begin(), effects.end(),
                     [](const ActiveEffectLayer& layer) { return layer.is_active(); });
}

FiltersFxSettings FiltersFxSettings::sanitized() const {
  FiltersFxSettings out;
  out.filter.filter_id = trimmed_look_id(filter.filter_id);
  clamp_ranges(out.filter, filter);
  out.effects = ActiveEffectLayer::sanitize_list(effects);
  return out;
}

FiltersFxSettings FiltersFxSettings::scaled(float t) const {
  const float k = detail::section_intensity(t);
  FiltersFxSettings out;
  out.filter.filter_id = detail::intensity_keeps_switches(k) ? filter.filter_id : std::nullopt;
  // As for the layers: at factor 0 nothing is carried, also from an infinite intensity (whose
  // product would be a NaN that sanitizing replaces by the full default strength).
  out.filter.intensity = k == 0.0f ? 0.0f : filter.intensity * k;
  out.effects = ActiveEffectLayer::scale_list(effects, k);
  return out.sanitized();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<ActiveFilterState>;
template struct RecordIo<ActiveEffectLayer>;
template struct RecordIo<FiltersFxSettings>;

}  // namespace zavren::contracts::json
