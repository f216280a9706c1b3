// The records of the smart brushes: the effect a brush paints, one painted stroke, a user's own
// brush preset blending several effects, and an entry of the built-in brush catalogue.
//
// Strokes and presets are read from command arguments as sent (nothing is clamped) and written
// back in the layers state; catalogue entries are written only.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::brush_engine {

// The order is part of the data format: EnumJson below lists its names by position, so value 0
// pairs with "de_shine_glare" and value 30 with "healing_poisson". An effect inserted here needs
// its name at the same place there, and the catalogue follows this order too.
enum class SmartBrushEffect : std::uint8_t {
  DeShineGlare,
  ShadowLift,
  BlemishAcne,
  MagicEraseInpaint,
  RednessNeutralize,
  JaundiceCalm,
  DefringeColor,
  SkinSmoothPores,
  EyeBrightenIris,
  TeethWhiten,
  LipEnhance,
  ClothesDewrinkle,
  FlyawayHairReduce,
  DodgeSculpt,
  BurnSculpt,
  ExposurePaint,
  ContrastPaint,
  HighlightsPaint,
  ShadowsPaint,
  ClarityPaint,
  BokehBlurPaint,
  SharpenPaint,
  DenoisePaint,
  WarmthPaint,
  SaturationPaint,
  DesaturateColorPop,
  HueShiftPaint,
  SunGlowPaint,
  PaintColor,
  CloneStamp,
  HealingPoisson,
};
// Kept by hand, and it sizes the name array below. If it were larger than the list of names, the
// last entries would be empty names with no compile error; if smaller, the list would not compile.
inline constexpr std::size_t kSmartBrushEffectCount = 31;

// Holds the values as they were sent, so code that uses a stroke has to expect numbers outside the
// noted ranges, and NaN. The painting code does the clamping, not this record.
struct UniversalBrushStroke {
  std::string id;
  SmartBrushEffect effect = SmartBrushEffect::DeShineGlare;
  std::vector<std::array<float, 3>> points;  // x, y (0..1 of the image), pressure
  float radius = 0.0f;                       // fraction of the shorter image side
  float hardness = 0.0f;
  float opacity = 0.0f;   // percent
  float flow = 0.0f;      // percent
  float strength = 0.0f;  // percent; negative reverses the effect
  bool auto_mask_edges = false;
  // The painting code takes its colour from the first three bytes; the fourth does not affect the
  // paint colour.
  std::array<std::uint8_t, 4> color_rgba{};
  // Where clone and heal read from, relative to the painted pixel, in fractions of image width and
  // height: -0.08 on a photo 1000 pixels wide means 80 pixels to the left. When empty,
  // effect_params supplies an offset that depends on the effect.
  std::optional<std::array<float, 2>> source_offset;
  bool enabled = true;
  // Compares member by member, so a stroke that holds a NaN is unequal even to its own copy.
  bool operator==(const UniversalBrushStroke&) const = default;
};

struct CustomBrushPreset {
  std::string id;
  std::string name;
  // A list and not a map: the order is kept, and nothing here stops an effect from appearing
  // twice.
  std::vector<std::pair<SmartBrushEffect, float>> effects;  // effect and its weight
  float radius = 0.0f;
  float hardness = 0.0f;
  bool auto_mask_edges = false;
  bool operator==(const CustomBrushPreset&) const = default;
};

struct BrushCatalogEntry {
  SmartBrushEffect effect = SmartBrushEffect::DeShineGlare;
  std::string category;  // "cleanup", "portrait", "light_color" or "pixel"
  // May be negative for effects that work both ways; the highlights brush starts at -60, which
  // darkens.
  float default_strength = 0.0f;
  // Same unit as the stroke's radius, a fraction of the shorter image side.
  float default_radius = 0.0f;
  bool default_auto_mask = false;
  bool operator==(const BrushCatalogEntry&) const = default;
};

}  // namespace zavren::brush_engine

