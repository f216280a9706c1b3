/*
 * Turns a scene id into a finished set of preview adjustments plus the texts that explain them.
 * The id picks one row of a fixed table; the row's slider changes are added to a copy of the
 * caller's adjustments, while its relight values replace what was there. An optional portrait step
 * then raises retouching values, and sanitized() runs last so that it sees the outcome of both. An
 * id with no row gets the last row, so a result comes back for whatever string is passed.
 */
#include "zavren/prompt_assistant/scene_lighting.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace zavren::prompt_assistant {

namespace {

// Rows are filled by position, so the eight floats on one line must keep the order the table uses.
// The two optionals tell "leave the caller's value" apart from 0, which would be a real angle or
// warmth.
struct SceneRow {
  std::initializer_list<std::string_view> ids;
  std::string_view label;
  std::string_view explanation;
  float exposure, warmth, contrast, highlights, shadows, vibrance, clarity, vignette;
  float relight_strength;
  std::optional<float> relight_angle;
  std::optional<float> relight_warmth;
};

// Built once on first use and kept for the whole run, which lets row_of hand out references. The
// row with no ids must stay last, because row_of falls back to it by position.
const std::array<SceneRow, 8>& scene_rows() {
  static const std::array<SceneRow, 8> rows = {{
      {{"park_autumn"},
       "Scene: Golden Autumn Park (Amber Sunlight + Bokeh f/2.0)",
       "Matched warm golden autumn light, rim glow & natural edge feathering",
       0.06f,
       14,
       0,
       0,
       0,
       12,
       0,
       0,
       34,
       std::nullopt,
       24.0f},
      {{"park", "forest", "park_spring", "park_sunlit", "forest_rays"},
       "Scene: Sunlit Park / Forest (Golden Bounce + Soft Bokeh f/2.0 + Edge Harmony)",
       "Harmonized daylight warmth, foliage rim-wrap, optical DOF & hair decontamination",
       0.1f,
       8,
       6,
       -12,
       14,
       10,
       0,
       0,
       30,
       -40.0f,
       18.0f},
      {{"neon", "city", "neon_city", "city_night", "neon_street"},
       "Scene: Night City Lights (Moody Exposure + Rim-Light + Bokeh f/1.8)",
       "Matched cool evening shadows, warm city bokeh rim-wrap & seamless hair edges",
       -0.14f,
       -8,
       12,
       0,
       0,
       12,
       0,
       0,
       44,
       -35.0f,
       16.0f},
      {{"tunnel", "night_tunnel"},
       "Scene: Night Tunnel (Overhead Warm Key + Cool Ambient Shadows + DOF f/1.8)",
       "Auto-matched subject exposure (-0.18 EV), overhead sodium rim-light & smooth cutout edges",
       -0.18f,
       -6,
       14,
       -16,
       -8,
       0,
       0,
       -16,
       48,
       -15.0f,
       22.0f},
      {{"beach", "beach_sunset", "sunset_beach"},
       "Scene: Golden Sunset Beach (Warm Backlight Rim + Optical Bokeh)",
       "Matched sunset color temperature, golden rim-wrap & horizon bokeh",
       0.08f,
       16,
       0,
       -18,
       0,
       0,
       0,
       0,
       38,
       45.0f,
       28.0f},
      {{"office", "office_glass", "modern_office"},
       "Scene: Modern Glass Office (Clean Daylight Key + f/2.2 Depth)",
       "Applied crisp architectural daylight balance & executive headshot depth",
       0,
       0,
       8,
       0,
       0,
       0,
       6,
       0,
       26,
       std::nullopt,
       4.0f},
      {{"christmas_lights"},
       "Scene: Warm Holiday Lights (Golden Fairy Bokeh f/1.6 + Cozy Glow)",
       "Balanced warm holiday skin lighting & fairy-light rim wrap",
       0,
       12,
       0,
       0,
       0,
       0,
       0,
       0,
       36,
       std::nullopt,
       26.0f},
      {{},
       "Scene: Editorial Harmonized Backdrop (Auto Cutout + Lighting Match)",
       "Cutout edges smoothed & harmonized \u2014 pick your own backdrop photo below anytime!",
       0,
       0,
       8,
       0,
       0,
       0,
       0,
       0,
       28,
       std::nullopt,
       std::nullopt},
  }};
  return rows;
}

const SceneRow& row_of(std::string_view id) {
  const auto& rows = scene_rows();
  for (const SceneRow& row : rows) {
    // Whole ids are compared, case included: "park" and "forest_rays" share a row, "Park" has
    // none. The first row that lists the id wins.
    if (std::find(row.ids.begin(), row.ids.end(), id) != row.ids.end()) return row;
  }
  // Reached by an empty or unlisted id such as "custom_ask" from scene_of, the one id returned
  // there that has no row here.
  return rows.back();
}

// A slider change of the row: none for a zero, else added and clamped.
void nudge(float& member, float delta, float bound) {
  // The sum is clamped, not the delta: 1.95 + 0.1 with bound 2 ends at 2. A zero delta leaves even
  // an out-of-range member as it is.
  if (delta != 0.0f) member = std::clamp(member + delta, -bound, bound);
}

}  // namespace

