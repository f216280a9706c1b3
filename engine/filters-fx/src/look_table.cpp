/*
 * Turns the compiled look rows into preset records and serves them as lists and by id. The first
 * call to one of the three public functions builds the table, and later calls share it unchanged.
 * Categories are filled before the looks, because each look copies the keywords of its category.
 * The returned spans and pointers refer to the table itself, so callers do not own them.
 */
#include <unordered_map>
#include <vector>

#include "look_rows.hpp"

namespace zavren::filters_fx {

namespace {

std::array<float, 3> unit_rgb(const Rgb8& c) {
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
}

LookParams params_of(const detail::LookRow& row) {
  LookParams p;
  // The indices follow the order listed at LookRow::amounts; a change there has to be made here
  // too.
  const float* a = row.amounts;
  p.exposure = a[0];
  p.contrast = a[1];
  p.highlights = a[2];
  p.shadows = a[3];
  p.fade = a[4];
  p.temperature = a[5];
  p.tint = a[6];
  p.vibrance = a[7];
  p.saturation = a[8];
  p.teal_orange = a[9];
  p.greens = a[10];
  p.blues = a[11];
  p.vignette = a[12];
  p.grain = a[13];
  if (row.split.strength > 0.0f) {
    p.split_shadow = unit_rgb(row.split.shadow);
    p.split_highlight = unit_rgb(row.split.highlight);
    p.split_strength = row.split.strength;
  }
  if (row.glow.present)
    p.glow = LookGlow{row.glow.strength, row.glow.x, row.glow.y, row.glow.color};
  // Toning is taken only together with mono weights; a tone on a colour look is ignored.
  if (row.mono.present) {
    p.mono_weights = std::array<float, 3>{row.mono.r, row.mono.g, row.mono.b};
    if (row.tone.present) p.toning = LookToning{row.tone.shadow, row.tone.highlight};
  }
  return p;
}

struct LookTable {
  std::vector<LookCategory> categories;
  std::vector<LookPreset> looks;
  // The keys are views of the ids inside looks, so moving or editing those strings would leave
  // them dangling.
  std::unordered_map<std::string_view, std::size_t> by_id;
};

const LookTable& table() {
  static const LookTable t = [] {
    LookTable out;
    for (const detail::LookCategoryRow& c : detail::kLookCategories)
      out.categories.push_back({c.id, c.keywords});
    out.looks.reserve(detail::kLookCount);
    for (const detail::LookRow& row : detail::kLookRows) {
      // Stays empty when no category has the row's id.
      std::string_view keywords;
      for (const LookCategory& c : out.categories)
        if (c.id == row.category) keywords = c.keywords;
      out.looks.push_back(LookPreset{row.id,
                                     row.category,
                                     {row.en, row.es, row.pl},
                                     std::string(keywords),
                                     85.0f,
                                     row.swatch_a,
                                     row.swatch_b,
                                     params_of(row)});
    }
    // The strings live in the vector, which never changes again.
    for (std::size_t i = 0; i < out.looks.size(); ++i) out.by_id.emplace(out.looks[i].id, i);
    return out;
  }();
  return t;
}

}  // namespace

std::span<const LookCategory> look_categories() {
  return table().categories;
}

std::span<const LookPreset> look_presets() {
  return table().looks;
}

// Returns null for an unknown id. If two rows shared an id, the first would be found, since
// emplace keeps the existing entry.
const LookPreset* find_look_preset(std::string_view id) {
  const LookTable& t = table();
  auto it = t.by_id.find(id);
  return it == t.by_id.end() ? nullptr : &t.looks[it->second];
}

}  // namespace zavren::filters_fx
