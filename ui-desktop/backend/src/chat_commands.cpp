/*
 * Answers one chat message about the open photo and registers the command that does so. The
 * command handler wraps the blocking function in a job, which snapshots the document's cursor,
 * image and settings, then tries three answerers in turn: fixed backdrop commands, the local model
 * when the engine mode allows it, and built-in rules. The first that gives a reply wins. Edits go
 * through run_chat_turn or a direct commit, and progress events are sent along the way. An error
 * from an edit or render ends the turn instead of passing it to the next answerer.
 */
#include "zavren/backend/chat_commands.hpp"

#include <utility>

#include "chat_prompt_assistant.hpp"
#include "zavren/backend/chat_llm_status.hpp"
#include "zavren/backend/chat_turn.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/bridge_records/chat_records_json.hpp"
#include "zavren/bridge_records/text_helpers.hpp"
#include "zavren/chat_assistant/action_edits.hpp"
#include "zavren/chat_assistant/completion_request.hpp"
#include "zavren/chat_assistant/intent_rules.hpp"
#include "zavren/chat_assistant/llama_runtime.hpp"
#include "zavren/chat_assistant/reply_texts.hpp"
#include "zavren/chat_assistant/system_prompt.hpp"
#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/session_store/style_memory.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::backend {

namespace ca = chat_assistant;
namespace fs = std::filesystem;
namespace json = contracts::json;
using bridge_records::ChatStudioReply;
using contracts::PreviewAdjustments;

namespace {

const std::string kLock(kLockText);

// The words of the progress events and texts the command writes itself, by language.
struct Texts {
  // Initialisers below are positional: English, Spanish, Polish.
  std::string_view en, es, pl;
};

constexpr Texts kAnalyzing = {"Analyzing photo and active layers...",
                              "Analizando foto y capas activas...",
                              "Analizowanie zdjęcia i warstw..."};
constexpr Texts kPreparingModel = {"Preparing local Qwen2.5 engine (Vulkan)...",
                                   "Preparando motor local Qwen2.5 (Vulkan)...",
                                   "Uruchamianie lokalnego silnika Qwen2.5..."};
// The {} slot is filled by ca::fill_slots with the model's name, so each translation must keep it.
constexpr Texts kConsulting = {"Consulting {}...", "Consultando a {}...", "Konsultacja z {}..."};
constexpr Texts kPhotoAnalyzed = {"Photo analyzed", "Foto analizada", "Zdjęcie przeanalizowane"};
// The {} slot takes the step count as text; with 3 actions the English label reads "Running 3 edit
// step(s) on photo...".
constexpr Texts kRunningSteps = {"Running {} edit step(s) on photo...",
                                 "Ejecutando {} paso(s) en la foto...",
                                 "Wykonywanie {} kroków na zdjęciu..."};
constexpr Texts kPreparingReply = {"Preparing reply...", "Preparando respuesta...",
                                   "Przygotowywanie odpowiedzi..."};
constexpr Texts kPlanReady = {"Edit plan ready", "Plan de edición listo", "Plan edycji gotowy"};
constexpr Texts kMasks = {"Computing local AI masks...", "Detectando máscaras de IA local...",
                          "Wykrywanie masek AI..."};
constexpr Texts kDevelop = {"Applying GPU develop adjustments...",
                            "Aplicando ajustes al revelado GPU...",
                            "Stosowanie poprawek na GPU..."};
constexpr Texts kRendering = {"Rendering final preview...", "Renderizando vista previa final...",
                              "Renderowanie podglądu..."};
constexpr Texts kDone = {"Done!", "¡Listo!", "Gotowe!"};
constexpr Texts kComplete = {"Complete!", "¡Completado!", "Ukończono!"};

// One turn's fixed inputs and its event sender.
struct Turn {
  const AppHandle* app;
  // A reference, so a Turn must not outlive the call that was given the state.
  const AppEngineState& state;
  std::string_view language;
  std::string trimmed;
  // Lower-cased with Unicode rules, for the phrase matchers; the model and the prompt parser get
  // the trimmed text with its case kept.
  std::string lower;
  // The document the turn began on: its saves write nothing once another photo was opened.
  std::uint64_t generation = 0;

