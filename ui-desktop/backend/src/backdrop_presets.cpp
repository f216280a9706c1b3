#include "zavren/backend/backdrop_presets.hpp"

#include <array>
#include <initializer_list>

namespace zavren::backend {

namespace {

using bridge_records::ProceduralBackdropStyle;
using bridge_records::Rgb8;

struct ScenePreset {
  std::initializer_list<std::string_view> ids;
  ProceduralBackdropStyle style;
  Rgb8 primary;
  Rgb8 accent;
  std::uint32_t seed;
  float harmonize_light;
  float rim_light_wrap;
  float virtual_aperture_f;
};

const std::array<ScenePreset, 9> kScenes = {{
    {{"neon", "neon_city", "neon_street"},
     ProceduralBackdropStyle::NeonRainyStreet,
     {14, 12, 28},
     {236, 86, 168},
     153,
     78,
     62,
     1.6f},
    {{"city", "city_night"},
     ProceduralBackdropStyle::CityNightBokeh,
     {14, 18, 32},
     {246, 194, 98},
     101,
     76,
     58,
     1.6f},
    {{"park", "park_spring", "park_sunlit"},
     ProceduralBackdropStyle::ParkFoliageBokeh,
     {34, 74, 38},
     {202, 226, 120},
     81,
     68,
     48,
     2.0f},
    {{"autumn", "park_autumn"},
     ProceduralBackdropStyle::AutumnParkGolden,
     {122, 64, 24},
     {242, 176, 64},
     91,
     72,
     52,
     2.0f},
    {{"forest", "forest_rays"},
     ProceduralBackdropStyle::SunlitForestPath,
     {18, 44, 24},
     {246, 208, 118},
     154,
     70,
     54,
     1.8f},
    {{"tunnel", "night_tunnel"},
     ProceduralBackdropStyle::NightTunnelLights,
     {12, 16, 24},
     {248, 176, 82},
     151,
     80,
     64,
     1.8f},
    {{"beach", "beach_sunset", "sunset_beach"},
     ProceduralBackdropStyle::SunsetBeachGlow,
     {42, 62, 92},
     {248, 162, 84},
     111,
     72,
     56,
     2.0f},
    {{"christmas", "christmas_lights"},
     ProceduralBackdropStyle::ChristmasWarmLights,
     {28, 18, 14},
     {250, 206, 104},
     121,
     74,
     58,
     1.6f},
    {{"office", "office_glass", "modern_office"},
     ProceduralBackdropStyle::CorporateOfficeGlass,
     {52, 66, 82},
     {186, 204, 218},
     141,
     64,
     42,
     2.2f},
}};

const ScenePreset kOtherScene = {
    {}, ProceduralBackdropStyle::OldMastersCanvas, {54, 46, 40}, {162, 134, 104}, 12, 64, 44, 2.0f};

const ScenePreset& preset_for(std::string_view scene_id) {
  for (const ScenePreset& p : kScenes) {
    for (std::string_view id : p.ids) {
      if (id == scene_id) return p;
    }
  }
  return kOtherScene;
}

}  // namespace

bridge_records::BackdropComposeSettings pick_backdrop_preset_for_scene(std::string_view scene_id) {
  const ScenePreset& p = preset_for(scene_id);
  bridge_records::BackdropComposeSettings s;
  s.style = p.style;
  s.primary_rgb = p.primary;
  s.accent_rgb = p.accent;
  s.seed = p.seed;
  s.custom_path = std::nullopt;
  s.edge_decontaminate = 78;
  s.edge_feather_px = 3;
  s.edge_shift_px = 0;
  s.harmonize_light = p.harmonize_light;
  s.rim_light_wrap = p.rim_light_wrap;
  s.virtual_aperture_f = p.virtual_aperture_f;
  s.ground_shadow = 54;
  s.bg_scale = 1;
  s.bg_offset_x = 0;
  s.bg_offset_y = 0;
  s.bg_rotation_deg = 0;
  s.bg_flip_h = false;
  return s;
}

}  // namespace zavren::backend
