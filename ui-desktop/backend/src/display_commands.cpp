// The display colour target and the monitor profile that the preview is converted for. Neither
// touches the edit: the current settings are rendered again as they stand.
#include "zavren/backend/display_commands.hpp"

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::backend {

namespace json = contracts::json;
using color_mgmt::ColorPipelineStatus;

namespace {

std::string colour_error(std::string_view message) {
  return reply_text(contracts::EngineError::ColorManagement(std::string(message)));
}

}  // namespace

Result<CommandValue, std::string> rerender_for_display(const AppEngineState& state,
                                                       const ColorPipelineStatus& status) {
  {
    auto l = state->caches.before_cache.lock();
    if (!l) return Err(std::string(kLockText));
    (*l)->reset();
  }
  std::string answer = "[" + json::to_json_text(status) + ",";
  {
    auto meta = state->document.lock();
    if (!meta) return Err(std::string(kLockText));
    if (!(*meta)->meta) return CommandValue::of_json(answer + "null]");
  }
  auto frame = ZAVREN_TRY(refresh_open_preview(state));
  std::string frame_json = bridge_records::preview_frame_to_ipc_body(frame);
  CommandValue value = CommandValue::of_json(answer + frame_json + "]");
  value.frame_json = std::move(frame_json);  // the other windows show the new display too
  return value;
}

Result<ColorPipelineStatus, std::string> set_display_target(const AppEngineState& state,
                                                            color_mgmt::DisplayColorTarget target) {
  if (!state->color) return Err(colour_error("No colour manager"));
  state->color->set_display_target(target);
  return color_mgmt::color_management_status(*state->color);
}

Result<ColorPipelineStatus, std::string> load_monitor_profile(const AppEngineState& state,
                                                              const std::string& path) {
  if (!state->color) return Err(colour_error("No colour manager"));
  // The colour manager's own loader: it reads regular files only (a pipe would hold the worker)
  // and refuses profiles of another colour space (a printer's CMYK, a grey profile).
  auto loaded = color_mgmt::load_custom_monitor_profile(*state->color, path);
  if (!loaded) return Err(reply_text(loaded.error()));
  return std::move(loaded).value();
}

namespace {

Result<BlockingJob, std::string> set_display_color_target(const CommandContext& ctx,
                                                          const CommandArgs& args) {
  const auto target = ZAVREN_TRY(args.required<color_mgmt::DisplayColorTarget>("target"));
  return BlockingJob([state = ctx.state, target]() -> CommandOutcome {
    const ColorPipelineStatus status = ZAVREN_TRY(set_display_target(state, target));
    return rerender_for_display(state, status);
  });
}

Result<BlockingJob, std::string> load_custom_monitor_icc(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() -> CommandOutcome {
    const ColorPipelineStatus status = ZAVREN_TRY(load_monitor_profile(state, path));
    return rerender_for_display(state, status);
  });
}

}  // namespace

void add_display_commands(CommandHandlers& h) {
  h.set_async("set_display_color_target", &set_display_color_target);
  h.set_async("load_custom_monitor_icc", &load_custom_monitor_icc);
}

}  // namespace zavren::backend
