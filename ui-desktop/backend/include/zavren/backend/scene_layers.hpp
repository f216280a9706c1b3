// The layers made from the open photo's whole frame: the backdrop composed behind the subject
// ("zavren-backdrop-layer") and the replaced sky ("zavren-sky-layer"). Composing and painting
// them, placing them as one edit of the photo (a "backdrop" or "sky" step holding the settings
// its replay needs), turning, mirroring and clearing the backdrop, and painting them again when
// the timeline is rebuilt.
//
// The pictures are made on the whole, uncropped frame of the developed photo, with the subject
// matte carried into that frame (backdrops::subject_matte_in_source_frame), so crop, geometry and
// canvas expansion never move the cut-out away from the subject; the render then frames the
// layer as it frames the photo.
//
// Thread safety: the services take the state's locks one at a time and hold none while they
// develop, compose or paint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/chat_turn.hpp"
#include "zavren/backend/layer_placement.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/bridge_records/tool_settings_records.hpp"

namespace zavren::backend {

inline constexpr std::string_view kBackdropLayerId = "zavren-backdrop-layer";
inline constexpr std::string_view kSkyLayerId = "zavren-sky-layer";
inline constexpr std::string_view kNoActiveBackdrop = "NO_ACTIVE_BACKDROP";

// The develop settings a picture is composed on as a layer: everything but the framing
// (geometry, crop, canvas expansion), which the render applies to the layer as it does to the
// photo.
contracts::PreviewAdjustments whole_frame(contracts::PreviewAdjustments a);

// Whether the document read on generation `begun_on` is still the open one, and no other is being
// opened: a picture made from it may still be placed.
bool document_still_open(const AppEngineState& state, std::uint64_t begun_on);

// The label of a backdrop step and layer: "Backdrop: " and the style's name.
std::string backdrop_step_label(const bridge_records::BackdropComposeSettings& settings);
// "Sky: " and the preset's name ("Sky: GoldenSunset", …): the step's and the layer's name.
std::string sky_step_label(const bridge_records::SkyReplaceSettings& settings);

// The developed whole frame of `source` with the settings' backdrop composed behind the subject
// of `pack` (whose matte was made for the picture as `adjustments` frame it), over `backdrop`
// when given (a generated picture), else over the backdrop the settings paint. Errors: the
// display text of the develop's or the compositor's engine error.
Result<contracts::ImageRgba8, std::string> compose_backdrop_for_photo(
    const AppEngineState& state, const SharedImage& source,
    const contracts::PreviewAdjustments& adjustments,
    const bridge_records::BackdropComposeSettings& settings, const SharedMaskPack& pack,
    const contracts::ImageRgba8* backdrop = nullptr);

// The developed whole frame of `source` with its sky replaced.
Result<contracts::ImageRgba8, std::string> paint_sky_for_photo(
    const AppEngineState& state, const SharedImage& source,
    const contracts::PreviewAdjustments& adjustments,
    const bridge_records::SkyReplaceSettings& settings, const SharedMaskPack& pack);

// The backdrop of a scene a typed request or the chat named (`scene_id`, as the prompt assistant
// classifies it) composed behind the open photo's subject: the scene's preset settings, over the
// picture the local diffusion program makes of `prompt` at the photo's size (seed 42017, one
// variation) when a tier's model and the program are installed, else over the preset's own
// painting (a generator that is missing, fails or writes nothing is no error). `adjustments` are
// the settings the photo is developed with. Errors: the develop's or the compositor's text.
struct SceneBackdrop {
  bridge_records::BackdropComposeSettings settings;
  std::shared_ptr<const contracts::ImageRgba8> picture;  // none: the preset painted
  contracts::ImageRgba8 composite;
};
Result<SceneBackdrop, std::string> compose_scene_backdrop(
    const AppEngineState& state, const SharedImage& source,
    const contracts::PreviewAdjustments& adjustments, std::string_view scene_id,
    const std::string& prompt, const SharedMaskPack& pack);

// The mask pack in effect (with the matte as the refine brush left it), else a fresh analysis of
// the picture as `adjustments` frame it, whose record comes with it (the studio is in its local
// AI mode from then on), else none.
ChatAnalysis pack_in_effect(const AppEngineState& state,
                            const contracts::PreviewAdjustments& adjustments);

// Composes the settings' backdrop for the open photo and commits it as one edit: the active
// backdrop, the backdrop layer (created, or its pixels and name replaced and shown), a "backdrop"
// step labelled `label` holding the settings, the saved edit, then the preview. A generated
// `picture` is composed in place of the settings' own backdrop, and the step holds it too. Errors:
// "Lock", "No image loaded", the engine error's text, the render's text, or "Edit not saved: ...".
Result<PreviewFrame, std::string> place_backdrop(
    const AppEngineState& state, const bridge_records::BackdropComposeSettings& settings,
    const std::string& label, std::shared_ptr<const contracts::ImageRgba8> picture = nullptr);

// The open photo with the settings' backdrop composed behind its subject as placing it would,
// rendered and kept nowhere: no step, no history entry, no active backdrop, no change to the
// document's layers or to the saved edit. The document's layers are shown with the composed
// picture in the backdrop layer (on top when there is none yet). The cut-out is the analysis in
// effect (one is made when there is none, as placing does). Errors: as place_backdrop's.
Result<SharedPicturesFrame, std::string> preview_backdrop(
    const AppEngineState& state, const bridge_records::BackdropComposeSettings& settings,
    AfterPictures pictures = AfterPictures::WorkingSize);

// The same for the open photo's sky: the sky layer and a "sky" step.
Result<PreviewFrame, std::string> place_sky(const AppEngineState& state,
                                            const bridge_records::SkyReplaceSettings& settings);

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

// Takes every backdrop step out of the timeline (the cursor keeps the other steps it had in
// effect), clears the active backdrop, removes every backdrop layer, re-renders and saves. "Lock"
// on a poisoned lock, else the render's text or "Edit not saved: ...".
Result<PreviewFrame, std::string> clear_backdrop_layer(const AppEngineState& state);

// The last enabled backdrop step and sky step within the first `n` steps (none: no such step).
struct SceneStepsInEffect {
  const TimelineStep* backdrop = nullptr;
  const TimelineStep* sky = nullptr;
};
SceneStepsInEffect scene_steps_in_effect(const std::vector<TimelineStep>& steps, std::size_t n);

// Stacks the layers the first `n` steps placed (generated layers, the backdrop, the sky) in the
// order of the first enabled step among them that placed each, newest on top, in the places those
// layers hold in `doc`; other layers stay where they are. A document rebuilt from the steps then
// stacks them as placing them one after another did: an opaque whole-frame sky or backdrop hides
// what was placed before it, not what came after.
void stack_in_step_order(layers_engine::LayerDocument& doc, const std::vector<TimelineStep>& steps,
                         std::size_t n);

// The layers `doc` at the size of `source`, the picture a render lays them over (an export's
// full-size decode): every layer scaled to that size, and the backdrop and sky of `steps`
// composed and painted again on `source` developed with `adjustments` (and the capture data
// `metadata`), so that they carry that picture's own detail instead of a smaller picture's,
// enlarged. A scene layer the document lacks is added when `add_missing` is set (a photo rendered
// from its stored edit), else left out; one whose picture cannot be made again keeps the scaled
// picture (logged). No analysis runs: the subject's cut-out is `pack`'s.
layers_engine::LayerDocument layers_at_size(
    const AppEngineState& state, const layers_engine::LayerDocument& doc, const SharedImage& source,
    const contracts::PreviewAdjustments& adjustments, const SharedMaskPack& pack,
    const SceneStepsInEffect& steps, const raw_io::PhotoMetadata* metadata, bool add_missing);

// The layers of a stored edit's first `n` steps at the size of `source` (the photo decoded from
// its file): the generated layers in effect, made in the working picture, scaled to it, and the
// backdrop and sky composed and painted on it (layers_at_size); none when the steps place no
// layer. A generated picture that grew the canvas (outpainting) is left out (logged).
std::optional<layers_engine::LayerDocument> stored_layers_at_size(
    const AppEngineState& state, const std::vector<TimelineStep>& steps, std::size_t n,
    const SharedImage& source, const contracts::PreviewAdjustments& adjustments,
    const SharedMaskPack& pack, const raw_io::PhotoMetadata* metadata);

// The backdrop and the sky of the last enabled backdrop and sky steps within the first `n`
// steps, composed and painted again on `base`, else none: the active backdrop and the two layers
// follow them (a layer is removed when no step of its kind is in effect, or when its picture
// cannot be made again).
Result<void, std::string> replay_scene_layers(const AppEngineState& state,
                                              const std::vector<TimelineStep>& steps, std::size_t n,
                                              const SharedImage& base,
                                              const contracts::PreviewAdjustments& adjustments,
                                              const SharedMaskPack& pack);

}  // namespace zavren::backend
