#include "zavren/backend/edit_commit.hpp"

#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/layer_placement.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::backend {

using contracts::DevelopSection;
using contracts::PreviewAdjustments;

namespace {

// The photo key the style memory learns under: the photo's file, else its document id, else
// "active".
std::string style_key(const AppEngineState& state) {
  auto meta = state->document.lock();
  if (!meta || !(*meta)->meta) return "active";
  return ((*meta)->meta)->source_path ? *((*meta)->meta)->source_path : ((*meta)->meta)->id;
}

// Places a generated layer; a document rebuilt around an outpainted picture makes that picture
// the working one. Whether it did.
Result<bool, std::string> place_generated(OpenDocument& doc, const GeneratedLayer& generated) {
  if (!doc.layers) {
    if (!doc.source || !*doc.source) return Err(std::string("No image loaded"));
    doc.layers = layers_engine::LayerDocument::from_image(**doc.source);
  }
  if (!place_generated_layer(*doc.layers, generated)) return false;
  doc.source = std::make_shared<const contracts::ImageRgba8>(generated.image);
  if (doc.meta) {
    doc.meta->width = generated.image.width();
    doc.meta->height = generated.image.height();
  }
  return true;
}

// The settings in effect after the change.
Result<PreviewAdjustments, std::string> settings_after(const AppEngineState& state,
                                                       const EditCommit& change) {
  if (change.settings) return *change.settings;
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  return (*l)->adjustments;
}

// What a change made: the save's copy of the edit and the settings in effect after it, both
// taken with the change.
struct MadeChange {
  std::optional<PhotoSaveSnapshot> snapshot;
  PreviewAdjustments settings;
};

// Steps 1 to 8: everything but the render and the save. The change, its steps, the history
// entry and the save's snapshot are made under one holding of the document's lock, on the
// document the command began on.
Result<MadeChange, std::string> make_change(const AppEngineState& state, EditCommit& change) {
  if (change.settings) change.settings = change.settings->sanitized();
  if (any_poisoned(state->document, state->caches.before_cache)) {
    return Err(std::string(kLockText));
  }
  if (!document_still_open(state, change.begun_on)) {
    return Err(std::string(change.photo_changed_text));
  }
  if (change.style_label && change.settings && state->store) {
    (void)state->store->learn_style_from_edit(style_key(state), *change.settings,
                                              *change.style_label, false);
  }
  if (change.picture) {
    ZAVREN_TRY(replace_document_picture(state, *change.picture,
                                        ZAVREN_TRY(settings_after(state, change))));
    // The replaced document is the one the change saves to.
    change.begun_on = document_generation(state);
  }
  // The pictures the steps hold go to the private data folder now, once; a failure leaves them
  // to the save, which tries again and reports.
  const std::filesystem::path kept = kept_pictures_dir_of(state);
  for (TimelineStep& step : change.steps) {
    if (kept.empty()) break;
    if (auto made = keep_step_pictures(kept, step); !made) {
      support::logger(support::LogTarget::StudioLib)
          .warn("Step {} not kept yet: {}", step.label, made.error());
    }
  }

  MadeChange made;
  bool regenerated = false;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    OpenDocument& doc = **l;
    if (doc.generation != change.begun_on) return Err(std::string(change.photo_changed_text));
    if (change.compare_section) doc.compare_section = *change.compare_section;
    if (change.settings) doc.adjustments = *change.settings;
    if (change.active_backdrop) doc.backdrop = change.active_backdrop;
    if (change.layer) {
      if (!doc.layers) {
        if (!doc.source || !*doc.source) return Err(std::string("No image loaded"));
        doc.layers = layers_engine::LayerDocument::from_image(**doc.source);
      }
      place_frame_layer(*doc.layers, std::move(change.layer->picture), change.layer->layer_id,
                        change.layer->name);
    }
    if (change.generated) regenerated = ZAVREN_TRY(place_generated(doc, *change.generated));
    if (change.stroke) doc.brush_strokes.push_back(std::move(*change.stroke));
    // The section the first step changed, read from the history entry in effect before it.
    if (change.detect_section && !change.steps.empty() && change.steps.front().adjustments) {
      TimelineStep& first = change.steps.front();
      first.section = detect_changed_section(doc.history.current().adjustments, *first.adjustments);
    }
    for (TimelineStep& step : change.steps) record_step(doc, std::move(step));
    // The history entry and the save's copy of the edit, together.
    if (change.push_history && change.settings) {
      doc.history.push(change.history_label.value_or(change.label), *change.settings, doc.rotation);
    }
    made.snapshot = save_snapshot_of(state, doc);
    made.settings = doc.adjustments;
  }
  if (regenerated) {
    if (auto l = state->caches.before_cache.lock()) (*l)->reset();
  }
  return made;
}

Result<void, std::string> save(const AppEngineState& state,
                               std::optional<PhotoSaveSnapshot> snapshot,
                               const PreviewAdjustments& adjustments) {
  if (!snapshot) return {};
  return write_save_snapshot(state, std::move(*snapshot), adjustments);
}

}  // namespace

EditCommit EditCommit::on(const AppEngineState& state, std::string label) {
  EditCommit change;
  change.label = std::move(label);
  change.begun_on = document_generation(state);
  return change;
}

TimelineStep new_step(std::string label, std::string kind) {
  TimelineStep step;
  step.id = new_step_id();
  step.label = std::move(label);
  step.kind = std::move(kind);
  return step;
}

TimelineStep settings_step(std::string label, std::string kind,
                           const PreviewAdjustments& adjustments, DevelopSection section) {
  TimelineStep step = new_step(std::move(label), std::move(kind));
  step.section = section;
  step.adjustments = adjustments.sanitized();
  return step;
}

Result<void, std::string> commit_edit(const AppEngineState& state, EditCommit change) {
  MadeChange made = ZAVREN_TRY(make_change(state, change));
  return save(state, std::move(made.snapshot), made.settings);
}

Result<SharedPicturesFrame, std::string> commit_edit_and_render(const AppEngineState& state,
                                                                EditCommit change,
                                                                AfterPictures pictures) {
  MadeChange made = ZAVREN_TRY(make_change(state, change));
  SharedPicturesFrame frame = ZAVREN_TRY(refresh_open_preview_shared(state, pictures));
  ZAVREN_TRY(save(state, std::move(made.snapshot), made.settings.sanitized()));
  return frame;
}

Result<bridge_records::TimelineState, std::string> commit_edit_and_replay(
    const AppEngineState& state, EditCommit change) {
  MadeChange made = ZAVREN_TRY(make_change(state, change));
  bridge_records::TimelineState replayed = ZAVREN_TRY(replay_timeline(state));
  if (replayed.rendered_frame) {
    ZAVREN_TRY(save(state, std::move(made.snapshot), replayed.rendered_frame->adjustments));
  }
  return replayed;
}

Result<void, std::string> save_open_edit(const AppEngineState& state,
                                         const PreviewAdjustments& adjustments,
                                         std::uint64_t begun_on) {
  return persist_photo_state(state, adjustments, begun_on);
}

}  // namespace zavren::backend
