// One backdrop request of the studio (`BackdropComposeSettings`): the kind of backdrop, its
// colours and seed or the user's picture, and the integration controls of the compositor; and one
// entry of the backdrop gallery (`BackdropCatalogEntry`). Their JSON forms belong to the command
// records (zavren/bridge_records/tool_settings_records.hpp); the backdrop engine
// (zavren/backdrops) gives the numbers their effect. Every number is kept as sent and used only
// through the clamps of the compositor.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zavren::contracts {

enum class ProceduralBackdropStyle : std::uint8_t {
  OldMastersCanvas,
  CrushedMuslin,
  CycloramaSpotlight,
  VenetianWindowLight,
  ConcreteLoft,
  BrickLoft,
  WarmWoodStudio,
  ParkFoliageBokeh,
  AutumnParkGolden,
  CityNightBokeh,
  NightTunnelLights,
  NeonRainyStreet,
  SunlitForestPath,
  SunsetBeachGlow,
  ChristmasWarmLights,
  CorporateOfficeGlass,
  WeddingFloralArch,
  CustomImageFile,
};

inline constexpr std::size_t kProceduralBackdropStyleCount = 18;

struct BackdropCatalogEntry {
  std::string id;
  std::string name;
  std::string category;
  ProceduralBackdropStyle style = ProceduralBackdropStyle::OldMastersCanvas;
  std::array<std::uint8_t, 3> primary_rgb{};
  std::array<std::uint8_t, 3> accent_rgb{};
  std::uint32_t seed = 0;
  std::optional<std::string> custom_path;
  bool operator==(const BackdropCatalogEntry&) const = default;
};

struct BackdropComposeSettings {
  ProceduralBackdropStyle style = ProceduralBackdropStyle::OldMastersCanvas;
  std::array<std::uint8_t, 3> primary_rgb{52, 46, 42};
  std::array<std::uint8_t, 3> accent_rgb{135, 118, 96};
  std::uint32_t seed = 101;
  std::optional<std::string> custom_path;  // the picture of `CustomImageFile`
  float edge_decontaminate = 65.0f;        // percent
  float edge_feather_px = 3.0f;
  float edge_shift_px = 0.0f;  // positive grows the subject
  float harmonize_light = 55.0f;
  float rim_light_wrap = 35.0f;
  float virtual_aperture_f = 2.0f;
  float ground_shadow = 50.0f;
  float bg_scale = 1.0f;
  float bg_offset_x = 0.0f;  // fraction of the width
  float bg_offset_y = 0.0f;  // fraction of the height
  bool bg_flip_h = false;
  std::int32_t bg_rotation_deg = 0;  // only 90, 180 and 270 (after reduction) turn it
  bool operator==(const BackdropComposeSettings&) const = default;
};

}  // namespace zavren::contracts
