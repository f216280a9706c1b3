// The bodies of the commands this build serves. Commands whose subsystems are not part of the
// build have no body here and answer that they are not available.
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/path_kind.hpp"

namespace zavren::backend {

namespace json = contracts::json;

namespace {

CommandOutcome get_current_session_folder(const CommandContext& ctx, const CommandArgs&) {
  auto session = ctx.state->session.lock();
  if (!session) return Err(session.error().message());
  if (!**session) return CommandValue::of_json("null");
  // A session folder can only be open once the session commands are part of the build.
  return Err(not_available_message("get_current_session_folder"));
}

CommandOutcome broadcast_ui_preferences(const CommandContext& ctx, const CommandArgs& args) {
  bridge_records::AnyJson payload = ZAVREN_TRY(args.required<bridge_records::AnyJson>("payload"));
  if (!ctx.app) return Err(std::string("No window is listening for events"));
  ZAVREN_TRY(ctx.app->emit("zavren://prefs-sync", payload.value.to_compact(), EventScope::all()));
  return CommandValue::of_json("null");
}

CommandOutcome inspect_path_kind_command(const CommandContext&, const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return CommandValue::of_json(json::to_json_text(inspect_path_kind(std::move(path))));
}

}  // namespace

CommandHandlers CommandHandlers::builtin() {
  CommandHandlers h;
  h.set_sync("get_current_session_folder", &get_current_session_folder);
  h.set_sync("broadcast_ui_preferences", &broadcast_ui_preferences);
  h.set_sync("inspect_path_kind", &inspect_path_kind_command);
  return h;
}

}  // namespace zavren::backend
