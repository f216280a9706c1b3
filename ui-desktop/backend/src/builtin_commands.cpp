// The bodies of the commands this build serves. Commands whose subsystems are not part of the
// build have no body here and answer that they are not available.
#include "zavren/backend/ai_module_commands.hpp"
#include "zavren/backend/backdrop_commands.hpp"
#include "zavren/backend/brush_commands.hpp"
#include "zavren/backend/burst_ai_commands.hpp"
#include "zavren/backend/chat_commands.hpp"
#include "zavren/backend/chat_llm_commands.hpp"
#include "zavren/backend/culling_command.hpp"
#include "zavren/backend/demo_document.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/display_commands.hpp"
#include "zavren/backend/document_commands.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/filters_fx_commands.hpp"
#include "zavren/backend/generative_commands.hpp"
#include "zavren/backend/geometry_restore_commands.hpp"
#include "zavren/backend/inspection_previews.hpp"
#include "zavren/backend/layer_commands.hpp"
#include "zavren/backend/layer_file_commands.hpp"
#include "zavren/backend/merge_commands.hpp"
#include "zavren/backend/path_kind.hpp"
#include "zavren/backend/photo_commands.hpp"
#include "zavren/backend/prompt_edit_commands.hpp"
#include "zavren/backend/recipe_commands.hpp"
#include "zavren/backend/scopes_print_commands.hpp"
#include "zavren/backend/selection_commands.hpp"
#include "zavren/backend/session_commands.hpp"
#include "zavren/backend/shell_commands.hpp"
#include "zavren/backend/sky_commands.hpp"
#include "zavren/backend/studio_panels.hpp"
#include "zavren/backend/tether_capture.hpp"
#include "zavren/backend/workflow_commands.hpp"
#include "zavren/backend/workspace_presets.hpp"
#include "zavren/bridge_records/diagnostics_records.hpp"
#include "zavren/bridge_records/timeline_records.hpp"
#include "zavren/bridge_records/timeline_records_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/optics_db/lens_database.hpp"

