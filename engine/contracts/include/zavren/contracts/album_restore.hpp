// One album rescue request (`AlbumRestoreSettings`): the print's corners, the straightening and
// quarter turn, and the strengths of the glare fill, even lighting, dust and scratch removal,
// colour and detail restoration in percent. The JSON form, with the restore tab's sliders,
// belongs to the command records (zavren/bridge_records/tool_settings_records.hpp); the restore
// engine (zavren/photo_scanner_restore) gives the numbers their effect. These defaults are what a
// stored step or a request without a field reads as.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>

namespace zavren::contracts {

struct AlbumRestoreSettings {
  // Top-left, top-right, bottom-right, bottom-left; x and y as fractions of the picture.
  std::array<std::array<float, 2>, 4> corners{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  bool apply_dewarp = true;
  std::int32_t rotate_deg = 0;
  float glare_remove = 78.0f;
  float glare_sensitivity = 55.0f;
  float flat_field_level = 50.0f;
  float dust_scratch_remove = 45.0f;
  float chemical_color_restore = 68.0f;
  float detail_restore = 55.0f;
  float identity_fidelity = 88.0f;
  bool colorize_bw = false;
  bool upscale2x = false;
  bool operator==(const AlbumRestoreSettings&) const = default;
};

}  // namespace zavren::contracts
