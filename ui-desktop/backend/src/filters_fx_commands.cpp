#include "zavren/backend/filters_fx_commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/thumbnails.hpp"
#include "zavren/filters_fx/looks.hpp"

namespace zavren::backend {

namespace {

CommandOutcome filters_fx_list_catalog(const CommandContext&, const CommandArgs&) {
  return CommandValue::of_json(filters_fx::catalog_listing_json());
}

// "effect" asks for effect presets; any other kind means colour looks.
Result<BlockingJob, std::string> filters_fx_render_thumbnails(const CommandContext& ctx,
                                                              const CommandArgs& args) {
  const std::string kind = ZAVREN_TRY(args.required<std::string>("kind"));
  auto ids = std::make_shared<std::vector<std::string>>(
      ZAVREN_TRY(args.required<std::vector<std::string>>("ids")));
  const FilterKind filter_kind = kind == "effect" ? FilterKind::Effect : FilterKind::Look;
  return BlockingJob([state = ctx.state, ids, filter_kind]() -> CommandOutcome {
    const contracts::ImageRgba8 base =
        ZAVREN_TRY(thumbnail_base(state, kFilterThumbnailBox, "Default preview decode failed: "));
    return CommandValue::of_json(
        thumbnails_to_json(collect_filter_thumbnails(base, filter_kind, *ids)));
  });
}

}  // namespace

void add_filters_fx_commands(CommandHandlers& handlers) {
  handlers.set_sync("filters_fx_list_catalog", &filters_fx_list_catalog);
  handlers.set_async("filters_fx_render_thumbnails", &filters_fx_render_thumbnails);
}

}  // namespace zavren::backend