  std::string_view pick(const Texts& t) const {
    // pick_language_text takes English last, unlike the field order of Texts. All are string
    // views, so a swapped pair would compile and show the wrong language.
    return ca::pick_language_text(language, t.es, t.pl, t.en);
  }
  // Index and total give the step position, with index 0 before the first step. A model turn that
  // changes an open photo sends 8, 16, 24, 34, 96 and 100 from this file, and its actions report
  // their own progress between 34 and 96.
  void progress(unsigned percent, std::string_view label, std::optional<std::string> completed,
                std::uint64_t index, std::uint64_t total) const {
    emit_chat_progress(app, percent, label, std::move(completed), index, total);
  }
};

// The final preview: the 96 % event when asked for, then the current settings rendered (each
// action saved its own change).
Result<PreviewFrame, std::string> final_preview(const Turn& turn,
                                                std::optional<std::uint64_t> event_step,
                                                std::uint64_t total) {
  if (event_step) turn.progress(96, turn.pick(kRendering), std::nullopt, *event_step, total);
  // A poisoned document lock ends the turn with the lock error before any render is tried.
  if (turn.state->document.is_poisoned()) return Err(kLock);
  return refresh_open_preview(turn.state);
}

ChatStudioReply studio_reply(std::string text) {
  ChatStudioReply reply;
  reply.reply = std::move(text);
  reply.engine_used = "studio_brain";
  return reply;
}

// Moves the three lists out, so any text built from the outcome's applied actions has to be made
// before this call. The frame, the undo step and the flags of the reply are left for the caller to
// set.
void take_outcome(ChatStudioReply& reply, ChatTurnOutcome& outcome) {
  reply.applied_actions = std::move(outcome.applied_actions);
  reply.diagnostic_notes = std::move(outcome.diagnostic_notes);
  reply.analysis = std::move(outcome.analysis);
}

// The bridge and the assistant each have their own ChatTurnInput type, so the history is copied
// field by field, in its order.
std::vector<ca::ChatTurnInput> model_history(
    const std::vector<bridge_records::ChatTurnInput>& history) {
  std::vector<ca::ChatTurnInput> out;
  out.reserve(history.size());
  for (const auto& item : history) out.push_back(ca::ChatTurnInput{item.role, item.content});
  return out;
}

// The chat model's turn; none when no server could be had or its answer failed (the built-in
// rules answer then).
Result<std::optional<ChatStudioReply>, std::string> model_turn(
    const Turn& turn, const std::vector<bridge_records::ChatTurnInput>& history,
    const ca::ChatPhotoContext& context, const PreviewAdjustments& adjustments, bool photo_open,
    std::uint64_t cursor, const fs::path& folder, std::uint64_t gpu_mb) {
  turn.progress(16, turn.pick(kPreparingModel), std::nullopt, 0, 1);
  auto server = ca::ensure_llm_server(turn.state->llm, chat_server_start(folder, gpu_mb));
  // A failed start and an empty result are treated alike. Nothing has been edited yet here, nor at
  // the failed query below, so the rules can still take the message from the start.
  if (!server || !*server) return std::optional<ChatStudioReply>{};
  const ca::LlmServerInfo info = std::move(**server);
  turn.progress(24, ca::fill_slots(turn.pick(kConsulting), {info.model_name}),
                std::string(turn.pick(kPhotoAnalyzed)), 0, 1);

  // Without a store the prompt is built from a default profile, so the turn works with no saved
  // style.
  const contracts::UserStyleMemoryProfile profile = turn.state->store
                                                        ? turn.state->store->load_style_memory()
                                                        : contracts::UserStyleMemoryProfile{};
  const std::string prompt = ca::build_chat_system_prompt(
      turn.language, ca::describe_live_photo_state(context, adjustments),
      session_store::prompt_block(profile));
  ca::LlmEndpoint endpoint;
  endpoint.port = info.port;
  endpoint.api_key = info.api_key;
  auto answer = ca::query_local_llm(endpoint, prompt, model_history(history), turn.trimmed);
  if (!answer) return std::optional<ChatStudioReply>{};

  // Crops the message did not ask for are dropped before counting, so the step totals below cover
  // just the actions that will run.
  std::vector<ca::ChatAction> actions =
      ca::drop_unrequested_crops(turn.lower, std::move(answer->actions));
  const std::uint64_t n = actions.size();
  // Keeps the event total at least 1: an answer with no actions gives n = 0 and m = 1, and the
  // last event reads step 1 of 1, not 0 of 0.
  const std::uint64_t m = n > 0 ? n : 1;
  turn.progress(34,
                n > 0 ? ca::fill_slots(turn.pick(kRunningSteps), {std::to_string(n)})
                      : std::string(turn.pick(kPreparingReply)),
                std::string(turn.pick(kPlanReady)), 0, m);
  // From here a failure is returned as an error, not as an empty optional, so the rules never run
  // on top of a partly applied plan.
  ChatTurnOutcome outcome =
      ZAVREN_TRY(run_chat_turn(turn.state, turn.app, turn.language, turn.trimmed, actions));
  ChatStudioReply reply;
  reply.engine_used = info.model_name;
  if (outcome.preview_changed) {
    // An unchanged photo costs no render, and the reply then carries neither a frame nor an undo
    // step.
    if (photo_open) reply.frame = ZAVREN_TRY(final_preview(turn, m, m));
    reply.undo_to_step = cursor;
  }
  turn.progress(100, turn.pick(kComplete), std::nullopt, m, m);
  // The model wrote its reply before the actions ran, so it may speak of a backdrop edit that
  // found no backdrop; a fixed text replaces it in that case.
  reply.reply =
      outcome.no_active_backdrop ? ca::model_no_backdrop_text(turn.language) : answer->reply;
  reply.offers_backdrop_picker = outcome.offers_backdrop_picker || outcome.no_active_backdrop;
  reply.suggests_gen_ai = answer->suggestsGenAi;
  take_outcome(reply, outcome);
  return std::optional<ChatStudioReply>(std::move(reply));
}

// A built-in rule that runs one action and renders; `event` asks for the 96 % event.
Result<ChatStudioReply, std::string> single_action(const Turn& turn, ca::ChatAction action,
                                                   bool event, std::string_view closing,
                                                   ChatTurnOutcome& outcome) {
  // The outcome goes back through the parameter because callers still need its action list for
  // their closing text.
  outcome = ZAVREN_TRY(run_chat_turn(turn.state, turn.app, turn.language, turn.trimmed, {action}));
  ChatStudioReply reply;
  // Renders whether or not the action reports a change, unlike the model turn, so a reply from
  // here always has a frame.
  reply.frame =
      ZAVREN_TRY(final_preview(turn, event ? std::optional<std::uint64_t>(1) : std::nullopt, 1));
  turn.progress(100, closing, std::nullopt, 1, 1);
  return reply;
}

// Parses the message straight into new settings and commits them itself, without run_chat_turn.
// `recognized` tells the caller whether the returned reply means anything.
Result<ChatStudioReply, std::string> free_text_edit(const Turn& turn,
                                                    const PreviewAdjustments& adjustments,
                                                    const ca::ChatPhotoContext& context,
                                                    std::uint64_t cursor, bool& recognized) {
  chat_prompt::PromptEditOutcome edit = chat_prompt::parse_prompt_edit(turn.trimmed, adjustments);
  recognized = edit.recognized;
  // Leaves before any event or commit; the blank reply is to be discarded by the caller.
  if (!edit.recognized) return ChatStudioReply{};
  ChatStudioReply reply = studio_reply("");
  if (edit.needs_ai_analysis) {
    turn.progress(42, turn.pick(kMasks), std::nullopt, 1, 2);
    // Runs on the settings from before the edit, and just for edits that ask for analysis.
    ChatAnalysis analysed = analyze_current_image(turn.state, adjustments);
    reply.analysis = std::move(analysed.analysis);
  }
  turn.progress(78, turn.pick(kDevelop), std::nullopt, 2, 2);
  // The step label holds at most the first 28 characters of the message, after the prefix.
  EditCommit change =
      EditCommit::on(turn.state, "AI Chat: " + bridge_records::take_chars(turn.trimmed, 28));
  // Ties the commit to the document seen at the start of the turn, since the analysis above may
  // take long enough for another photo to be opened.
  change.begun_on = turn.generation;
  change.settings = edit.adjustments;
  change.history_label = "AI Chat Edit";
  // Reads change.label and the new settings, so it has to come before `change` is moved into the
  // commit.
  change.steps.push_back(settings_step(change.label, "develop", edit.adjustments));
  PreviewFrame frame = ZAVREN_TRY(commit_edit_and_render(turn.state, std::move(change))).to_frame();
  turn.progress(100, turn.pick(kComplete), std::nullopt, 2, 2);
  // Substring tests, so "gafa" also matches "gafas" and "okular" matches "okulary". The flag is
  // set just when the message mentions glasses or glare and the photo context found none, and the
  // reply text takes it into account.
  const bool glasses = (turn.lower.find("gafa") != std::string::npos ||
                        turn.lower.find("glare") != std::string::npos ||
                        turn.lower.find("okular") != std::string::npos) &&
                       !context.glasses_glare_detected;
  // Built before the next line moves the action list away.
  reply.reply = ca::applied_text(turn.language, edit.applied_actions, glasses);
  reply.applied_actions = std::move(edit.applied_actions);
  reply.diagnostic_notes = std::move(edit.diagnostic_notes);
  reply.frame = std::move(frame);
  // The cursor was read before the commit, so it names the state to go back to.
  reply.undo_to_step = cursor;
  reply.offers_backdrop_picker = edit.offers_backdrop_picker;
  return reply;
}

// Built-in rules, in their order.
Result<ChatStudioReply, std::string> rule_turn(const Turn& turn,
                                               const PreviewAdjustments& adjustments,
                                               const ca::ChatPhotoContext& context,
                                               std::uint64_t cursor) {
  const bool photo = context.photo_loaded;
  ChatTurnOutcome outcome;
  // Reset is tested before undo, so a message matching both resets. Neither reply sets
  // undo_to_step.
  if (photo && ca::is_reset_request(turn.lower)) {
    ChatStudioReply reply =
        ZAVREN_TRY(single_action(turn, ca::ResetOriginal{}, false, turn.pick(kDone), outcome));
    reply.reply = ca::reset_text(turn.language);
    reply.engine_used = "studio_brain";
    reply.applied_actions = std::move(outcome.applied_actions);
    return reply;
  }
  if (photo && ca::is_undo_request(turn.lower)) {
    ChatStudioReply reply =
        ZAVREN_TRY(single_action(turn, ca::UndoLast{}, false, turn.pick(kDone), outcome));
    reply.reply = ca::undo_text(turn.language);
    reply.engine_used = "studio_brain";
    reply.applied_actions = std::move(outcome.applied_actions);
    return reply;
  }
  // Needs no photo. With local diffusion installed the message falls through to the rules below.
  if (ca::is_generative_request(turn.lower) && !context.local_diffusion_installed) {
    turn.progress(100, turn.pick(kDone), std::nullopt, 1, 1);
    ChatStudioReply reply = studio_reply(ca::generative_add_on_text(turn.language));
    reply.suggests_gen_ai = true;
    return reply;
  }
  if (photo) {
    // A scene request becomes one action: AutoDoctor for a plain enhancement, otherwise the
    // scene's backdrop with its portrait polish choice.
    if (const auto scene = chat_prompt::classify_scene_request(turn.trimmed)) {
      ca::ChatAction action = ca::AutoDoctor{};
      if (!scene->auto_enhance) {
        action = ca::ApplySceneBackdrop{scene->scene_id, scene->polish_portrait};
      }
      ChatStudioReply reply =
          ZAVREN_TRY(single_action(turn, action, true, turn.pick(kComplete), outcome));
      reply.engine_used = "studio_brain";
      reply.undo_to_step = cursor;
      if (scene->auto_enhance) {
        // Uses the applied actions, so it must stay ahead of take_outcome below, which empties
        // them.
        reply.reply =
            ca::enhancement_text(turn.language, context.photo_name, outcome.applied_actions);
      } else {
        reply.reply = ca::scene_text(turn.language, scene->scene_id);
        reply.offers_backdrop_picker = true;
      }
      take_outcome(reply, outcome);
      return reply;
    }
    bool recognized = false;
    ChatStudioReply edited =
        ZAVREN_TRY(free_text_edit(turn, adjustments, context, cursor, recognized));
    if (recognized) return edited;
  }
  // Reached with no photo, or when no edit rule knew the message: the reply is text alone, without
  // a frame, and suggests installing a model.
  turn.progress(100, turn.pick(kDone), std::nullopt, 1, 1);
  ChatStudioReply reply;
  if (ca::is_conversation_request(turn.lower)) {
    reply = studio_reply(ca::describe_photo_for_chat(turn.language, context));
  } else {
    reply = studio_reply(ca::not_sure_text(
        turn.language, photo ? std::optional<std::string_view>(context.photo_name) : std::nullopt));
  }
  reply.suggests_install_llm = true;
  return reply;
}

Result<BlockingJob, std::string> chat_studio_send_message(const CommandContext& ctx,
                                                          const CommandArgs& args) {
  // Arguments are parsed here, so a malformed request fails before a job is made.
  bridge_records::ChatSendRequest request =
      ZAVREN_TRY(args.required<bridge_records::ChatSendRequest>("request"));
  // The job owns its copies of the state and app handles and the moved request, so it does not
  // depend on ctx or args once this function returns.
  return BlockingJob(
      [state = ctx.state, app = ctx.app, request = std::move(request)]() -> CommandOutcome {
        ChatStudioReply reply = ZAVREN_TRY(chat_studio_send_message_blocking(
            app.get(), request.message, request.language, request.history, state));
        // The frame travels as a separate body next to the reply's JSON; it stays unset when the
        // turn rendered nothing.
        std::optional<std::string> frame_json;
        if (reply.frame) frame_json = bridge_records::preview_frame_to_ipc_body(*reply.frame);
        CommandValue value = CommandValue::of_json(json::to_json_text(reply));
        value.frame_json = std::move(frame_json);
        return value;
      });
}

}  // namespace

