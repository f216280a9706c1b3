// Services on the open document that several commands share: opening a photo as a fresh
// document, the preview-adjustments body with its commit (style learning, history, timeline
// step, persistence), undo and redo, the quarter-turn rotation, the reset to the original, the
// clearing of the per-photo history when another photo opens, and the save of the photo's edit
// state to the catalogue and its sidecar.
//
// Changes to the state are prepared first and swapped in: before a service replaces anything it
// checks every lock it is going to write, and when one of them was left poisoned by a failed
// holder it answers "Lock" having changed nothing. Locks are still taken one at a time (the
// timeline with its cursor being the one pair held together).
//
// Thread safety: every service runs on the calling command's blocking-pool thread and takes the
// state's locks itself; none holds a lock while decoding, rendering or touching files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/stored_edit.hpp"
#include "zavren/bridge_records/timeline_records.hpp"

namespace zavren::backend {

// The short answer of a state lock found poisoned.
inline constexpr std::string_view kLockText = "Lock";

// The answer of a jump to a step that is no longer in the timeline.
inline constexpr std::string_view kStepGoneText =
    "That step is no longer in the timeline (it keeps the last 160 steps); nothing was changed";

// The open notices (PreviewFrame::open_notices) of a stored edit that could not be read and of
// custom pictures it named that are not read.
inline constexpr std::string_view kStoredEditUnreadableNotice = "storedEditUnreadable";
inline constexpr std::string_view kCustomBackdropDroppedNotice = "customBackdropDropped";
inline constexpr std::string_view kCustomSkyDroppedNotice = "customSkyDropped";
inline constexpr std::string_view kCustomLookDroppedNotice = "customLookDropped";
inline constexpr std::string_view kCustomProfileDroppedNotice = "customProfileDropped";

// The start of the text of a save that failed: "Edit not saved: " and the reason.
inline constexpr std::string_view kEditNotSavedPrefix = "Edit not saved: ";

// What one save of the open photo writes, copied from the state at one moment: the photo's
// path and culling marks, the history with its cursor, the steps the edit is rebuilt from (the
// timeline and the replaced pictures), and the store's ticket that orders it among other saves
// of the photo.
struct PhotoSaveSnapshot {
  std::string path;
  contracts::PhotoCullingState culling;
  std::vector<contracts::EditCommand> entries;
  std::uint64_t cursor = 0;
  EditSteps steps;
  std::uint64_t ticket = 0;
};

// The folder the open studio keeps step pictures in (kept_pictures_dir beside its catalogue);
// empty without a catalogue.
std::filesystem::path kept_pictures_dir_of(const AppEngineState& state);

// Which document is open now (OpenDocument::generation; 0 with the lock poisoned). A command
// that saves reads it before it reads the settings it is going to save, and hands it to the
// snapshot.
std::uint64_t document_generation(const AppEngineState& state);

// Makes `fresh` the open document in one step (a photo opened, a merge result, the demo): its
// generation one past the replaced one's, so a save begun on the document before never lands on
// this one, and the caches of the replaced one emptied. "Lock" with the document's lock poisoned.
Result<void, std::string> replace_open_document(const AppEngineState& state, OpenDocument fresh);
// Empties every cache made from the open document's pictures.
void clear_document_caches(const AppEngineState& state);

// Makes `change` to the history (when given) and copies the photo's path, culling, history and
// steps, all under one holding of the document lock. None when nothing is to be saved: no open
// photo with a file path, no store, or a poisoned lock (an empty history would replace the
// stored one; `change` does not run then). None as well, logged and with the history unchanged,
// when another photo has been opened since `begun_on` (the generation the command started on):
// the command's settings would then belong to another photo.
std::optional<PhotoSaveSnapshot> take_save_snapshot(
    const AppEngineState& state, const std::function<void(EditHistory&)>& change = {},
    std::optional<std::uint64_t> begun_on = std::nullopt);
// The copy a save writes of a document the caller holds; none without a file path or a store.
std::optional<PhotoSaveSnapshot> save_snapshot_of(const AppEngineState& state,
                                                  const OpenDocument& doc);

// Writes a snapshot with `adjustments` to the catalogue row and the sidecar. A snapshot older
// than one already written for the photo is dropped. A failure is logged ("Failed persisting
// photo state") and answered as "Edit not saved: " and the reason; the sidecar is still written
// when only the catalogue failed.
Result<void, std::string> write_save_snapshot(const AppEngineState& state,
                                              PhotoSaveSnapshot snapshot,
                                              const contracts::PreviewAdjustments& adjustments);

// A snapshot taken now, written with `adjustments` (read on document generation `begun_on`).
Result<void, std::string> persist_photo_state(const AppEngineState& state,
                                              const contracts::PreviewAdjustments& adjustments,
                                              std::optional<std::uint64_t> begun_on);

// The picture turned by `degrees` (reduced to 0..359): 90 clockwise, 180, 270 (counter-clockwise
// quarter turn); any other angle gives an unchanged copy.
contracts::ImageRgba8 rotate_rgba_quarter_turns(const contracts::ImageRgba8& image,
                                                std::int32_t degrees);
// The open photo's quarter turns in degrees (0 with the document lock poisoned).
std::int32_t current_rotation(const AppEngineState& state);
// The angle reduced to 0..359 (-90 becomes 270).
std::int32_t normalize_degrees(std::int32_t degrees);

// Turns the open photo (source, original, size) by a multiple of 90 degrees, forgets the caches
// and analysis the turn makes stale, records the turn as a history entry ("Rotate 90°"), renders
// and saves. Any other angle is refused with "Rotation must
// be a multiple of 90 degrees" and changes nothing.
Result<PreviewFrame, std::string> rotate_current_document(const AppEngineState& state,
                                                          std::int32_t degrees);
// The same turn with the frame's pictures shared, as `pictures` asks (the command's reply).
Result<SharedPicturesFrame, std::string> rotate_current_document_shared(const AppEngineState& state,
                                                                        std::int32_t degrees,
                                                                        AfterPictures pictures);

// Records a committed step: the steps after the cursor are dropped, the step is appended (the
// oldest go beyond 160 steps) and the cursor moves to the end. A poisoned lock skips it.
void record_timeline_step(const AppEngineState& state, TimelineStep step);
// The same, on a document the caller holds.
void record_step(OpenDocument& doc, TimelineStep step);

// The one develop section in which `after` differs from `before`, or `All` when none or several
// differ. The sliders of light_tone, white_balance and presence_finish count as changed only
// beyond 0.0001 (a NaN as unchanged); every other member compares exactly.
contracts::DevelopSection detect_changed_section(const contracts::PreviewAdjustments& before,
                                                 const contracts::PreviewAdjustments& after);

// A fresh step id: "op-" and the 32 hexadecimal digits of a random version-4 UUID.
std::string new_step_id();

// The timeline as the interface lists it, without a frame. Never fails: a poisoned document lock
// reads as no steps at cursor 0.
bridge_records::TimelineState build_timeline_state(const AppEngineState& state);

// What rebuilding the edit made current: the settings, the cursor it stopped at, the number of
// steps and the label of the last step in effect ("Original" at cursor 0).
struct RebuiltEdit {
  contracts::PreviewAdjustments adjustments;
  std::size_t cursor = 0;
  std::size_t total = 0;
  std::string label;
};
// replay_timeline without the render: the state rebuilt from the timeline.
Result<RebuiltEdit, std::string> rebuild_edit(const AppEngineState& state);

// Rebuilds the edit from the original photo: starting from the timeline's base (the stored edit
// the photo was opened with, else the default settings), every enabled
// step up to the cursor applies its section (or, for a whole-record step, replaces the
// settings); the result is clamped, made current and rendered. The frame's undo, redo and label
// describe the timeline ("Original" at cursor 0). Errors: "Timeline lock", "Cursor lock",
// "Orig lock", "No image loaded", "Lock", or the render's text.
Result<bridge_records::TimelineState, std::string> replay_timeline(const AppEngineState& state);

// The replay, after the rebuilt settings are saved as the photo's stored edit (the history's
// entries are unchanged, its cursor follows), so that what the next opening finds is what the
// studio shows.
Result<bridge_records::TimelineState, std::string> replay_and_save(const AppEngineState& state);

// The bodies of the timeline strip's commands: each changes the cursor or the steps and then
// replays (the replay's timeline state with its frame, or its error). Undo and redo move the
// cursor one step within 0..steps; jump sets it to `index`, at most the number of steps; toggle
// switches the first step with that id on or off; delete removes it, the cursor keeping the
// other steps that were in effect. An id that names no step changes nothing. A poisoned
// Timeline or Cursor lock answers "Lock" before anything changes. After the replay the rebuilt
// settings are saved for the photo; a failed save answers "Edit not saved: ...".
Result<bridge_records::TimelineState, std::string> timeline_undo_blocking(
    const AppEngineState& state);
Result<bridge_records::TimelineState, std::string> timeline_redo_blocking(
    const AppEngineState& state);
Result<bridge_records::TimelineState, std::string> timeline_jump_blocking(
    const AppEngineState& state, std::uint64_t index);
// The cursor just after the step `op_id`, wherever that step stands now, then the replay, as a
// jump does. A step no longer in the timeline (the oldest go beyond 160 steps; a deleted one)
// changes nothing and answers kStepGoneText.
Result<bridge_records::TimelineState, std::string> timeline_jump_after_step_blocking(
    const AppEngineState& state, std::string_view op_id);
Result<bridge_records::TimelineState, std::string> timeline_toggle_blocking(
    const AppEngineState& state, std::string_view op_id);
Result<bridge_records::TimelineState, std::string> timeline_delete_blocking(
    const AppEngineState& state, std::string_view op_id);

// Brings the open photo back to its original: no timeline steps, strokes, selection or backdrop,
// default adjustments and a history holding only "Original"; replays and saves.
Result<bridge_records::TimelineState, std::string> reset_to_original_state(
    const AppEngineState& state);

// The body of apply_preview_adjustments.
Result<PreviewFrame, std::string> apply_preview_adjustments_blocking(
    const AppEngineState& state, const contracts::PreviewAdjustments& adjustments,
    const std::optional<std::string>& commit_label,
    const std::optional<contracts::DevelopSection>& compare_section);
// The same with the frame's pictures shared with the re-render's caches (what the command sends).
Result<SharedPicturesFrame, std::string> apply_preview_adjustments_shared(
    const AppEngineState& state, const contracts::PreviewAdjustments& adjustments,
    const std::optional<std::string>& commit_label,
    const std::optional<contracts::DevelopSection>& compare_section,
    AfterPictures pictures = AfterPictures::WorkingSize);

// A picture the open photo is replaced with: a geometry or restore tool's full-size result and
// its recipe.
struct ReplacedPicture {
  PictureStep step;
  SharedImage full;
};

// The replaced picture becomes the open document's: its working picture (made from the full-size
// result) is the source and the picture the timeline rebuilds from, with one "Background" layer
// and a new identity; the record keeps the photo's file and takes the full-size picture's size.
// For a photo file the recipe joins the document's picture steps (at most kMaxPictureSteps) and
// the full-size result the loupe cache. The timeline starts again on `adjustments`, which take
// effect; a tool that makes the picture upright anew (the album rescue) starts the undo history
// afresh and counts the picture as unturned. What was computed from the old picture (caches, AI
// analysis, generated variations) is forgotten. "Lock" when a lock it writes was left poisoned,
// changing nothing. Renders nothing.
Result<void, std::string> replace_document_picture(
    const AppEngineState& state, const ReplacedPicture& replaced,
    const contracts::PreviewAdjustments& adjustments);

// The body of open_image_file: the photo at 2560 pixels, continuing its stored edit (culling
// marks, settings, history and cursor, quarter turns), then the first frame. Leftover temporary
// files of killed saves beside the photo are removed first. While it replaces the document the
// generation is odd, so a save running meanwhile writes nothing rather than a mixed edit.
Result<PreviewFrame, std::string> open_photo_document(const AppEngineState& state,
                                                      const std::filesystem::path& path);
// The same open with the first frame's pictures shared, as `pictures` asks (the command's reply).
Result<SharedPicturesFrame, std::string> open_photo_document_shared(
    const AppEngineState& state, const std::filesystem::path& path, AfterPictures pictures);

// Runs `observer` inside each photo open, once the new photo's path is in place and before its
// history is, with no lock held; empty to stop. For tests that act in that moment; set it while
// no open runs.
void set_photo_open_midpoint(std::function<void()> observer);

// The bodies of undo_edit and redo_edit: the new frame, or none when there is nothing to move to.
Result<std::optional<PreviewFrame>, std::string> undo_edit_blocking(const AppEngineState& state);
Result<std::optional<PreviewFrame>, std::string> redo_edit_blocking(const AppEngineState& state);

// The culling marks of one session photo (rating, pick or reject flag, colour label), stored in
// the catalogue and the photo's sidecar whether or not the photo is open; the open photo's
// culling follows when it is that photo (the same path, byte for byte). The culling as stored
// (rating at most 5). A catalogue failure is its engine error text; a poisoned Meta or Culling
// lock only leaves the open photo's culling as it was.
Result<contracts::PhotoCullingState, std::string> update_photo_culling_blocking(
    const AppEngineState& state, const std::string& photo_path,
    contracts::PhotoCullingState culling);

// The timeline step kind of a commit label: "recipe" when it contains "recipe" or "1-click" in
// any letter case, else "develop".
std::string step_kind_for_label(std::string_view label);

}  // namespace zavren::backend
