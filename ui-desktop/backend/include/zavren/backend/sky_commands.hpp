// The sky command and its timeline replay: the open photo developed on its whole frame, its sky
// replaced (zavren/sky) and kept as the pixel layer "zavren-sky-layer", and a "sky" step of the
// timeline that the rebuild applies again.
//
// The sky is painted on the uncropped frame, so the render crops the layer once, as it crops the
// photo. The layer is written before the step is recorded, so that no step replays a layer that
// was never placed.
//
// Thread safety: the services take the state's locks one at a time and hold none while they
// develop or paint.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/preview_render.hpp"

namespace zavren::backend {

inline constexpr std::string_view kSkyLayerId = "zavren-sky-layer";

void add_sky_commands(CommandHandlers& handlers);

// "Sky: " and the preset's name ("Sky: GoldenSunset", …): the step's and the layer's name.
std::string sky_step_label(const bridge_records::SkyReplaceSettings& settings);

// Replaces the open photo's sky and places it: the sky layer (created on top, or its pixels and
// name replaced and shown), then a "sky" step, then the preview. Errors: "Lock", "No image
// loaded", the develop's or the sky engine's text, or the render's text.
Result<PreviewFrame, std::string> place_sky(const AppEngineState& state,
                                            const bridge_records::SkyReplaceSettings& settings);

// The sky of the last enabled sky step within the first `n` steps painted again on `base`, else
// none: the sky layer follows it (removed when no sky step is in effect, or when the sky cannot
// be painted again).
Result<void, std::string> replay_sky(const AppEngineState& state,
                                     const std::vector<TimelineStep>& steps, std::size_t n,
                                     const SharedImage& base,
                                     const contracts::PreviewAdjustments& adjustments,
                                     const SharedMaskPack& pack);

}  // namespace zavren::backend
