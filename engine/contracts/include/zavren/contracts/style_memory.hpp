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
