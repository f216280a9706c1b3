/*
 * Turns a typed prompt into at most one committed edit and a JSON reply. The blocking entry reads
 * the document generation, the current adjustments and the source picture, classifies the prompt,
 * and passes it to automatic correction, to a scene with a composed backdrop, or to the plain
 * parser. Whichever path runs returns an Applied, from which the reply is written. The document
 * lock is held here only for short reads, so the slow work runs on a snapshot, and the generation
 * read first travels with the commit to mark where the edit began.
 */
#include "zavren/backend/prompt_edit_commands.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "zavren/backend/chat_turn.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/bridge_records/text_helpers.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/prompt_assistant/auto_correct.hpp"
#include "zavren/prompt_assistant/prompt_outcome_json.hpp"
#include "zavren/prompt_assistant/prompt_parser.hpp"
#include "zavren/prompt_assistant/scene_lighting.hpp"
#include "zavren/prompt_assistant/scene_request.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/session_store/style_memory.hpp"

namespace zavren::backend {

namespace {

namespace pa = prompt_assistant;
namespace json = contracts::json;
using contracts::DevelopSection;
using contracts::PreviewAdjustments;

const std::string kLock(kLockText);
// Upper bound on the part of the prompt that goes into labels; the parser still gets the whole
// text.
constexpr std::size_t kLabelChars = 42;
constexpr std::string_view kNothingApplied = "No photo is open: nothing was applied";

// What a path hands to reply_json. The frame stays empty when nothing was committed, and the
// analysis stays empty when the path has none to report.
struct Applied {
  pa::PromptEditOutcome outcome;
  std::optional<PreviewFrame> frame;
  std::optional<provider_onnx_local::AiPhotoAnalysisResult> analysis;
};

// Corrects the photo from its analysis and commits the result as one edit of one to three steps:
// tone comes first, then portrait and scene if the correction enabled them. A failed commit
// returns its error, so no outcome is reported for it.
Result<Applied, std::string> auto_doctor(const AppEngineState& state, std::string_view prompt,
                                         const contracts::ImageRgba8& source,
                                         const PreviewAdjustments& before,
                                         std::uint64_t generation) {
  ChatAnalysis analysed = analyze_current_image(state, before);
  // Only whether a glare mask could be built matters to the correction; the mask itself is
  // dropped.
  const bool glare = portrait_ai::build_glasses_glare_mask(source, analysed.pack.get(),
                                                           before.ai_portrait.target_person_index)
                         .has_value();
  Applied applied;
  applied.analysis = std::move(analysed.analysis);
  pa::PromptEditOutcome& o = applied.outcome;
  o = pa::auto_correct_from_analysis(prompt, source, analysed.pack.get(), before, glare);
  if (state->store) {
    // The style bias runs before sanitized() below, so whatever it does to the adjustments is
    // sanitized too.
    const contracts::UserStyleMemoryProfile profile = state->store->load_style_memory();
    session_store::bias_adjustments(profile, o.adjustments, o.diagnostic_notes);
  }
  const PreviewAdjustments after = o.adjustments.sanitized();
  // Written back so that the reply reports the same values that are committed.
  o.adjustments = after;
  EditCommit change = EditCommit::on(state, "AI Auto-Doctor");
  // The caller's generation predates the analysis; one read at this point could already belong to
  // a later state of the document.
  change.begun_on = generation;
  change.settings = after;
  // The tone step carries the corrected sliders of the light, white balance and presence
  // sections over the earlier settings; it is replayed whole, since a replay of the light
  // section alone would drop the white balance and clarity it corrected.
  PreviewAdjustments tone = before;
  tone.exposure = after.exposure;
  tone.warmth = after.warmth;
  tone.tint = after.tint;
  tone.contrast = after.contrast;
  tone.highlights = after.highlights;
  tone.shadows = after.shadows;
  tone.blacks = after.blacks;
  tone.vibrance = after.vibrance;
  tone.clarity = after.clarity;
  change.steps.push_back(settings_step("Auto-Doctor: Tone & WB", "develop", tone));
  if (after.ai_portrait.enabled) {
    // Unlike the tone step, this one holds the full corrected settings and names the section it
    // stands for.
    change.steps.push_back(
        settings_step("Auto-Doctor: Portrait Pro", "portrait", after, DevelopSection::AiPortrait));
  }
  if (after.ai_scene.enabled) {
    change.steps.push_back(settings_step("Auto-Doctor: Depth & Denoise", "scene", after,
                                         DevelopSection::AiSceneRescue));
  }
  applied.frame = ZAVREN_TRY(commit_edit_and_render(state, std::move(change))).to_frame();
  return applied;
}

// The scene's light on the subject and the scene's backdrop composed behind it in the backdrop
// layer, generated from the request by the local diffusion program when it is installed: one
// edit of two steps, the lighting, then the backdrop with its settings and generated picture.
// The outcome still offers the picker for another backdrop.
Result<Applied, std::string> ai_scene(const AppEngineState& state, std::string_view prompt,
                                      const pa::SceneAnswer& scene, const SharedImage& source,
                                      const PreviewAdjustments& before, std::uint64_t generation) {
  ChatAnalysis analysed = pack_in_effect(state, before);
  pa::SceneLighting lit = pa::apply_scene_lighting(scene.scene_id, scene.polish_portrait, before);
  // The backdrop is composed before the commit is built, so a failure here returns with the
  // document's edit not yet made. It works on the lit adjustments, not the earlier ones.
  SceneBackdrop backdrop = ZAVREN_TRY(compose_scene_backdrop(
      state, source, lit.adjustments, scene.scene_id, std::string(prompt), analysed.pack));
  const std::string label = "AI Scene: " + scene.scene_id;
  EditCommit change = EditCommit::on(state, label);
  change.begun_on = generation;
  change.settings = lit.adjustments;
  change.steps.push_back(settings_step("AI Scene: Lighting & Mood", "scene", lit.adjustments));
  TimelineStep placed = new_step(label, "backdrop");
  // Copied, not moved, because the same settings become the active backdrop of the commit below.
  placed.backdrop = backdrop.settings;
  placed.backdrop_picture = backdrop.picture;
  change.steps.push_back(std::move(placed));
  change.layer =
      LayerPlacement{std::string(kBackdropLayerId), label, std::move(backdrop.composite)};
  change.active_backdrop = backdrop.settings;
  SharedPicturesFrame frame = ZAVREN_TRY(commit_edit_and_render(state, std::move(change)));
  Applied applied;
  applied.analysis = std::move(analysed.analysis);
  pa::PromptEditOutcome& o = applied.outcome;
  // The parser does not run on this path, so the outcome is filled in by hand. The adjustments
  // were copied into the commit above and are still intact here.
  o.prompt = std::string(prompt);
  o.recognized = true;
  o.needs_ai_analysis = true;
  o.applied_actions = std::move(lit.labels);
  o.adjustments = lit.adjustments;
  o.autonomous_mode = "scene_director";
  o.suggested_scene_id = scene.scene_id;
  o.diagnostic_notes = std::move(lit.explanations);
  o.offers_backdrop_picker = true;
  applied.frame = std::move(frame).to_frame();
  return applied;
}

// Has three successful endings: an unrecognized prompt, a recognized one without a photo, and a
// committed edit. The first two return no frame and leave the document unchanged.
Result<Applied, std::string> parsed_edit(const AppEngineState& state, std::string_view prompt,
                                         bool photo_open, const PreviewAdjustments& before,
                                         std::uint64_t generation) {
  Applied applied;
  pa::PromptEditOutcome& o = applied.outcome;
  o = pa::parse_prompt_edit(prompt, before);
  bool pack_held = false;
  {
    // Only a flag is taken out of the locked document, so the lock is released before the analysis
    // and the commit, which work on the same state.
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    pack_held = static_cast<bool>((*l)->ai_analysis);
  }
  if (!o.recognized) return applied;
  // Nothing is applied without a photo, so nothing is listed as applied.
  if (!photo_open) {
    // The note is added only if the parser had listed actions, and this test must come before the
    // list is cleared.
    if (!o.applied_actions.empty()) o.diagnostic_notes.emplace_back(kNothingApplied);
    o.applied_actions.clear();
    return applied;
  }
  const PreviewAdjustments after = o.adjustments.sanitized();
  // Analysis runs only if the prompt needs it and the document holds no pack yet. Its result goes
  // into the reply and does not alter the settings committed below.
  if (o.needs_ai_analysis && !pack_held) {
    applied.analysis = analyze_current_image(state, after).analysis;
  }
  // A prompt of 60 characters is cut to 42, which gives a 46-character edit label after "AI: " and
  // a 50-character history label after "Prompt: ".
  const std::string shortened = bridge_records::take_chars(prompt, kLabelChars);
  EditCommit change = EditCommit::on(state, "AI: " + shortened);
  change.begun_on = generation;
  change.settings = after;
  change.history_label = "Prompt: " + shortened;
  change.steps.push_back(settings_step(change.label, "recipe", after));
  applied.frame = ZAVREN_TRY(commit_edit_and_render(state, std::move(change))).to_frame();
  return applied;
}

// Builds the object by hand with the same four keys each time; a missing analysis or AI runtime is
// written as null, so the keys do not vary.
std::string reply_json(const AppEngineState& state, const Applied& applied) {
  std::string out = "{\"result\":";
  json::write_json_text(out, applied.outcome);
  out += ",\"frame\":";
  out += bridge_records::optional_frame_to_ipc_body(applied.frame);
  out += ",\"analysis\":";
  if (applied.analysis) {
    json::write_json_text(out, *applied.analysis);
  } else {
    out += "null";
  }
  out += ",\"runtime\":";
  if (state->ai) {
    json::write_json_text(out, state->ai->ai_runtime_status(false));
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

Result<BlockingJob, std::string> apply_prompt_edit(const CommandContext& ctx,
                                                   const CommandArgs& args) {
  // A missing prompt is refused here, before any job is created.
  std::string prompt = ZAVREN_TRY(args.required<std::string>("prompt"));
  // The job owns its copies of the state handle and the prompt, since it may run after the context
  // and arguments are gone.
  return BlockingJob([state = ctx.state, prompt = std::move(prompt)]() -> CommandOutcome {
    return apply_prompt_edit_blocking(state, prompt);
  });
}

}  // namespace

CommandOutcome apply_prompt_edit_blocking(const AppEngineState& state, std::string_view prompt) {
  // Must be read before the settings and the source: if the document changes between the reads,
  // the commit then carries the older generation, not one newer than its data.
  const std::uint64_t generation = document_generation(state);
  PreviewAdjustments before;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string("Adjustments lock poisoned"));
    before = (*l)->adjustments;
  }
  SharedImage source;
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    // Without an open photo the source stays empty, which sends even an enhance or scene request
    // to the parser path.
    if ((*l)->source) source = *(*l)->source;
  }
  const pa::SceneRequest request = pa::classify_scene_request(prompt);
  Applied applied;
  if (source && std::holds_alternative<pa::AutoEnhance>(request)) {
    applied = ZAVREN_TRY(auto_doctor(state, prompt, *source, before, generation));
  } else if (const auto* scene = std::get_if<pa::SceneAnswer>(&request); source && scene) {
    applied = ZAVREN_TRY(ai_scene(state, prompt, *scene, source, before, generation));
  } else {
    applied = ZAVREN_TRY(parsed_edit(state, prompt, static_cast<bool>(source), before, generation));
  }
  CommandValue value = CommandValue::of_json(reply_json(state, applied));
  // The frame is also given separately from the reply body, and only when an edit was rendered.
  if (applied.frame) value.frame_json = bridge_records::preview_frame_to_ipc_body(*applied.frame);
  return value;
}

void add_prompt_edit_commands(CommandHandlers& handlers) {
  handlers.set_async("apply_prompt_edit", &apply_prompt_edit);
}

}  // namespace zavren::backend