// Starts from `current` without changing it. Feeding a result back in adds the slider changes
// again, so warmth from "park_autumn" goes 0, 14, 28, while the relight strength stays at 34.
SceneLighting apply_scene_lighting(std::string_view scene_id, bool polish_portrait,
                                   const contracts::PreviewAdjustments& current) {
  contracts::PreviewAdjustments a = current;
  a.ai_scene.enabled = true;
  // Drops a backdrop preset picked earlier, so that it doesn't stay active under the scene's
  // lighting.
  a.ai_scene.bg_replace_preset = contracts::BgReplacePreset::None;
  const SceneRow& row = row_of(scene_id);
  nudge(a.exposure, row.exposure, 2.0f);
  nudge(a.warmth, row.warmth, 100.0f);
  nudge(a.contrast, row.contrast, 100.0f);
  nudge(a.highlights, row.highlights, 100.0f);
  nudge(a.shadows, row.shadows, 100.0f);
  nudge(a.vibrance, row.vibrance, 100.0f);
  nudge(a.clarity, row.clarity, 100.0f);
  nudge(a.vignette, row.vignette, 100.0f);
  a.ai_scene.relight_strength = row.relight_strength;
  // "park_autumn" and the office row give no angle and keep the caller's, whereas the tunnel row
  // forces -15.
  if (row.relight_angle) a.ai_scene.relight_angle_deg = *row.relight_angle;
  if (row.relight_warmth) a.ai_scene.relight_warmth = *row.relight_warmth;
  SceneLighting out;
  out.labels.emplace_back(row.label);
  out.explanations.emplace_back(row.explanation);
  if (polish_portrait) {
    contracts::AiPortraitSettings& p = a.ai_portrait;
    p.enabled = true;
    // Pore protection is set outright, even below the caller's value. The lines after it are
    // floors: a skin_smooth of 10 rises to 30, one of 50 stays 50.
    p.preserve_pores = 86.0f;
    p.blemish_remove = std::max(p.blemish_remove, 34.0f);
    p.skin_smooth = std::max(p.skin_smooth, 30.0f);
    p.eye_brighten = std::max(p.eye_brighten, 30.0f);
    p.dark_circles_reduce = std::max(p.dark_circles_reduce, 36.0f);
    p.eye_sharpen = std::max(p.eye_sharpen, 28.0f);
    // Polish adds a label but no explanation, so the two lists can differ in length; don't pair
    // them by index.
    out.labels.emplace_back("Natural Portrait Polish (Skin, Eyes & Under-Eyes)");
  }
  out.adjustments = a.sanitized();
  return out;
}

}  // namespace zavren::prompt_assistant
