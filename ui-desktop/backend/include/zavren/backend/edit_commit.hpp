// The one way a change of the open photo is made, whichever tool makes it (the develop panel, a
// look or an effect, a paste, a macro, a Lightroom preset, the sky and backdrop studios, the
// generative panel, a brush stroke, a matte stroke, a quarter turn, the chat and the prompt bar):
//
//   EditCommit change = EditCommit::on(state, "Action: Editorial B&W Studio");
//   change.settings = result;                       // the settings in effect afterwards
//   change.steps.push_back(settings_step(change.label, "develop", result));
//   SharedPicturesFrame frame = ZAVREN_TRY(commit_edit_and_render(state, std::move(change)));
//
// A commit sanitizes the settings once, checks that every lock it writes is sound ("Lock",
// nothing changed otherwise) and that the photo it was made on is still the open one, lets the
// style memory learn when asked, makes the change (settings, layer picture, active backdrop,
// brush stroke), pushes the history entry and records the timeline steps (each holding what its
// replay needs), renders, and then saves the photo's edit to the catalogue and the sidecar: a
// failed save is answered "Edit not saved: ..." after the change has been made. A render that
// fails saves nothing (the next commit saves it all).
//
// Thread safety: runs on the calling command's blocking-pool thread and takes the state's locks
// itself, one at a time (the timeline with its cursor being the one pair held together); no lock
// is held while rendering or saving.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/bridge_records/timeline_records.hpp"

namespace zavren::backend {

// A picture placed in the layer `layer_id` (made on the whole frame; resized to the document when
// its size differs), named `name`.
struct LayerPlacement {
  std::string layer_id;
  std::string name;
  contracts::ImageRgba8 picture;
};

// The answer when another photo was opened while the change was being made.
inline constexpr std::string_view kPhotoChangedText =
    "Another photo was opened while the edit was being made; nothing was changed";

struct EditCommit {
  // The change's name: the history entry's label (and, by the helpers, its step's).
  std::string label;
  // The settings in effect after the change; none leaves them as they are.
  std::optional<contracts::PreviewAdjustments> settings;
  // Whether the settings enter the undo history (under `history_label`, else `label`).
  bool push_history = true;
  std::optional<std::string> history_label;
  // The timeline steps the change records, in order, each holding what its replay needs.
  std::vector<TimelineStep> steps;
  // The first step records the one section in which the settings differ from the history entry
  // in effect before the change (the whole record when several or none differ).
  bool detect_section = false;
  // A layer picture the change places, and the backdrop it makes the active one.
  std::optional<LayerPlacement> layer;
  std::optional<bridge_records::BackdropComposeSettings> active_backdrop;
  // A generated layer the change places; a picture of another size than the document (an
  // outpainted one) becomes the document and the working picture.
  std::shared_ptr<const GeneratedLayer> generated;
  // The section the before view leaves out from now on (a committed preview edit names it).
  std::optional<contracts::DevelopSection> compare_section;
  // A picture the photo is replaced with (see replace_document_picture): the change records no
  // step and no history entry, and undo never brings the earlier picture back.
  std::optional<ReplacedPicture> picture;
  // A retouch brush stroke the change adds.
  std::optional<brush_engine::UniversalBrushStroke> stroke;
  // The style memory learns from the settings under this tool label (committed preview edits).
  std::optional<std::string> style_label;
  // The document generation the change was made on; a commit onto another photo is refused.
  std::uint64_t begun_on = 0;
  std::string_view photo_changed_text = kPhotoChangedText;

  // A change named `label` on the document open now.
  static EditCommit on(const AppEngineState& state, std::string label);
};

// A step with a fresh id, `label` and `kind`, and nothing to apply yet.
TimelineStep new_step(std::string label, std::string kind);

// A step that puts `adjustments` in effect: only `section`'s members when it names one, the
// whole record for `All`.
TimelineStep settings_step(std::string label, std::string kind,
                           const contracts::PreviewAdjustments& adjustments,
                           contracts::DevelopSection section = contracts::DevelopSection::All);

// The change made and saved, without a render (the chat renders once after its actions).
Result<void, std::string> commit_edit(const AppEngineState& state, EditCommit change);

// The change made, the preview rendered with the settings then in effect, and the edit saved.
Result<SharedPicturesFrame, std::string> commit_edit_and_render(
    const AppEngineState& state, EditCommit change,
    AfterPictures pictures = AfterPictures::WorkingSize);

// The change made, the timeline rebuilt (a matte stroke repaints the analysis) and the edit
// saved; the replay's timeline state with its frame.
Result<bridge_records::TimelineState, std::string> commit_edit_and_replay(
    const AppEngineState& state, EditCommit change);

// Saves the open photo's edit as it stands (after a change of the timeline itself: a step
// taken out, the cursor moved), the settings being `adjustments`. Nothing without a photo file.
Result<void, std::string> save_open_edit(const AppEngineState& state,
                                         const contracts::PreviewAdjustments& adjustments,
                                         std::uint64_t begun_on);

}  // namespace zavren::backend
