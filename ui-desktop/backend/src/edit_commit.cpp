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
  auto meta = state->document.meta.lock();
  if (!meta || !**meta) return "active";
  return (**meta)->source_path ? *(**meta)->source_path : (**meta)->id;
}

// Whether a commit would stop at a lock it writes that a failed holder left poisoned.
bool writes_poisoned(const AppEngineState& state, const EditCommit& change) {
  if (any_poisoned(state->develop.timeline, state->develop.timeline_cursor,
                   state->develop.history)) {
    return true;
  }
  if (change.settings && state->develop.adjustments.is_poisoned()) return true;
  if (change.compare_section && state->document.compare_section.is_poisoned()) return true;
  if ((change.layer || change.generated) &&
      any_poisoned(state->editing.layers, state->document.source)) {
    return true;
  }
  if (change.generated && any_poisoned(state->document.meta, state->caches.before_cache)) {
    return true;
  }
  if (change.active_backdrop && state->ai_results.backdrop.is_poisoned()) return true;
  return change.stroke && state->editing.brush_strokes.is_poisoned();
}

// Places a generated layer; a document rebuilt around an outpainted picture makes that picture
// the working one.
Result<void, std::string> place_generated(const AppEngineState& state,
                                          const GeneratedLayer& generated) {
  SharedImage source;
  if (auto l = state->document.source.lock(); l && **l) source = ***l;
  bool rebuilt = false;
  {
    auto l = state->editing.layers.lock();
    if (!l) return Err(std::string(kLockText));
    if (!**l) {
      if (!source) return Err(std::string("No image loaded"));
      **l = layers_engine::LayerDocument::from_image(*source);
    }
    rebuilt = place_generated_layer(***l, generated);
  }
  if (!rebuilt) return {};
  {
    auto l = state->document.source.lock();
    if (!l) return Err(std::string(kLockText));
    **l = std::make_shared<const contracts::ImageRgba8>(generated.image);
  }
  {
    auto l = state->caches.before_cache.lock();
    if (!l) return Err(std::string(kLockText));
    (**l).reset();
  }
  if (auto l = state->document.meta.lock(); l && **l) {
    (**l)->width = generated.image.width();
    (**l)->height = generated.image.height();
  }
  return {};
}

// The settings in effect after the change.
Result<PreviewAdjustments, std::string> settings_after(const AppEngineState& state,
                                                       const EditCommit& change) {
  if (change.settings) return *change.settings;
  auto l = state->develop.adjustments.lock();
  if (!l) return Err(std::string(kLockText));
  return **l;
}

// Steps 1 to 8: everything but the render and the save. The save's snapshot, taken with the
// history entry under one holding of the History lock.
Result<std::optional<PhotoSaveSnapshot>, std::string> make_change(const AppEngineState& state,
                                                                  EditCommit& change) {
  if (change.settings) change.settings = change.settings->sanitized();
  if (writes_poisoned(state, change)) return Err(std::string(kLockText));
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
  if (change.compare_section) {
    auto l = state->document.compare_section.lock();
    if (!l) return Err(std::string(kLockText));
    **l = *change.compare_section;
  }
  if (change.settings) {
    auto l = state->develop.adjustments.lock();
    if (!l) return Err(std::string(kLockText));
    **l = *change.settings;
  }
  if (change.active_backdrop) {
    if (auto l = state->ai_results.backdrop.lock()) **l = change.active_backdrop;
  }
  if (change.layer) {
    SharedImage source;
    if (auto l = state->document.source.lock(); l && **l) source = ***l;
    auto l = state->editing.layers.lock();
    if (!l) return Err(std::string(kLockText));
    if (!**l) {
      if (!source) return Err(std::string("No image loaded"));
      **l = layers_engine::LayerDocument::from_image(*source);
    }
    place_frame_layer(***l, std::move(change.layer->picture), change.layer->layer_id,
                      change.layer->name);
  }
  if (change.generated) ZAVREN_TRY(place_generated(state, *change.generated));
  if (change.stroke) {
    auto l = state->editing.brush_strokes.lock();
    if (!l) return Err(std::string(kLockText));
    (*l)->push_back(std::move(*change.stroke));
  }

  // The section the first step changed, read from the history entry in effect before it.
  if (change.detect_section && !change.steps.empty() && change.steps.front().adjustments) {
    PreviewAdjustments before;
    {
      auto h = state->develop.history.lock();
      if (!h) return Err(std::string(kLockText));
      before = (*h)->current().adjustments;
    }
    TimelineStep& first = change.steps.front();
    first.section = detect_changed_section(before, *first.adjustments);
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
  for (TimelineStep& step : change.steps) record_timeline_step(state, std::move(step));
  // The history entry and the save's copy of the edit, together.
  const std::int32_t rotation = current_rotation(state);
  const PreviewAdjustments after = ZAVREN_TRY(settings_after(state, change));
  const bool entry = change.push_history && change.settings;
  return take_save_snapshot(
      state,
      [&](EditHistory& h) {
        if (entry) h.push(change.history_label.value_or(change.label), after, rotation);
      },
      change.begun_on);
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
  std::optional<PhotoSaveSnapshot> snapshot = ZAVREN_TRY(make_change(state, change));
  return save(state, std::move(snapshot), ZAVREN_TRY(settings_after(state, change)));
}

Result<SharedPicturesFrame, std::string> commit_edit_and_render(const AppEngineState& state,
                                                                EditCommit change,
                                                                AfterPictures pictures) {
  std::optional<PhotoSaveSnapshot> snapshot = ZAVREN_TRY(make_change(state, change));
  const PreviewAdjustments settings = ZAVREN_TRY(settings_after(state, change));
  SharedPicturesFrame frame = ZAVREN_TRY(refresh_preview_shared(state, settings, pictures));
  ZAVREN_TRY(save(state, std::move(snapshot), frame.frame.adjustments));
  return frame;
}

Result<bridge_records::TimelineState, std::string> commit_edit_and_replay(
    const AppEngineState& state, EditCommit change) {
  std::optional<PhotoSaveSnapshot> snapshot = ZAVREN_TRY(make_change(state, change));
  bridge_records::TimelineState replayed = ZAVREN_TRY(replay_timeline(state));
  if (replayed.rendered_frame) {
    ZAVREN_TRY(save(state, std::move(snapshot), replayed.rendered_frame->adjustments));
  }
  return replayed;
}

Result<void, std::string> save_open_edit(const AppEngineState& state,
                                         const PreviewAdjustments& adjustments,
                                         std::uint64_t begun_on) {
  return persist_photo_state(state, adjustments, begun_on);
}

}  // namespace zavren::backend
