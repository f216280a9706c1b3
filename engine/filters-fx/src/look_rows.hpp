// The compiled rows of the look table, turned into `LookPreset` records by look_table.cpp.
#pragma once

#include <cstddef>

#include "zavren/filters_fx/looks.hpp"

namespace zavren::filters_fx::detail {

struct SplitRow {
  Rgb8 shadow{128, 128, 128}, highlight{128, 128, 128};
  float strength = 0.0f;
};
struct GlowRow {
  bool present = false;
  float strength = 0.0f, x = 0.0f, y = 0.0f;
  Rgb8 color{};
};
struct MonoRow {
  bool present = false;
  float r = 0.0f, g = 0.0f, b = 0.0f;
};
struct ToneRow {
  bool present = false;
  Rgb8 shadow{}, highlight{};
};
struct LookRow {
  const char* id;
  const char* category;
  const char* en;
  const char* es;
  const char* pl;
  Rgb8 swatch_a, swatch_b;
  // exposure, contrast, highlights, shadows, fade, temperature, tint, vibrance, saturation,
  // tealOrange, greens, blues, vignette, grain
  float amounts[14];
  SplitRow split;
  GlowRow glow;
  MonoRow mono;
  ToneRow tone;
};
struct LookCategoryRow {
  const char* id;
  const char* keywords;
  int count;
};

inline constexpr std::size_t kLookCategoryCount = 9;
inline constexpr std::size_t kLookCount = 160;
extern const LookCategoryRow kLookCategories[kLookCategoryCount];
extern const LookRow kLookRows[kLookCount];

}  // namespace zavren::filters_fx::detail
