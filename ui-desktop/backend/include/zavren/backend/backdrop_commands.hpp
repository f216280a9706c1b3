// The backdrop studio's commands and the services behind them: placing a composed backdrop
// behind the open photo's subject (the layer "zavren-backdrop-layer", the active backdrop and a
// "backdrop" step of the timeline), turning and mirroring the active backdrop, and listing the
// gallery.
//
// The backdrop is composed on the whole, uncropped frame of the developed photo, with the subject
// matte carried into that frame (backdrops::subject_matte_in_source_frame), so crop, geometry and
// canvas expansion never move the cut-out away from the subject; the render then frames the layer
// as it frames the photo. The layer is written before the step is recorded, so that no step
// replays a layer that was never placed.
//
// Thread safety: the services take the state's locks one at a time and hold none while they
// develop or compose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/preview_render.hpp"

namespace zavren::backend {

void add_backdrop_commands(CommandHandlers& handlers);

// The develop settings a picture is composed on as a layer (backdrop, sky): everything but the
// framing (geometry, crop, canvas expansion), which the render applies to the layer as it does
// to the photo.
contracts::PreviewAdjustments whole_frame(contracts::PreviewAdjustments a);

// Whether the document read on generation `begun_on` is still the open one, and no other is being
// opened: a picture made from it may still be placed.
bool document_still_open(const AppEngineState& state, std::uint64_t begun_on);

// When a layer picture made from the open photo may still be placed: with `begun_on` (the
// document generation read when the work began), only while that document is still the open one
// and no other is being opened; else the placement fails with `changed_text`.
struct FrameLayerGuard {
  std::optional<std::uint64_t> begun_on;
  std::string_view changed_text;
};

// Places `picture` (made on the whole frame, resized to the layer document when it differs) in the
// layer `layer_id`: the first layer with that id gets its pixels and `label` and is shown; without
// one a new layer goes on top. The document starts from `source` when there is none. Errors: "Lock"
// or the guard's text.
Result<void, std::string> place_frame_layer(const AppEngineState& state, const SharedImage& source,
                                            contracts::ImageRgba8 picture,
                                            std::string_view layer_id, const std::string& label,
                                            const FrameLayerGuard& guard);

// The label of a backdrop step and layer: "Backdrop: " and the style's name.
std::string backdrop_step_label(const bridge_records::BackdropComposeSettings& settings);

// The developed whole frame of `source` (the adjustments without crop, geometry and canvas
// expansion) with the settings' backdrop composed behind the subject of `pack`, whose matte was
// made for the picture as `adjustments` frame it. Errors: the display text of the develop's or
// the compositor's engine error.
Result<contracts::ImageRgba8, std::string> compose_backdrop_for_photo(
    const AppEngineState& state, const SharedImage& source,
    const contracts::PreviewAdjustments& adjustments,
    const bridge_records::BackdropComposeSettings& settings, const SharedMaskPack& pack);

// Composes the settings' backdrop for the open photo and places it: active backdrop, the backdrop
// layer (created, or its pixels and name replaced and shown), then a "backdrop" step labelled
// `label`, then the preview. The mask pack is the one in effect, else a fresh analysis, else none.
// Errors: "Lock", "No image loaded", the engine error's text, or the render's text.
Result<PreviewFrame, std::string> place_backdrop(
    const AppEngineState& state, const bridge_records::BackdropComposeSettings& settings,
    const std::string& label);

// The active backdrop turned by `delta_deg` (kept in 0..359, label "Backdrop Rotate (<angle>°)")
// or mirrored ("Backdrop Flip (Mirrored)" / "Backdrop Flip (Normal)") and placed again; the new
// angle or mirror flag beside the frame. "NO_ACTIVE_BACKDROP" without an active backdrop.
struct BackdropChange {
  PreviewFrame frame;
  std::int32_t rotation_deg = 0;
  bool flipped = false;
};
Result<BackdropChange, std::string> rotate_active_backdrop(const AppEngineState& state,
                                                           std::int32_t delta_deg);
Result<BackdropChange, std::string> flip_active_backdrop(const AppEngineState& state);

inline constexpr std::string_view kNoActiveBackdrop = "NO_ACTIVE_BACKDROP";

}  // namespace zavren::backend
