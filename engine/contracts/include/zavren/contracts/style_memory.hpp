// The learned style-memory profile of the installation and its JSON text.
//
// The catalogue keeps one profile as compact JSON text; how it is learned and used belongs to the
// catalogue store. This header fixes the fields, the default (`UserStyleMemoryProfile{}`) and the
// text form:
//   - no key is required: missing keys and missing trailing array elements take the default;
//   - "toolUsage" is an array of [name, count] pairs, each exactly two items;
//   - "lastLearnedPhotoKey" is a string or null; null is refused everywhere else.
//
// The sixteen learned means are always written as numbers: a mean that is not finite is written
// as that mean's default, because the reader refuses null for them and a single bad mean would
// otherwise make the whole stored profile unreadable (and the catalogue would fall back to the
// default profile, losing everything learned).
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts {

// One tool with its use count; written as the pair ["name", count].
struct ToolUsageEntry {
  std::string name;
  std::uint32_t count = 0;

  bool operator==(const ToolUsageEntry&) const = default;
};

struct UserStyleMemoryProfile {
  bool enabled = true;
  std::uint32_t learned_photos_count = 0;
  std::uint32_t manual_adjustments_count = 0;
  std::uint32_t ai_undone_count = 0;
  // Means of the develop sliders.
  float avg_exposure = 0.0f;
  float avg_contrast = 0.0f;
  float avg_highlights = 0.0f;
  float avg_shadows = 0.0f;
  float avg_warmth = 0.0f;
  float avg_tint = 0.0f;
  float avg_vibrance = 0.0f;
  float avg_clarity = 0.0f;
  float avg_vignette = 0.0f;
  // Means of the AI retouch sliders, in percent.
  float avg_skin_smooth = 32.0f;
  float avg_preserve_pores = 88.0f;
  float avg_eye_brighten = 26.0f;
  float avg_teeth_whiten = 24.0f;
  float avg_dark_circles = 28.0f;
  float avg_bokeh = 30.0f;
  float avg_relight = 20.0f;
  // Most used tools, descending by count (kept as read; the learning maintains the order).
  std::vector<ToolUsageEntry> tool_usage;
  // Assistant actions that the photographer undid, oldest first.
  std::vector<std::string> disliked_actions;
  std::optional<std::string> last_learned_photo_key;

  bool operator==(const UserStyleMemoryProfile&) const = default;
};

}  // namespace zavren::contracts

namespace zavren::contracts::json {

// Written as the pair ["name", count]; read back from exactly that (style_memory.cpp).
template <>
struct PageForm<ToolUsageEntry> {
  static constexpr const PageType* parts[] = {&kPageType<std::string>, &kPageType<std::uint32_t>};
  static constexpr PageType type = page_tuple_form(parts);
};

template <>
struct Codec<ToolUsageEntry> {
  template <class Source>
  static JsonResult<void> read(Source& src, ToolUsageEntry& out);
  static void write(Writer& w, const ToolUsageEntry& v);
};

namespace detail {

// Writes `mean`, or `fallback` when the mean is not finite.
void write_style_mean(Writer& w, float mean, float fallback);

// A learned mean: read like any float member, written as the member's default when not finite.
template <auto Member>
constexpr Field<UserStyleMemoryProfile> style_mean_field(std::string_view key) {
  Field<UserStyleMemoryProfile> f = field<Member>(key);
  f.write = [](Writer& w, const UserStyleMemoryProfile& p) {
    write_style_mean(w, p.*Member, UserStyleMemoryProfile{}.*Member);
  };
  return f;
}

}  // namespace detail

template <>
struct RecordJson<UserStyleMemoryProfile> {
  using P = UserStyleMemoryProfile;
  static constexpr std::string_view name = "UserStyleMemoryProfile";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&P::enabled>("enabled"),
      field<&P::learned_photos_count>("learnedPhotosCount"),
      field<&P::manual_adjustments_count>("manualAdjustmentsCount"),
      field<&P::ai_undone_count>("aiUndoneCount"),
      detail::style_mean_field<&P::avg_exposure>("avgExposure"),
      detail::style_mean_field<&P::avg_contrast>("avgContrast"),
      detail::style_mean_field<&P::avg_highlights>("avgHighlights"),
      detail::style_mean_field<&P::avg_shadows>("avgShadows"),
      detail::style_mean_field<&P::avg_warmth>("avgWarmth"),
      detail::style_mean_field<&P::avg_tint>("avgTint"),
      detail::style_mean_field<&P::avg_vibrance>("avgVibrance"),
      detail::style_mean_field<&P::avg_clarity>("avgClarity"),
      detail::style_mean_field<&P::avg_vignette>("avgVignette"),
      detail::style_mean_field<&P::avg_skin_smooth>("avgSkinSmooth"),
      detail::style_mean_field<&P::avg_preserve_pores>("avgPreservePores"),
      detail::style_mean_field<&P::avg_eye_brighten>("avgEyeBrighten"),
      detail::style_mean_field<&P::avg_teeth_whiten>("avgTeethWhiten"),
      detail::style_mean_field<&P::avg_dark_circles>("avgDarkCircles"),
      detail::style_mean_field<&P::avg_bokeh>("avgBokeh"),
      detail::style_mean_field<&P::avg_relight>("avgRelight"),
      field<&P::tool_usage>("toolUsage"),
      field<&P::disliked_actions>("dislikedActions"),
      field<&P::last_learned_photo_key>("lastLearnedPhotoKey"),
  };
};

// Compiled once, in style_memory.cpp.
extern template struct RecordIo<UserStyleMemoryProfile>;

}  // namespace zavren::contracts::json
