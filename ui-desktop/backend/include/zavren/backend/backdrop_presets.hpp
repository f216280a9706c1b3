// Backdrop settings for a scene that a text request named (as the prompt assistant classifies
// it: "night_tunnel", "park_autumn", "office_glass", ...). The scene id is compared exactly
// (case-sensitive, untrimmed); an unknown id gets the old-masters canvas.
//
// Thread safety: a pure function.
#pragma once

#include <string_view>

#include "zavren/bridge_records/tool_settings_records.hpp"

namespace zavren::backend {

bridge_records::BackdropComposeSettings pick_backdrop_preset_for_scene(std::string_view scene_id);

}  // namespace zavren::backend
