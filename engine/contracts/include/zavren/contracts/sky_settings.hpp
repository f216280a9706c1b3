// One sky replacement request (`SkyReplaceSettings`): which sky (`SkyPreset`) or the user's
// picture, the horizon line and the strengths of relight, water reflection and edge feather. The
// JSON form belongs to the command records (zavren/bridge_records/tool_settings_records.hpp); the
// sky engine (zavren/sky) gives the numbers their effect. Every number is kept as sent and used
// only through the engine's clamps.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zavren::contracts {

enum class SkyPreset : std::uint8_t {
  GoldenSunset,
  AlpineBlue,
  DramaticStorm,
  CottonCandyDusk,
  NordicMist,
  StarryMilkyWay,
  MediterraneanCumulus,
  CustomFile,
};

struct SkyReplaceSettings {
  SkyPreset preset = SkyPreset::GoldenSunset;
  std::optional<std::string> custom_sky_path;  // the picture of `CustomFile`
  float horizon_y = 0.58f;                     // fraction of the height from the top
  float scene_relight = 55.0f;                 // percent
  float water_reflection = 35.0f;              // percent
  float edge_feather = 45.0f;                  // percent
  float shift_x = 0.0f;                        // sky widths; the sky wraps
  bool operator==(const SkyReplaceSettings&) const = default;
};

}  // namespace zavren::contracts
