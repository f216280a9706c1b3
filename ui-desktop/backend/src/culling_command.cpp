#include "zavren/backend/culling_command.hpp"

#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/contracts/json/codec.hpp"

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

void add_culling_commands(CommandHandlers& h) {
  h.set_async("update_photo_culling", &update_photo_culling);
}

}  // namespace zavren::backend
