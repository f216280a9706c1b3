/*
 * Implements the workflow commands: preset import, macros, client proofing and photo search. The
 * async handlers read their arguments at once, so a bad argument fails before any work starts, and
 * return a job that owns copies of what it needs. Jobs that change the photo's settings compute
 * them from the current ones and commit them as a single edit, which also renders the preview. The
 * others work from the paths in the open session, and the search commands read the index that the
 * indexing job stored.
 */
#include "zavren/backend/workflow_commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/bridge_records/session_records.hpp"
#include "zavren/bridge_records/session_records_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/macros_xmp/action_macro.hpp"
#include "zavren/macros_xmp/client_picks.hpp"
#include "zavren/macros_xmp/lightroom_preset.hpp"
#include "zavren/macros_xmp/proofing_gallery.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/recipes_engine/catalogue.hpp"
#include "zavren/recipes_engine/recipe_settings.hpp"
#include "zavren/semantic_search/search.hpp"

namespace zavren::backend {

namespace {

namespace json = contracts::json;
using contracts::PreviewAdjustments;

constexpr std::string_view kIndexProgressEvent = "zavren://semantic-index-progress";

std::string lock_text() {
  return std::string(kLockText);
}

// The settings made current as one edit of the photo labelled `label` (one undo step), then
// the preview.
Result<PreviewFrame, std::string> commit_settings(const AppEngineState& state, EditCommit change,
                                                  std::string kind,
                                                  const PreviewAdjustments& adjustments) {
  change.settings = adjustments;
  // The label is read while `change` is still whole; the next line moves it away.
  change.steps.push_back(settings_step(change.label, std::move(kind), adjustments));
  return ZAVREN_TRY(commit_edit_and_render(state, std::move(change))).to_frame();
}

// Returns a copy, so the document lock is free again while the new settings are worked out.
Result<PreviewAdjustments, std::string> current_adjustments(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(lock_text());
  return (*l)->adjustments;
}

Result<bool, std::string> photo_open(const AppEngineState& state) {
  auto source = state->document.lock();
  if (!source) return Err(lock_text());
  return (*source)->source.has_value();
}

// The recipe file is saved first, as a new recipe (a name already taken gets a number, which the
// answer's recipe carries); a failed save is the answer and the photo stays as it was. With a
// photo open only the settings the preset names change, as one undo step.
CommandOutcome import_preset(const AppEngineState& state, const std::filesystem::path& folder,
                             const std::string& path) {
  auto imported = macros_xmp::import_lightroom_preset_file(raw_io::path_from_text(path).native());
  if (!imported) return Err(reply_text(imported.error()));
  auto saved = recipes_engine::save_imported_recipe(folder, *imported);
  if (!saved) return Err("Saving the imported preset failed: " + reply_text(saved.error()));
  const std::string recipe_json = json::to_json_text(*saved);
  // Without a photo the answer is still a pair, with null in place of the frame, so the reader can
  // always take the recipe from the first element.
  if (!ZAVREN_TRY(photo_open(state))) return CommandValue::of_json("[" + recipe_json + ",null]");

  EditCommit change = EditCommit::on(state, "Preset: " + saved->name.en);
  const PreviewAdjustments applied =
      recipes_engine::apply_recipe(*saved, ZAVREN_TRY(current_adjustments(state)), 1.0f);
  // The recipe is on disk by now and stays there even if this commit fails.
  PreviewFrame frame = ZAVREN_TRY(commit_settings(state, std::move(change), "recipe", applied));
  CommandValue value;
  // The frame's text is kept by itself as well as inside the pair, so it can be picked out without
  // parsing the answer.
  value.frame_json = bridge_records::preview_frame_to_ipc_body(frame);
  value.json = "[" + recipe_json + "," + *value.frame_json + "]";
  return value;
}

Result<BlockingJob, std::string> xmp_import_lightroom_preset(const CommandContext& ctx,
                                                             const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  // Worked out here, so the job carries a finished path and needs nothing from `ctx.app`.
  std::filesystem::path folder = recipes_dir(ctx.app.get());
  return BlockingJob([state = ctx.state, folder = std::move(folder), path = std::move(path)]() {
    return import_preset(state, folder, path);
  });
}

// A macro with a step the studio cannot run changes nothing.
CommandOutcome run_macro(const AppEngineState& state, const macros_xmp::StudioActionMacro& macro) {
  EditCommit change = EditCommit::on(state, "Action: " + macro.name);
  const PreviewAdjustments current = ZAVREN_TRY(current_adjustments(state));
  // Runs on a copy of the settings, so an error returns before anything is committed. A macro
  // named "Warm" appears as the step "Action: Warm".
  auto result = macros_xmp::run_action_macro(current, macro);
  if (!result) return Err(reply_text(result.error()));
  // Taken from the label before `change` is moved into the commit.
  const std::string kind = step_kind_for_label(change.label);
  PreviewFrame frame = ZAVREN_TRY(commit_settings(state, std::move(change), kind, *result));
  CommandValue value = CommandValue::of_json(bridge_records::preview_frame_to_ipc_body(frame));
  // Here the frame is the whole answer, unlike in `import_preset`, where it comes paired with the
  // recipe.
  value.frame_is_answer = true;
  return value;
}

Result<BlockingJob, std::string> actions_run_macro_on_current(const CommandContext& ctx,
                                                              const CommandArgs& args) {
  // Shared, so that copying the job copies a pointer and not the macro's steps.
  auto macro = std::make_shared<macros_xmp::StudioActionMacro>(
      ZAVREN_TRY(args.required<macros_xmp::StudioActionMacro>("action")));
  return BlockingJob([state = ctx.state, macro]() { return run_macro(state, *macro); });
}

// Copies the paths out, so the session is locked only briefly and not during the slow work that
// follows. No open session gives an empty list, which the callers turn into their own message.
Result<std::vector<std::string>, std::string> session_paths(const AppEngineState& state) {
  auto session = state->workflow.session.lock();
  if (!session) return Err(lock_text());
  std::vector<std::string> paths;
  if (**session) {
    // As the file system names them: a photo whose name is not UTF-8 is read all the same.
    for (const auto& item : (**session)->items)
      paths.push_back(item.file_path.empty() ? item.path : item.file_path);
  }
  return paths;
}

Result<BlockingJob, std::string> proofing_generate_html_gallery(const CommandContext& ctx,
                                                                const CommandArgs& args) {
  std::string title = ZAVREN_TRY(args.required<std::string>("galleryTitle"));
  std::string watermark = ZAVREN_TRY(args.required<std::string>("watermarkText"));
  std::string output = ZAVREN_TRY(args.required<std::string>("outputPath"));
  // The return type is spelled out because the body returns both errors and values, from which a
  // lambda cannot deduce one type.
  return BlockingJob([state = ctx.state, title, watermark, output]() -> CommandOutcome {
    // Read when the job runs, so the gallery covers the session open at that moment and not the
    // one open when the command arrived.
    const std::vector<std::string> paths = ZAVREN_TRY(session_paths(state));
    if (paths.empty()) {
      return Err(std::string("Open a session folder first to generate a Client Proofing Gallery"));
    }
    auto gallery = macros_xmp::build_client_proofing_gallery(
        paths, title, watermark, raw_io::path_from_text(output).native());
    if (!gallery) return Err(reply_text(gallery.error()));
    return CommandValue::of_json(json::to_json_text(bridge_records::ProofingGalleryResult{
        output, gallery->photo_count, gallery->file_size_bytes}));
  });
}

// Marks every session photo a pick names as a five-star pick, in the session listing and in
// the catalogue; photos whose catalogue write fails are listed in "failedPaths".
CommandOutcome import_client_picks(const AppEngineState& state, const std::string& picks_path) {
  auto names = macros_xmp::read_client_picks_file(raw_io::path_from_text(picks_path).native());
  if (!names) return Err(reply_text(names.error()));
  const macros_xmp::PickMatcher matcher(*names);
  bridge_records::ClientPicksImportResult reply;
  reply.requested_picks = names->size();
  // Collected under the session lock and written to the catalogue after it is released, so slow
  // writes don't block the listing.
  std::vector<std::pair<std::string, contracts::PhotoCullingState>> marks;
  // With no session open nothing is marked, and the answer is still sent, with zero matches.
  if (auto session = state->workflow.session.lock(); session && **session) {
    for (auto& item : (**session)->items) {
      if (!matcher.picks(item.filename)) continue;
      item.culling.flag = contracts::PhotoFlag::Pick;
      // Raises a lower rating to 5 and never reduces one. The type is named because the literal 5
      // is an int and the two arguments would otherwise not agree.
      item.culling.rating = std::max<std::uint8_t>(item.culling.rating, 5);
      marks.emplace_back(item.path, item.culling);
    }
  }
  for (const auto& [path, culling] : marks) {
    ++reply.matched_in_session;
    reply.matched_paths.push_back(path);
    // A failed write does not stop the loop or take back the mark in the listing. Such a photo
    // counts as matched too: three picks, two found and one of those not written give 3 requested,
    // 2 matched and 1 failed.
    if (!update_photo_culling_blocking(state, path, culling)) reply.failed_paths.push_back(path);
  }
  return CommandValue::of_json(json::to_json_text(reply));
}

Result<BlockingJob, std::string> proofing_import_client_picks(const CommandContext& ctx,
                                                              const CommandArgs& args) {
  std::string picks_path = ZAVREN_TRY(args.required<std::string>("picksPath"));
  return BlockingJob(
      [state = ctx.state, picks_path]() { return import_client_picks(state, picks_path); });
}

Result<BlockingJob, std::string> semantic_index_current_session(const CommandContext& ctx,
                                                                const CommandArgs&) {
  return BlockingJob([state = ctx.state, app = ctx.app, window = ctx.window]() -> CommandOutcome {
    const std::vector<std::string> paths = ZAVREN_TRY(session_paths(state));
    if (paths.empty()) {
      return Err(std::string("Open a session folder first to index photos offline"));
    }
    // Captures by reference, which holds because it is used only during the build below. Without
    // an app the index is still built, just with no progress events.
    auto progress = [&](std::size_t done, std::size_t total) {
      if (!app) return;
      json::Value payload = json::Value::object();
      payload.set("done", json::Number::from_unsigned(done));
      payload.set("total", json::Number::from_unsigned(total));
      (void)app->emit(std::string(kIndexProgressEvent), payload.to_compact(),
                      EventScope::window(window));
    };
    // Built with no lock held, so the session can be used, or replaced, in the meantime.
    auto index = semantic_search::build_semantic_index(paths, progress);
    // Counted now, because the index is moved into the shared state before the answer is made.
    const std::size_t count = index.size();
    // The index belongs to the listing it was built from: one opened meanwhile keeps its own.
    auto session = state->workflow.session.lock();
    if (!session) return Err(lock_text());
    std::vector<std::string> now;
    if (**session) {
      for (const auto& item : (**session)->items) now.push_back(item.path);
    }
    if (now != paths) {
      return Err(
          std::string("The session folder changed while it was being indexed; index it again"));
    }
    // The session lock is still held here, so the listing cannot be replaced between the check
    // above and the store. Code that needs both locks should take them in this order, session
    // first, to avoid a deadlock.
    auto held = state->workflow.semantic_index.lock();
    if (!held) return Err(lock_text());
    **held = std::move(index);
    return CommandValue::of_json(std::to_string(count));
  });
}

CommandOutcome semantic_search_session(const CommandContext& ctx, const CommandArgs& args) {
  const std::string query = ZAVREN_TRY(args.required<std::string>("query"));
  // Held for the whole search, so an indexing job that finishes meanwhile waits before it replaces
  // the index.
  auto held = ctx.state->workflow.semantic_index.lock();
  if (!held) return Err(lock_text());
  return CommandValue::of_json(
      json::to_json_text(semantic_search::search_semantic_index(**held, query)));
}

CommandOutcome semantic_group_bursts(const CommandContext& ctx, const CommandArgs&) {
  auto held = ctx.state->workflow.semantic_index.lock();
  if (!held) return Err(lock_text());
  return CommandValue::of_json(json::to_json_text(semantic_search::group_bursts(**held)));
}

}  // namespace

// Async handlers return a job to be run later, while the two sync ones answer directly, as they
// only read the index already in memory.
void add_workflow_commands(CommandHandlers& handlers) {
  handlers.set_async("xmp_import_lightroom_preset", &xmp_import_lightroom_preset);
  handlers.set_async("actions_run_macro_on_current", &actions_run_macro_on_current);
  handlers.set_async("proofing_generate_html_gallery", &proofing_generate_html_gallery);
  handlers.set_async("proofing_import_client_picks", &proofing_import_client_picks);
  handlers.set_async("semantic_index_current_session", &semantic_index_current_session);
  handlers.set_sync("semantic_search_session", &semantic_search_session);
  handlers.set_sync("semantic_group_bursts", &semantic_group_bursts);
}

}  // namespace zavren::backend
