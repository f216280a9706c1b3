/*
 * Builds the table of built-in brushes with their starting strength, radius and edge masking:
 * seven for cleanup, eight for portraits, thirteen for light and colour, and three that place
 * pixels directly.
 */
#include <vector>

#include "zavren/brush_engine/brush_engine.hpp"

namespace zavren::brush_engine {

// Builds a new list on each call, which the caller owns and may change freely.
std::vector<BrushCatalogEntry> brush_list_catalog_items() {
  using E = SmartBrushEffect;
  // Rows follow the order of SmartBrushEffect. Strength is in percent and radius a fraction of the
  // shorter side. The first row repeats the 70 and 0.045 at which the stroke sliders start, so
  // change them together. The highlights brush alone starts negative: it is meant to pull bright
  // areas down.
  return {
      {E::DeShineGlare, "cleanup", 70.0f, 0.045f, true},
      {E::ShadowLift, "cleanup", 60.0f, 0.055f, true},
      {E::BlemishAcne, "cleanup", 85.0f, 0.022f, false},
      {E::MagicEraseInpaint, "cleanup", 95.0f, 0.04f, false},
      {E::RednessNeutralize, "cleanup", 65.0f, 0.05f, true},
      {E::JaundiceCalm, "cleanup", 60.0f, 0.05f, true},
      {E::DefringeColor, "cleanup", 80.0f, 0.03f, false},
      {E::SkinSmoothPores, "portrait", 65.0f, 0.055f, true},
      {E::EyeBrightenIris, "portrait", 60.0f, 0.025f, true},
      {E::TeethWhiten, "portrait", 65.0f, 0.025f, true},
      {E::LipEnhance, "portrait", 55.0f, 0.028f, true},
      {E::ClothesDewrinkle, "portrait", 70.0f, 0.06f, true},
      {E::FlyawayHairReduce, "portrait", 75.0f, 0.03f, false},
      {E::DodgeSculpt, "portrait", 45.0f, 0.05f, false},
      {E::BurnSculpt, "portrait", 45.0f, 0.05f, false},
      {E::ExposurePaint, "light_color", 50.0f, 0.07f, true},
      {E::ContrastPaint, "light_color", 55.0f, 0.07f, true},
      {E::HighlightsPaint, "light_color", -60.0f, 0.065f, true},
      {E::ShadowsPaint, "light_color", 60.0f, 0.065f, true},
      {E::ClarityPaint, "light_color", 55.0f, 0.06f, true},
      {E::BokehBlurPaint, "light_color", 70.0f, 0.08f, true},
      {E::SharpenPaint, "light_color", 65.0f, 0.045f, false},
      {E::DenoisePaint, "light_color", 70.0f, 0.07f, true},
      {E::WarmthPaint, "light_color", 45.0f, 0.075f, false},
      {E::SaturationPaint, "light_color", 50.0f, 0.065f, true},
      {E::DesaturateColorPop, "light_color", 95.0f, 0.075f, true},
      {E::HueShiftPaint, "light_color", 40.0f, 0.045f, true},
      {E::SunGlowPaint, "light_color", 55.0f, 0.11f, false},
      {E::PaintColor, "pixel", 85.0f, 0.035f, false},
      {E::CloneStamp, "pixel", 100.0f, 0.04f, false},
      {E::HealingPoisson, "pixel", 100.0f, 0.035f, false},
  };
}

}  // namespace zavren::brush_engine