namespace zavren::backend {

namespace json = contracts::json;

namespace {

// Three layers are unwrapped here: the lock result, the guard it holds and the session inside the
// guard. No open session is answered as JSON null and not as an error, so a caller can tell it
// apart from a lock that failed.
CommandOutcome get_current_session_folder(const CommandContext& ctx, const CommandArgs&) {
  auto session = ctx.state->workflow.session.lock();
  if (!session) return Err(session.error().message());
  if (!**session) return CommandValue::of_json("null");
  return CommandValue::of_json(json::to_json_text(***session));
}

// The payload is taken as free-form JSON and sent on in compact form to every scope, so its shape
// is a matter between sender and listeners. The argument is read first: a call without a payload
// reports that even when there is no window.
CommandOutcome broadcast_ui_preferences(const CommandContext& ctx, const CommandArgs& args) {
  bridge_records::AnyJson payload = ZAVREN_TRY(args.required<bridge_records::AnyJson>("payload"));
  if (!ctx.app) return Err(std::string("No window is listening for events"));
  ZAVREN_TRY(ctx.app->emit("zavren://prefs-sync", payload.value.to_compact(), EventScope::all()));
  return CommandValue::of_json("null");
}

// The handler's own failure is a missing or unreadable "path"; whatever the inspection finds goes
// back as an ordinary record.
CommandOutcome inspect_path_kind_command(const CommandContext&, const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return CommandValue::of_json(json::to_json_text(inspect_path_kind(std::move(path))));
}

// The state is built anew from the engine state at each call and written by the timeline's own
// body writer, not by the general codec the neighbouring commands use.
CommandOutcome timeline_get_state(const CommandContext& ctx, const CommandArgs&) {
  return CommandValue::of_json(
      bridge_records::timeline_state_to_ipc_body(build_timeline_state(ctx.state)));
}

CommandOutcome optics_get_db_stats(const CommandContext&, const CommandArgs&) {
  return CommandValue::of_json(json::to_json_text(optics_db::optics_db_instance().stats()));
}

// Arguments shared by the lens and camera searches, with the default limit already filled in.
struct OpticsQuery {
  std::string query;
  std::optional<std::string> maker;
  std::uint64_t limit = 0;
};

// The default applies only when "limit" is absent: a lens search without one asks for 80 entries,
// one with 5 asks for 5, and an explicit 0 stays 0. A missing "maker" stays empty and is no error.
Result<OpticsQuery, std::string> read_optics_query(const CommandArgs& args,
                                                   std::uint64_t default_limit) {
  OpticsQuery q;
  q.query = ZAVREN_TRY(args.required<std::string>("query"));
  q.maker = ZAVREN_TRY(args.optional<std::string>("maker"));
  auto limit = ZAVREN_TRY(args.optional<bridge_records::Index>("limit"));
  q.limit = limit ? limit->value : default_limit;
  return q;
}

// The result is a view into the caller's string, so that string must outlive the search it is
// passed to. A maker that is present but empty is still handed on as a filter.
std::optional<std::string_view> maker_filter(const std::optional<std::string>& maker) {
  if (!maker) return std::nullopt;
  return std::string_view(*maker);
}

CommandOutcome optics_search_lenses(const CommandContext&, const CommandArgs& args) {
  // The query is kept in a named local because maker_filter returns a view into it that is used
  // until the search returns.
  const OpticsQuery q = ZAVREN_TRY(read_optics_query(args, 80));
  return CommandValue::of_json(json::to_json_text(
      optics_db::optics_db_instance().search_lenses(q.query, maker_filter(q.maker), q.limit)));
}

CommandOutcome optics_search_cameras(const CommandContext&, const CommandArgs& args) {
  // Same reading as for lenses, but with 60 as the default limit.
  const OpticsQuery q = ZAVREN_TRY(read_optics_query(args, 60));
  return CommandValue::of_json(json::to_json_text(
      optics_db::optics_db_instance().search_cameras(q.query, maker_filter(q.maker), q.limit)));
}

// Matches the open photo's EXIF data against the lens database. The metadata is copied inside the
// inner block, so the document lock is already released when the database search and the JSON
// writing run.
CommandOutcome optics_auto_match_current(const CommandContext& ctx, const CommandArgs&) {
  std::optional<raw_io::ImageMeta> meta;
  {
    auto locked = ctx.state->document.lock();
    if (!locked) return Err(locked.error().message());
    // A document without metadata counts as no image; this test also makes the later dereference
    // of the copy valid.
    if (!(*locked)->meta) return Err(std::string("No image loaded"));
    meta = (*locked)->meta;
  }
  return CommandValue::of_json(
      json::to_json_text(optics_db::optics_db_instance().auto_match(meta->exif)));
}

// A missing application object and an empty folder give the same error, so the preset functions
// are not handed an empty path, which would resolve against the working directory.
Result<std::filesystem::path, std::string> config_dir_of(const CommandContext& ctx) {
  if (!ctx.app || ctx.app->config_dir().empty()) {
    return Err(std::string("Config dir error: no per-application folder"));
  }
  return ctx.app->config_dir();
}

CommandOutcome load_workspace_presets_command(const CommandContext& ctx, const CommandArgs&) {
  const std::filesystem::path dir = ZAVREN_TRY(config_dir_of(ctx));
  auto presets = ZAVREN_TRY(load_workspace_presets(dir));
  return CommandValue::of_json(json::to_json_text(presets));
}

// The preset is decoded before the folder is looked up, so a malformed one is rejected without
// touching the disk. The reply is what the save returns, not an echo of the argument.
CommandOutcome save_workspace_preset_command(const CommandContext& ctx, const CommandArgs& args) {
  bridge_records::WorkspacePreset preset =
      ZAVREN_TRY(args.required<bridge_records::WorkspacePreset>("preset"));
  const std::filesystem::path dir = ZAVREN_TRY(config_dir_of(ctx));
  auto presets = ZAVREN_TRY(save_workspace_preset(dir, std::move(preset)));
  return CommandValue::of_json(json::to_json_text(presets));
}

}  // namespace

// Fills one table and returns it by value. The string given with each handler is the name callers
// use, so renaming one breaks them even though the C++ function keeps its own name. The handlers
// of this file return their outcome directly and are therefore registered as synchronous.
CommandHandlers CommandHandlers::builtin() {
  CommandHandlers h;
  h.set_sync("get_current_session_folder", &get_current_session_folder);
  h.set_sync("broadcast_ui_preferences", &broadcast_ui_preferences);
  h.set_sync("inspect_path_kind", &inspect_path_kind_command);
  h.set_sync("timeline_get_state", &timeline_get_state);
  h.set_sync("load_workspace_presets", &load_workspace_presets_command);
  h.set_sync("save_workspace_preset", &save_workspace_preset_command);
  h.set_sync("optics_get_db_stats", &optics_get_db_stats);
  h.set_sync("optics_search_lenses", &optics_search_lenses);
  h.set_sync("optics_search_cameras", &optics_search_cameras);
  h.set_sync("optics_auto_match_current", &optics_auto_match_current);
  // From here on each area adds its own commands to the same table, which is passed by reference;
  // a new area needs its call here before the table is returned.
  add_document_commands(h);
  add_photo_commands(h);
  add_display_commands(h);
  add_studio_panel_commands(h);
  add_layer_commands(h);
  add_layer_file_commands(h);
  add_brush_commands(h);
  add_selection_commands(h);
  add_shell_commands(h);
  add_recipe_commands(h);
  add_filters_fx_commands(h);
  add_prompt_edit_commands(h);
  add_merge_commands(h);
  add_backdrop_commands(h);
  add_sky_commands(h);
  add_scopes_print_commands(h);
  add_geometry_restore_commands(h);
  add_workflow_commands(h);
  add_ai_module_commands(h);
  add_inspection_commands(h);
  add_culling_commands(h);
  add_session_commands(h);
  add_tether_commands(h);
  add_demo_commands(h);
  add_generative_commands(h);
  add_burst_ai_commands(h);
  add_chat_llm_commands(h);
  add_chat_commands(h);
  return h;
}

}  // namespace zavren::backend