ca::ServerStart chat_server_start(const fs::path& folder, std::uint64_t gpu_memory_mb) {
  ca::ServerStart start;
  start.gpu_memory_mb = gpu_memory_mb;
  start.program = ca::locate_llama_server(folder);
  const std::vector<bridge_records::ChatModelInfo> models = list_chat_models(folder, gpu_memory_mb);
  // The pointer refers into `models`, so the choice copies its fields while the list is alive. The
  // installed path is dereferenced unchecked, which relies on pick_model_to_serve returning
  // installed models. With none to serve, start.model stays unset.
  if (const bridge_records::ChatModelInfo* model = pick_model_to_serve(models)) {
    start.model = ca::ChatModelChoice{model->id, model->name, *model->installed_path};
  }
  return start;
}

Result<ChatStudioReply, std::string> chat_studio_send_message_blocking(
    const AppHandle* app, std::string_view message, std::string_view language,
    const std::vector<bridge_records::ChatTurnInput>& history, const AppEngineState& state) {
  const std::string_view code = ca::turn_language(language);
  const std::string_view trimmed = contracts::trim_white_space(message);
  // A message of white space alone is refused before the first progress event.
  if (trimmed.empty()) return Err(std::string("Message cannot be empty"));
  // Positional, so the order must match the fields of Turn. The generation is read here, ahead of
  // all the slow work, to mark which document the turn belongs to.
  Turn turn{app,
            state,
            code,
            std::string(trimmed),
            support::to_lower_unicode(trimmed),
            document_generation(state)};
  turn.progress(8, turn.pick(kAnalyzing), std::nullopt, 0, 1);

  // Stays true when the mode lock cannot be taken.
  bool local_ai = true;
  if (auto l = state->mode.lock()) local_ai = **l == bridge_records::EngineMode::LocalAiOffline;
  std::uint64_t cursor = 0;
  // The step in effect before the turn, by id: the timeline keeps 160 steps, so after many
  // later ones the cursor's number names another step.
  std::optional<std::string> step_before;
  if (auto doc = state->document.lock()) {
    cursor = (*doc)->timeline_cursor;
    // The cursor counts steps in effect, so cursor 3 means the step at index 2. At 0, or past the
    // end of the timeline, there is no such step and the id stays empty.
    if (cursor > 0 && cursor <= (*doc)->timeline.size()) {
      step_before = (*doc)->timeline[cursor - 1].id;
    }
  }
  // Each block holds the document lock just long enough to copy one value, so it is free again
  // before the edits and renders that follow.
  SharedImage source;
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    if ((*l)->source) source = *(*l)->source;
  }
  PreviewAdjustments adjustments;
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    adjustments = (*l)->adjustments;
  }
  const ca::ChatPhotoContext context = build_chat_photo_context(source, state);

  ChatStudioReply reply;
  bool answered = false;
  if (context.photo_loaded) {
    // Tried ahead of the model, so these commands work the same with the model on or off.
    if (std::optional<ca::ChatAction> quick = ca::match_backdrop_command(turn.lower)) {
      // Passes a copy of the command, which is inspected again below to choose the reply text.
      ChatTurnOutcome outcome = ZAVREN_TRY(run_chat_turn(state, app, code, turn.trimmed, {*quick}));
      if (outcome.preview_changed) {
        reply.frame = ZAVREN_TRY(final_preview(turn, 1, 1));
        reply.undo_to_step = cursor;
      }
      turn.progress(100, turn.pick(kDone), std::nullopt, 1, 1);
      if (outcome.no_active_backdrop) {
        reply.reply = ca::quick_no_backdrop_text(code);
      } else if (const auto* r = std::get_if<ca::RotateBackdrop>(&*quick)) {
        reply.reply = ca::quick_rotate_backdrop_text(code, r->delta_deg);
      } else if (std::holds_alternative<ca::FlipBackdrop>(*quick)) {
        reply.reply = ca::quick_flip_backdrop_text(code);
      } else if (const auto* r = std::get_if<ca::RotateImage>(&*quick)) {
        reply.reply = ca::quick_rotate_image_text(code, r->delta_deg);
      } else {
        // Every remaining kind is answered as a backdrop removal, so a new quick command needs its
        // own branch above.
        reply.reply = ca::quick_remove_backdrop_text(code);
      }
      reply.engine_used = "studio_brain";
      reply.offers_backdrop_picker = outcome.no_active_backdrop;
      take_outcome(reply, outcome);
      answered = true;
    }
  }
  if (!answered) {
    const fs::path folder = ca::chat_model_folder();
    std::uint64_t gpu_mb = 0;
    // GPU memory counts as 0 when there is no AI provider or it reports no total.
    if (state->ai) gpu_mb = state->ai->ai_runtime_status(false).gpu_vram_total_mb.value_or(0);
    if (local_ai) {
      std::optional<ChatStudioReply> modelled = ZAVREN_TRY(model_turn(
          turn, history, context, adjustments, source != nullptr, cursor, folder, gpu_mb));
      if (modelled) {
        reply = std::move(*modelled);
        answered = true;
      }
    }
  }
  if (!answered) reply = ZAVREN_TRY(rule_turn(turn, adjustments, context, cursor));
  // Sent just with an undo step. A turn begun at cursor 0 gives undo step 0 and no id.
  if (reply.undo_to_step) reply.undo_to_step_id = step_before;
  // Built last, so it includes the steps this turn added.
  reply.timeline_state = build_timeline_state(state);
  return reply;
}

void add_chat_commands(CommandHandlers& handlers) {
  // Registered as asynchronous because the handler hands back a blocking job, not a finished
  // value.
  handlers.set_async("chat_studio_send_message", &chat_studio_send_message);
}

}  // namespace zavren::backend
