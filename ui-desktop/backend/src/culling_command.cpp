#include "zavren/backend/culling_command.hpp"

#include <optional>
#include <utility>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {

namespace {

Result<BlockingJob, std::string> update_photo_culling(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("photoPath"));
  const contracts::PhotoCullingState culling =
      ZAVREN_TRY(args.required<contracts::PhotoCullingState>("culling"));
  return BlockingJob([state = ctx.state, path = std::move(path), culling]() -> CommandOutcome {
    const contracts::PhotoCullingState saved =
        ZAVREN_TRY(update_photo_culling_blocking(state, path, culling));
    return CommandValue::of_json(contracts::json::to_json_text(saved));
  });
}

}  // namespace

Result<contracts::PhotoCullingState, std::string> update_photo_culling_blocking(
    const AppEngineState& state, const std::string& photo_path,
    contracts::PhotoCullingState culling) {
  if (!state->store) return Err(std::string("Session storage error: no catalogue"));
  auto saved = state->store->update_photo_culling(photo_path, culling);
  if (!saved) return Err(saved.error().to_string());
  const contracts::PhotoCullingState stored = saved->culling;

  std::optional<std::string> open_path;
  if (auto meta = state->document.meta.lock(); meta && **meta) open_path = (**meta)->source_path;
  if (open_path && *open_path == photo_path) {
    if (auto open = state->document.culling.lock()) **open = stored;
  }
  return stored;
}

void add_culling_commands(CommandHandlers& h) {
  h.set_async("update_photo_culling", &update_photo_culling);
}

}  // namespace zavren::backend
