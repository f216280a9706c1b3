// The JSON form of the records of style_memory.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/style_memory.hpp"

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
