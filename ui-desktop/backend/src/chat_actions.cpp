/*
 * Carries out one action of the chat assistant on the open photo and reports whether the photo
 * changed and what to tell the user. run_action picks a handler by the action's type; the settings
 * handlers copy the adjustments, edit the copy and commit it as one edit, while undo, reset and
 * turning go through the document services. The run object passed to each handler holds the engine
 * state, the language, the progress position and an outcome to which applied actions and notes are
 * added. A default result means there was nothing to do, while an error stands for a failure such
 * as a lock or a commit that did not succeed.
 */
#include "chat_actions.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "chat_prompt_assistant.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/chat_assistant/reply_texts.hpp"
#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/session_store/style_memory.hpp"

namespace zavren::backend::chat_actions {

namespace ca = chat_assistant;
using contracts::DevelopSection;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

namespace {

const std::string kLock(kLockText);

// The look a request names, through the catalogue search.
std::optional<ca::LookPreset> resolve_look_preset(std::string_view query) {
  const filters_fx::LookPreset* look = filters_fx::search_look(query);
  // No match is passed on as an empty value, and apply_filter then ends without a change and
  // without an error.
  if (look == nullptr) return std::nullopt;
  // The values are given by position, so their order has to follow the members of the assistant's
  // record: id, the three names, then the intensity.
  return ca::LookPreset{look->id, look->name.en, look->name.es, look->name.pl,
                        look->default_intensity};
}
// The effect a request names, through the catalogue search; none skips the action.
std::optional<ca::EffectPreset> resolve_fx_preset(std::string_view query) {
  const filters_fx::FxPreset* fx = filters_fx::search_fx(query);
  if (fx == nullptr) return std::nullopt;
  // Also filled by position; exchanging two of the numeric defaults would compile and silently
  // misplace the effect.
  return ca::EffectPreset{fx->id,
                          fx->name.en,
                          fx->name.es,
                          fx->name.pl,
                          fx->default_intensity,
                          fx->default_pos_x,
                          fx->default_pos_y,
                          fx->default_scale,
                          fx->default_angle_deg,
                          fx->default_seed};
}

// Returns a copy and releases the lock on return. Handlers can edit it freely, and the photo stays
// as it was until the commit.
Result<PreviewAdjustments, std::string> copy_adjustments(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(kLock);
  return (*l)->adjustments;
}

// One settings change of the assistant as one edit of the photo: the settings, a history entry
// labelled `history_label` and a step holding `section` of them.
Result<void, std::string> commit_settings(const AppEngineState& state, EditCommit change,
                                          const PreviewAdjustments& settings, std::string kind,
                                          DevelopSection section,
                                          std::optional<std::string> history_label = {}) {
  change.settings = settings;
  change.history_label = std::move(history_label);
  // The step takes its label from the change, so it has to be built before the change is moved
  // into the commit on the next line.
  change.steps.push_back(settings_step(change.label, std::move(kind), settings, section));
  return commit_edit(state, std::move(change));
}

// The source picture; none without a photo. A poisoned lock is an error.
Result<SharedImage, std::string> source_of(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(kLock);
  // An empty handle lets callers tell "no photo" from a lock error; they end with an unchanged
  // result.
  if (!(*l)->source) return SharedImage{};
  return *(*l)->source;
}

struct Labels {
  std::string_view en, es, pl;
};

// The ending the develop, portrait and scene kinds share once their notes are known.
Result<ActionResult, std::string> finish_values(const ActionRun& run, PreviewAdjustments edited,
                                                std::vector<std::string> notes,
                                                std::string_view step_label, std::string_view kind,
                                                DevelopSection section) {
  // No notes means that no field of the request was applied, so nothing is committed and the
  // timeline gains no empty step.
  if (notes.empty()) return ActionResult{};
  // The commit comes before anything is reported: if it fails, the function returns here and the
  // outcome does not list actions that did not happen.
  ZAVREN_TRY(commit_settings(run.state, EditCommit::on(run.state, std::string(step_label)),
                             edited.sanitized(), std::string(kind), section));
  ActionResult done;
  done.changed = true;
  // The notes are joined first because the loop below moves them out. Two notes "A" and "B" give
  // "A · B" as the completion text and two separate applied actions.
  done.completion = ca::join(notes, " · ");
  for (std::string& note : notes) run.outcome.applied_actions.push_back(std::move(note));
  return done;
}

// Analyses the photo, derives a correction from the faces and pixels found, leans it towards the
// user's stored style and commits the result as one edit. Without a photo it ends before any
// progress is shown.
Result<ActionResult, std::string> auto_doctor(const ActionRun& run) {
  EditCommit change = EditCommit::on(run.state, "AI Chat: Auto-Doctor");
  const SharedImage source = ZAVREN_TRY(source_of(run.state));
  if (!source) return ActionResult{};
  run.start(run.pick("Inspecting faces and exposure via Local AI...",
                     "Detectando rostros y luz con IA local...",
                     "Analiza twarzy i światła przez AI..."));
  // The same copy serves the analysis, the glare test and the correction, so all three work from
  // one set of settings.
  const PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  ChatAnalysis analysed = analyze_current_image(run.state, copy);
  // The outcome's analysis is replaced only when there is a new one; an earlier one stays
  // otherwise.
  if (analysed.analysis) run.outcome.analysis = std::move(analysed.analysis);
  run.mid(
      run.pick("Balancing light, color, and portrait...", "Equilibrando luz, color y retrato...",
               "Dopasowanie światła, kolorów i portretu..."),
      run.pick("Face & pixel scan completed", "Escaneo de rostros y píxeles completado",
               "Skan twarzy i pikseli ukończony"));
  // Only the fact that a glare mask can be built for the chosen person is kept; the correction
  // receives this yes or no and not the mask.
  const bool masks = portrait_ai::build_glasses_glare_mask(*source, analysed.pack.get(),
                                                           copy.ai_portrait.target_person_index)
                         .has_value();
  chat_prompt::AutoCorrection corrected = chat_prompt::auto_correct_from_analysis(
      run.message, *source, analysed.pack.get(), copy, masks);
  // The style memory is optional. Its bias is applied after the correction and before sanitizing,
  // so the biased values pass through the same cleaning, and it may add findings that are reported
  // below.
  if (run.state->store) {
    const contracts::UserStyleMemoryProfile profile = run.state->store->load_style_memory();
    session_store::bias_adjustments(profile, corrected.adjustments, corrected.findings);
  }
  // The correction and the style bias are not confined to one section, so the step is recorded
  // with all of them.
  ZAVREN_TRY(commit_settings(run.state, std::move(change), corrected.adjustments.sanitized(),
                             "develop", DevelopSection::All, "AI Chat Auto-Doctor"));
  ActionResult done;
  done.changed = true;
  // The commit has been made even when the correction names no labels, so a general text is used
  // then. The labels are joined here, before the loop moves them away.
  done.completion = corrected.labels.empty()
                        ? std::string(run.pick("Applied Auto-Doctor", "Auto-Doctor aplicado",
                                               "Zastosowano Auto-Doctor"))
                        : ca::join(corrected.labels, " · ");
  for (std::string& l : corrected.labels) run.outcome.applied_actions.push_back(std::move(l));
  for (std::string& f : corrected.findings) run.outcome.diagnostic_notes.push_back(std::move(f));
  return done;
}

// Turns the requested light and colour fields into settings and notes; finish_values commits them,
// or does nothing when no field produced a note.
Result<ActionResult, std::string> set_develop(const ActionRun& run, const ca::SetDevelop& a) {
  run.start(run.pick("Adjusting light and color on GPU...", "Ajustando luz y color en GPU...",
                     "Regulacja światła i koloru na GPU..."));
  PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  // Kept for comparison with the sanitized copy, which is what gets committed, so the section is
  // chosen from the values that are really stored.
  const PreviewAdjustments before = copy;
  std::vector<std::string> notes = ca::apply_develop_fields(a, copy);
  // The step replays only its section's members: a step that moved sliders of several sections
  // (exposure and warmth) is recorded whole, so a later undo or jump keeps all of them.
  const DevelopSection section = detect_changed_section(before, copy.sanitized());
  return finish_values(run, std::move(copy), std::move(notes), "AI Chat: Light & Color", "develop",
                       section);
}

// The analysis is made for the outcome: the portrait fields are applied from the request alone and
// do not read it. It is therefore reported even when no field applies and the action ends
// unchanged.
Result<ActionResult, std::string> set_portrait(const ActionRun& run, const ca::SetPortrait& a) {
  run.start(run.pick("Applying portrait retouch (skin, eyes, teeth)...",
                     "Aplicando retoque de retrato (piel, ojos, dientes)...",
                     "Retusz portretu (skóra, oczy, zęby)..."));
  PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  ChatAnalysis analysed = analyze_current_image(run.state, copy);
  if (analysed.analysis) run.outcome.analysis = std::move(analysed.analysis);
  std::vector<std::string> notes = ca::apply_portrait_fields(a, copy);
  // The section is fixed here, unlike in set_develop, so the step replays just the portrait
  // settings.
  return finish_values(run, std::move(copy), std::move(notes), "AI Chat: Portrait Pro", "portrait",
                       DevelopSection::AiPortrait);
}

// Follows the same path as set_portrait, with the step confined to the scene rescue section.
Result<ActionResult, std::string> set_scene(const ActionRun& run, const ca::SetScene& a) {
  run.start(run.pick("Processing 3D depth, bokeh, and scene rescue...",
                     "Procesando profundidad 3D, bokeh y rescate de escena...",
                     "Przetwarzanie głębi 3D i sceny..."));
  PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  // Runs on the settings as they were before the requested fields are applied.
  ChatAnalysis analysed = analyze_current_image(run.state, copy);
  if (analysed.analysis) run.outcome.analysis = std::move(analysed.analysis);
  std::vector<std::string> notes = ca::apply_scene_fields(a, copy);
  return finish_values(run, std::move(copy), std::move(notes), "AI Chat: Scene & Bokeh", "scene",
                       DevelopSection::AiSceneRescue);
}

// Replaces the background in three stages: find the subject, adjust the light to the scene,
// compose the new picture. Light, layer and backdrop settings are committed together, so a failure
// before that point leaves the photo as it was.
Result<ActionResult, std::string> apply_scene_backdrop(const ActionRun& run,
                                                       const ca::ApplySceneBackdrop& a) {
  const std::string label = "AI Chat Scene: " + a.scene_id;
  EditCommit change = EditCommit::on(run.state, label);
  const SharedImage source = ZAVREN_TRY(source_of(run.state));
  if (!source) return ActionResult{};
  run.start(run.pick("Segmenting subject & hair via BiRefNet AI...",
                     "Recortando sujeto y cabello con BiRefNet IA...",
                     "Wycinanie postaci przez BiRefNet AI..."));
  const PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  // Takes the pack in effect for the current settings; the same pack is handed to the composition
  // below.
  ChatAnalysis analysed = pack_in_effect(run.state, copy);
  if (analysed.analysis) run.outcome.analysis = std::move(analysed.analysis);
  run.mid(run.pick("Compositing new backdrop & harmonizing light...",
                   "Montando nuevo fondo y armonizando luz y bordes...",
                   "Komponowanie tła i harmonizacja światła..."),
          run.pick("Subject isolated with BiRefNet AI", "Sujeto recortado con BiRefNet IA",
                   "Wycięto postać (BiRefNet AI)"));
  chat_prompt::SceneLighting lit =
      chat_prompt::apply_scene_lighting(a.scene_id, a.polish_portrait, copy);
  // Sanitized once and then used for the composition, the commit and the step, so the composite
  // matches the settings stored with it.
  const PreviewAdjustments settings = lit.adjustments.sanitized();
  // The change is filled only after this succeeds, so a scene that cannot be composed adds neither
  // a layer nor a step.
  SceneBackdrop scene = ZAVREN_TRY(compose_scene_backdrop(run.state, source, settings, a.scene_id,
                                                          std::string(run.message), analysed.pack));

  // One step holds what its replay needs: the scene's light, the backdrop's settings and the
  // generated picture it was composed over.
  change.settings = settings;
  // The composite is moved into the layer. The scene's settings are copied twice below, for the
  // active backdrop and for the step, and the generated picture goes to the step alone.
  change.layer = LayerPlacement{std::string(kBackdropLayerId), label, std::move(scene.composite)};
  change.active_backdrop = scene.settings;
  // Built by hand and not through commit_settings, because the step must also carry the backdrop
  // and its picture.
  TimelineStep step = settings_step(label, "backdrop", settings);
  step.backdrop = scene.settings;
  step.backdrop_picture = std::move(scene.picture);
  change.steps.push_back(std::move(step));
  ZAVREN_TRY(commit_edit(run.state, std::move(change)));
  ActionResult done;
  done.changed = true;
  // The scene id fills the braces: "beach" gives "Backdrop composited & harmonized (beach)".
  done.completion = ca::fill_slots(
      run.pick("Backdrop composited & harmonized ({})", "Fondo montado y armonizado ({})",
               "Tło wkomponowane i zharmonizowane ({})"),
      {a.scene_id});
  for (std::string& l : lit.labels) run.outcome.applied_actions.push_back(std::move(l));
  for (std::string& e : lit.explanations) run.outcome.diagnostic_notes.push_back(std::move(e));
  run.outcome.offers_backdrop_picker = true;
  return done;
}

// The crop is derived from an aspect name. The picture's size matters only for a choice with a
// ratio; otherwise the document is not consulted for it.
Result<ActionResult, std::string> set_crop(const ActionRun& run, const ca::SetCrop& a) {
  EditCommit change = EditCommit::on(run.state, "AI Chat: Crop " + a.aspect);
  run.start(run.pick("Applying crop aspect ratio...", "Aplicando encuadre y recorte...",
                     "Kadrowanie zdjęcia..."));
  PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  const ca::CropChoice choice = ca::crop_choice(a.aspect);
  // Both stay 0 when the choice has no ratio or no picture can be read, and apply_crop is then
  // called with 0 by 0.
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  if (choice.ratio) {
    if (auto l = run.state->document.lock(); l && (*l)->source && *(*l)->source) {
      // At least 1 is passed for a picture that has been read, which keeps a zero side out of the
      // ratio arithmetic.
      w = std::max((*(*l)->source)->width(), 1u);
      h = std::max((*(*l)->source)->height(), 1u);
    }
  }
  ca::apply_crop(choice, w, h, copy);
  ZAVREN_TRY(commit_settings(run.state, std::move(change), copy.sanitized(), "develop",
                             DevelopSection::OpticsCrop));
  ActionResult done;
  done.changed = true;
  // The same text serves as completion and applied action, for example "Crop 4:5", and is not
  // translated.
  done.completion = "Crop " + a.aspect;
  run.outcome.applied_actions.push_back(*done.completion);
  return done;
}

// Serves both turning and mirroring. With flip set the angle is ignored, which is why the
// dispatcher passes 0 for it; otherwise a negative angle means a turn to the left.
Result<ActionResult, std::string> change_backdrop(const ActionRun& run, bool flip,
                                                  std::int32_t delta_deg) {
  if (flip) {
    run.start(run.pick("Flipping backdrop horizontally...", "Volteando el fondo horizontalmente...",
                       "Odbijanie tła w poziomie..."));
  } else if (delta_deg == 180) {
    run.start(
        run.pick("Rotating backdrop 180°...", "Girando fondo 180°...", "Obracanie tła o 180°..."));
  } else if (delta_deg < 0) {
    run.start(run.pick("Rotating backdrop 90° left...", "Girando fondo 90° a la izquierda...",
                       "Obracanie tła 90° w lewo..."));
  } else {
    run.start(run.pick("Rotating backdrop 90° right...", "Girando fondo 90° a la derecha...",
                       "Obracanie tła 90° w prawo..."));
  }
  // The presence of a backdrop is read in a short block of its own, so the lock is released before
  // the backdrop is composed again.
  bool active = false;
  {
    auto l = run.state->document.lock();
    if (!l) return Err(kLock);
    active = (*l)->backdrop.has_value();
  }
  // With no backdrop the action ends unchanged, with a note and a flag in the outcome, and the
  // engine is not asked to compose anything.
  if (!active) {
    run.outcome.diagnostic_notes.emplace_back(
        flip ? "No active replacement backdrop layer to flip"
             : "No active replacement backdrop layer to rotate");
    run.outcome.no_active_backdrop = true;
    return ActionResult{};
  }
  // Turning or mirroring composes the backdrop again from its settings.
  auto changed =
      flip ? flip_active_backdrop(run.state) : rotate_active_backdrop(run.state, delta_deg);
  if (!changed) {
    // The backdrop can disappear between the check above and this call. That case is recognised by
    // its error text and treated as "nothing to change"; other errors are passed on.
    if (changed.error() == kNoActiveBackdrop) {
      run.outcome.no_active_backdrop = true;
      return ActionResult{};
    }
    return Err(std::move(changed.error()));
  }
  // The text is taken from the state the call returns, not from the request, so it tells how the
  // backdrop now stands.
  run.outcome.applied_actions.push_back(
      flip ? std::string(changed->flipped ? "Backdrop Flip (Mirrored)" : "Backdrop Flip (Normal)")
           : "Backdrop Rotate (" + std::to_string(changed->rotation_deg) + "°)");
  // No completion text is set for a backdrop change; the caller gets only the changed flag and the
  // applied action.
  ActionResult done;
  done.changed = true;
  return done;
}

// Turns the photo itself and not the backdrop. The progress label depends on the angle in the same
// way as in change_backdrop.
Result<ActionResult, std::string> rotate_image(const ActionRun& run, const ca::RotateImage& a) {
  if (a.delta_deg == 180) {
    run.start(
        run.pick("Rotating photo 180°...", "Girando foto 180°...", "Obracanie zdjęcia o 180°..."));
  } else if (a.delta_deg < 0) {
    run.start(run.pick("Rotating photo 90° left...", "Girando foto 90° a la izquierda...",
                       "Obracanie zdjęcia 90° w lewo..."));
  } else {
    run.start(run.pick("Rotating photo 90° right...", "Girando foto 90° a la derecha...",
                       "Obracanie zdjęcia 90° w prawo..."));
  }
  // The document service does the whole turn, so no settings are copied or committed here. Its
  // failure ends the action before anything is reported.
  ZAVREN_TRY(rotate_current_document(run.state, a.delta_deg));
  // Formatted once, so the applied action and the user's message show the same angle.
  const std::string degrees = ca::signed_degrees_text(a.delta_deg);
  run.outcome.applied_actions.push_back("Rotate Photo (" + degrees + "°)");
  ActionResult done;
  done.changed = true;
  done.completion = ca::fill_slots(
      run.pick("Rotated photo ({}°)", "Foto girada ({}°)", "Obrócono zdjęcie ({}°)"), {degrees});
  return done;
}

// Reports a change whenever the clearing succeeds; the presence of a backdrop is not tested here
// first.
Result<ActionResult, std::string> remove_backdrop(const ActionRun& run) {
  run.start(run.pick("Removing backdrop layer...", "Quitando capa de fondo...",
                     "Usuwanie warstwy tła..."));
  ZAVREN_TRY(clear_backdrop_layer(run.state));
  run.outcome.applied_actions.emplace_back("Backdrop Removed");
  ActionResult done;
  done.changed = true;
  done.completion = std::string(
      run.pick("Removed backdrop layer", "Capa de fondo eliminada", "Usunięto warstwę tła"));
  return done;
}

// The look's or effect's name in the turn's language.
template <class Preset>
std::string_view name_of(const ActionRun& run, const Preset& p) {
  // A template because the look and effect records are separate types that share only the names of
  // these three members.
  return run.pick(p.name_en, p.name_es, p.name_pl);
}

// Shared ending for a chosen look or effect. One label names the edit, the applied action and the
// completion, and it is moved only at its last use.
Result<ActionResult, std::string> filters_fx_change(const ActionRun& run,
                                                    const PreviewAdjustments& edited,
                                                    std::string label) {
  ZAVREN_TRY(commit_settings(run.state, EditCommit::on(run.state, label), edited.sanitized(),
                             "develop", DevelopSection::FiltersFx));
  run.outcome.applied_actions.push_back(label);
  ActionResult done;
  done.changed = true;
  done.completion = std::move(label);
  return done;
}

// The progress is announced before the search, so the user sees it even when the query matches no
// look and the action ends unchanged.
Result<ActionResult, std::string> apply_filter(const ActionRun& run, const ca::ApplyFilter& a) {
  run.start(run.pick("Applying photo color filter...", "Aplicando filtro de color...",
                     "Stosowanie filtra koloru..."));
  const std::optional<ca::LookPreset> look = resolve_look_preset(a.query);
  if (!look) return ActionResult{};
  PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  ca::apply_look(copy.filters_fx, *look, a.intensity);
  // The name is in the turn's language, and so is the label stored with the edit.
  return filters_fx_change(run, copy, "Filter: " + std::string(name_of(run, *look)));
}

// Works like apply_filter, but searches the effect catalogue and passes the layer's defaults on
// together with the requested intensity.
Result<ActionResult, std::string> add_effect(const ActionRun& run, const ca::AddEffect& a) {
  run.start(run.pick("Applying optical photo effect...", "Aplicando efecto óptico en la foto...",
                     "Dodawanie efektu optycznego..."));
  const std::optional<ca::EffectPreset> effect = resolve_fx_preset(a.query);
  if (!effect) return ActionResult{};
  PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  ca::add_effect_layer(copy.filters_fx, *effect, a.intensity);
  return filters_fx_change(run, copy, "FX: " + std::string(name_of(run, *effect)));
}

// Removes the effects and the look in one edit, so a single undo brings both back. It commits
// without testing whether there was anything to clear.
Result<ActionResult, std::string> clear_filters_fx(const ActionRun& run) {
  PreviewAdjustments copy = ZAVREN_TRY(copy_adjustments(run.state));
  copy.filters_fx.effects.clear();
  // No look is selected any more; the intensity goes to 85 and does not keep the value of the look
  // that was removed.
  copy.filters_fx.filter = contracts::ActiveFilterState{std::nullopt, 85.0f};
  ZAVREN_TRY(commit_settings(run.state, EditCommit::on(run.state, "Clear Filters & FX"),
                             copy.sanitized(), "develop", DevelopSection::FiltersFx));
  run.outcome.applied_actions.emplace_back("Cleared Filters & FX");
  ActionResult done;
  done.changed = true;
  done.completion = std::string(run.pick("Cleared filters & effects", "Filtros y efectos quitados",
                                         "Usunięto filtry i efekty"));
  return done;
}

// Steps back through the timeline and adds no edit of its own.
Result<ActionResult, std::string> undo_last(const ActionRun& run) {
  run.start(run.pick("Undoing last step...", "Deshaciendo el último cambio...",
                     "Cofanie ostatniego kroku..."));
  ZAVREN_TRY(timeline_undo_blocking(run.state));
  run.outcome.applied_actions.emplace_back("Undo last step");
  ActionResult done;
  done.changed = true;
  done.completion =
      std::string(run.pick("Undid last step", "Último paso deshecho", "Cofnięto ostatni krok"));
  return done;
}

// Leaves the reset to the document service and reports it only after it has succeeded.
Result<ActionResult, std::string> reset_original(const ActionRun& run) {
  run.start(run.pick("Restoring original photo...", "Restaurando foto original...",
                     "Przywracanie oryginału..."));
  ZAVREN_TRY(reset_to_original_state(run.state));
  run.outcome.applied_actions.emplace_back("Reset to untouched original");
  ActionResult done;
  done.changed = true;
  done.completion = std::string(run.pick("Restored untouched original",
                                         "Foto restaurada al original", "Przywrócono oryginał"));
  return done;
}

// Gathers the call operators of several lambdas into one overload set, so that std::visit can
// choose by the type of the action. The using declaration is needed because operators inherited
// from different bases would otherwise be ambiguous.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Nothing has been completed at this point, so the progress event carries no finished stage.
void ActionRun::start(std::string_view label) const {
  emit_chat_progress(app, percents.start, label, std::nullopt, index, total);
}

// Reports two things at once: the stage that begins and the one that has just ended.
void ActionRun::mid(std::string_view label, std::string_view completed) const {
  emit_chat_progress(app, percents.mid, label, std::string(completed), index, total);
}

std::string_view ActionRun::pick(std::string_view en, std::string_view es,
                                 std::string_view pl) const {
  // The order of the languages differs here: this method takes English first, while the library
  // function expects Spanish, Polish and then English. Passing them straight through would show
  // the wrong language.
  return ca::pick_language_text(language, es, pl, en);
}

// There is no catch-all branch, so a new kind of action does not compile until it has a handler
// here.
Result<ActionResult, std::string> run_action(const ActionRun& run, const ca::ChatAction& action) {
  return std::visit(
      Overloaded{
          [&](const ca::AutoDoctor&) { return auto_doctor(run); },
          [&](const ca::SetDevelop& a) { return set_develop(run, a); },
          [&](const ca::SetPortrait& a) { return set_portrait(run, a); },
          [&](const ca::SetScene& a) { return set_scene(run, a); },
          [&](const ca::ApplySceneBackdrop& a) { return apply_scene_backdrop(run, a); },
          [&](const ca::SetCrop& a) { return set_crop(run, a); },
          [&](const ca::RotateBackdrop& a) { return change_backdrop(run, false, a.delta_deg); },
          [&](const ca::FlipBackdrop&) { return change_backdrop(run, true, 0); },
          [&](const ca::RotateImage& a) { return rotate_image(run, a); },
          [&](const ca::RemoveBackdrop&) { return remove_backdrop(run); },
          [&](const ca::ApplyFilter& a) { return apply_filter(run, a); },
          [&](const ca::AddEffect& a) { return add_effect(run, a); },
          [&](const ca::ClearFiltersFx&) { return clear_filters_fx(run); },
          [&](const ca::OfferCustomBackdrop&) -> Result<ActionResult, std::string> {
            // Nothing on the photo changes; the flag only offers the picker. The lambda spells out
            // its return type because std::visit needs the same type from each branch, and a bare
            // ActionResult would be deduced as a different one.
            run.outcome.offers_backdrop_picker = true;
            return ActionResult{};
          },
          [&](const ca::UndoLast&) { return undo_last(run); },
          [&](const ca::ResetOriginal&) { return reset_original(run); },
      },
      action);
}

}  // namespace zavren::backend::chat_actions
