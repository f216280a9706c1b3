// Which AI tools of an edit run without the model they are made for. Each such tool keeps its
// fallback (a backdrop or a sky keeps a soft oval of the frame as the subject, skin is found by
// its colour, glare and noise stay untouched); the frame names the tool and the AI module that
// would serve it, so the panel and the reply can tell the photographer what to add in the AI
// Modules dialog.
//
// Thread safety: pure functions, apart from the state's form, which takes the state's locks one
// at a time.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/bridge_records/preview_frame.hpp"

namespace zavren::backend {

// What the edit holds beside its settings.
struct PlacedScene {
  bool backdrop = false;  // a backdrop composed behind the subject
  bool sky = false;       // a replaced sky
};

// The notices for `adjustments` and the placed scene, in this order: backdrop, sky (both need
// "birefnet_subject_matte"), skin retouch ("bisenet_face_parsing"), glasses glare
// ("lama_inpaint"), AI denoise ("nafnet_denoise"), depth bokeh ("depth_anything_v2_small"). A
// tool is named when it is active and `usable` says its module is not installed and enabled;
// a tool that reads a map of the analysis (the matte, the face parsing, the depth) is not named
// while `pack` holds that map, whichever model made it.
std::vector<bridge_records::ModelNotice> model_notices(
    const contracts::PreviewAdjustments& adjustments, PlacedScene scene,
    const provider_onnx_local::AiVisionMaskPack* pack,
    const std::function<bool(std::string_view module_id)>& usable);

// The same for the open document: its backdrop and sky layers, the analysis in effect and the
// modules the AI provider has installed and enabled (without a provider no module is).
std::vector<bridge_records::ModelNotice> model_notices(
    const AppEngineState& state, const contracts::PreviewAdjustments& adjustments);

}  // namespace zavren::backend