namespace zavren::contracts::json {

template <>
struct EnumJson<brush_engine::SmartBrushEffect> {
  static constexpr std::string_view name = "SmartBrushEffect";
  // Indexed by the enumerator's value. Renaming an entry changes the text that saved strokes and
  // presets are read by.
  static constexpr std::array<std::string_view, brush_engine::kSmartBrushEffectCount> names = {
      "de_shine_glare",      "shadow_lift",          "blemish_acne",    "magic_erase_inpaint",
      "redness_neutralize",  "jaundice_calm",        "defringe_color",  "skin_smooth_pores",
      "eye_brighten_iris",   "teeth_whiten",         "lip_enhance",     "clothes_dewrinkle",
      "flyaway_hair_reduce", "dodge_sculpt",         "burn_sculpt",     "exposure_paint",
      "contrast_paint",      "highlights_paint",     "shadows_paint",   "clarity_paint",
      "bokeh_blur_paint",    "sharpen_paint",        "denoise_paint",   "warmth_paint",
      "saturation_paint",    "desaturate_color_pop", "hue_shift_paint", "sun_glow_paint",
      "paint_color",         "clone_stamp",          "healing_poisson",
  };
};

template <>
struct RecordJson<brush_engine::UniversalBrushStroke> {
  using R = brush_engine::UniversalBrushStroke;
  static constexpr std::string_view name = "UniversalBrushStroke";
  static constexpr bool has_record_default = false;
  // Ties each member to its JSON key. Only sourceOffset may be absent, matching the optional
  // member. The slider ranges describe the controls and do not limit what is read. A starting
  // radius of 0.045 on a 4000 × 3000 photo is 135 pixels.
  static constexpr std::array fields = {
      field<&R::id>("id", Presence::Required),
      field<&R::effect>("effect", Presence::Required),
      field<&R::points>("points", Presence::Required),
      // The record has no defaults of its own: the sliders start at the brush panel's brush.
      field<&R::radius>("radius", Presence::Required)
          .slider("stage11.brushSize", 0.005f, 0.28f, 0.005f)
          .starts_at(0.045f),
      field<&R::hardness>("hardness", Presence::Required)
          .slider("stage11.brushHardness", 0, 0.98f, 0.01f)
          .starts_at(0.35f),
      field<&R::opacity>("opacity", Presence::Required)
          .slider("stage11.brushOpacity", 0, 100)
          .starts_at(100),
      field<&R::flow>("flow", Presence::Required).slider("retouch.flow", 5, 100).starts_at(85),
      field<&R::strength>("strength", Presence::Required)
          .slider("stage11.brushStrength", -100, 100)
          .starts_at(70),
      field<&R::auto_mask_edges>("autoMaskEdges", Presence::Required),
      field<&R::color_rgba>("colorRgba", Presence::Required),
      field<&R::source_offset>("sourceOffset", Presence::Optional),
      field<&R::enabled>("enabled", Presence::Required),
  };
};

template <>
struct RecordJson<brush_engine::CustomBrushPreset> {
  using R = brush_engine::CustomBrushPreset;
  static constexpr std::string_view name = "CustomBrushPreset";
  static constexpr bool has_record_default = false;
  // A preset has no starting values, so each key must be present; one that lacks "effects", for
  // example, is incomplete and not an empty preset.
  static constexpr std::array fields = {
      field<&R::id>("id", Presence::Required),
      field<&R::name>("name", Presence::Required),
      field<&R::effects>("effects", Presence::Required),
      field<&R::radius>("radius", Presence::Required),
      field<&R::hardness>("hardness", Presence::Required),
      field<&R::auto_mask_edges>("autoMaskEdges", Presence::Required),
  };
};

template <>
struct RecordJson<brush_engine::BrushCatalogEntry> {
  using R = brush_engine::BrushCatalogEntry;
  static constexpr std::string_view name = "BrushCatalogEntry";
  static constexpr bool has_record_default = true;
  // These entries only travel outwards, so no field states whether it must be present.
  static constexpr std::array fields = {
      field<&R::effect>("effect"),
      field<&R::category>("category"),
      field<&R::default_strength>("defaultStrength"),
      field<&R::default_radius>("defaultRadius"),
      field<&R::default_auto_mask>("defaultAutoMask"),
  };
};

}  // namespace zavren::contracts::json
