// The colour looks: fixed bundles of grading values (`LookParams`) that `apply_look` renders onto
// an 8-bit RGBA picture at a strength, the table of the 160 built-in looks (`LookPreset`), and the
// filter stack that applies a photo's creative filter section (`apply_filter_stack`).
//
// Thread safety: every function is pure; the look table is built once, on first use, and is
// read-only afterwards, so any thread may call anything at any time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/image.hpp"

namespace zavren::filters_fx {

using Rgb8 = std::array<std::uint8_t, 3>;

struct LookGlow {
  float strength = 0.0f;
  float x = 0.0f;  // centre, 0 = left, 1 = right
  float y = 0.0f;  // centre, 0 = top, 1 = bottom
  Rgb8 color{};
};

struct LookToning {
  Rgb8 shadow{};     // what black becomes
  Rgb8 highlight{};  // what white becomes
};

// Every amount is signed and 0 means no change.
struct LookParams {
  std::optional<std::array<float, 3>> mono_weights;  // present: black and white
  std::optional<LookGlow> glow;
  float exposure = 0.0f;  // stops
  float contrast = 0.0f;
  float highlights = 0.0f;
  float shadows = 0.0f;
  float fade = 0.0f;
  float temperature = 0.0f;
  float tint = 0.0f;
  float vibrance = 0.0f;
  float saturation = 0.0f;
  float teal_orange = 0.0f;
  std::array<float, 3> split_shadow{0.5f, 0.5f, 0.5f};
  std::array<float, 3> split_highlight{0.5f, 0.5f, 0.5f};
  float split_strength = 0.0f;
  float greens = 0.0f;
  float blues = 0.0f;
  float vignette = 0.0f;
  float grain = 0.0f;
  std::optional<LookToning> toning;  // read only with mono_weights
};

struct LocalizedName {
  std::string en, es, pl;
};

struct LookPreset {
  std::string id;        // e.g. "sunset_golden_hour"
  std::string category;  // e.g. "sunset"
  LocalizedName name;
  std::string tags;  // the category's search words
  float default_intensity = 85.0f;
  Rgb8 swatch_a{}, swatch_b{};
  LookParams params;
};

// The nine categories in listing order: id and search words.
struct LookCategory {
  std::string_view id;
  std::string_view keywords;
};
std::span<const LookCategory> look_categories();

// The 160 looks in listing order (grouped by category).
std::span<const LookPreset> look_presets();
// Exact id match only; none for an unknown id.
const LookPreset* find_look_preset(std::string_view id);

// `params` at `strength` percent (clamped to 0..100; NaN counts as 0) onto a copy of `source`;
// alpha is kept. The same bytes on any number of threads.
contracts::ImageRgba8 apply_look(const contracts::ImageRgba8& source, const LookParams& params,
                                 float strength);

// The look of the section first, at its intensity, then the effect layers in list order. Ids that
// name no catalogue entry are skipped; inactive settings give an exact copy.
contracts::ImageRgba8 apply_filter_stack(const contracts::ImageRgba8& source,
                                         const contracts::FiltersFxSettings& settings);

// The look `look_id` at its default intensity, for its card; none when no look has the id.
std::optional<contracts::ImageRgba8> render_look_preview(const contracts::ImageRgba8& preview,
                                                         std::string_view look_id);

}  // namespace zavren::filters_fx

namespace zavren::filters_fx {

// The catalogue listing the interface receives, as compact JSON: {"filters": [...], "effects":
// [...]}, each look with "id", "category", "name" {"en", "es", "pl"}, "tags", "swatchA",
// "swatchB" and "defaultIntensity", in table order; each effect with the same seven and
// "defaultPosX", "defaultPosY", "defaultScale", "defaultAngleDeg", "defaultSeed", "hasPosition"
// and "hasAngle", in table order.
std::string catalog_listing_json();

}  // namespace zavren::filters_fx

namespace zavren::filters_fx {

// The look a free text names: its id, or its name or words of it in English, Spanish or Polish
// (case and surrounding blanks do not matter). The best-scoring look wins, a tie the later one in
// table order; none when nothing matches.
const LookPreset* search_look(std::string_view query);

}  // namespace zavren::filters_fx
