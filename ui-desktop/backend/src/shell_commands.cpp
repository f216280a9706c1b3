#include "zavren/backend/shell_commands.hpp"

#include "zavren/backend/diagnostics.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/window_manager.hpp"

namespace zavren::backend {

namespace json = contracts::json;
using bridge_records::Finite;

namespace {

CommandOutcome get_diagnostics(const CommandContext& ctx, const CommandArgs&) {
  auto report = ZAVREN_TRY(build_diagnostics(ctx.state, ctx.reg.get()));
  return CommandValue::of_json(json::to_json_text(report));
}

CommandOutcome set_engine_mode(const CommandContext& ctx, const CommandArgs& args) {
  const auto mode = ZAVREN_TRY(args.required<bridge_records::EngineMode>("mode"));
  auto report = ZAVREN_TRY(switch_engine_mode(ctx.app.get(), ctx.state, ctx.reg.get(), mode));
  return CommandValue::of_json(json::to_json_text(report));
}

// The window work is short: it runs in the command's task, and the job only hands the answer on.
BlockingJob answer_with(CommandOutcome outcome) {
  return [outcome = std::move(outcome)]() mutable { return std::move(outcome); };
}

Result<BlockingJob, std::string> detach_panel(const CommandContext& ctx, const CommandArgs& args) {
  DetachRequest request;
  request.panel_id = ZAVREN_TRY(args.required<std::string>("panelId"));
  request.title = ZAVREN_TRY(args.required<std::string>("title"));
  request.width = ZAVREN_TRY(args.required<Finite<double>>("width")).value;
  request.height = ZAVREN_TRY(args.required<Finite<double>>("height")).value;
  request.lang = ZAVREN_TRY(args.optional<std::string>("lang"));
  if (auto glass = ZAVREN_TRY(args.optional<Finite<double>>("glassOpacity"))) {
    request.glass_opacity = glass->value;
  }
  if (!ctx.app) return Err(std::string("Could not create detached window: no window host"));
  std::string label = ZAVREN_TRY(open_detached_window(*ctx.app, ctx.reg.get(), request));
  return answer_with(CommandValue::of_json(json::Value(std::move(label)).to_compact()));
}

Result<BlockingJob, std::string> redock_panel(const CommandContext& ctx, const CommandArgs& args) {
  const std::string panel_id = ZAVREN_TRY(args.required<std::string>("panelId"));
  if (!ctx.app) return answer_with(CommandValue::of_json("null"));
  ZAVREN_TRY(close_detached_window(*ctx.app, ctx.reg.get(), panel_id));
  return answer_with(CommandValue::of_json("null"));
}

}  // namespace

void add_shell_commands(CommandHandlers& handlers) {
  handlers.set_sync("get_diagnostics", &get_diagnostics);
  handlers.set_sync("set_engine_mode", &set_engine_mode);
  handlers.set_async("detach_panel", &detach_panel);
  handlers.set_async("redock_panel", &redock_panel);
}

}  // namespace zavren::backend
