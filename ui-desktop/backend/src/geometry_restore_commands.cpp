#include "zavren/backend/geometry_restore_commands.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/frame_replies.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/merge_documents.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/bridge_records/tool_settings_records.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/geometry_warp/geometry_warp.hpp"
#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"

namespace zavren::backend {

namespace {

namespace gw = geometry_warp;
namespace psr = photo_scanner_restore;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

constexpr std::size_t kMostShots = 4;
// Shots are decoded no larger than the merge's working box needs.
constexpr std::uint32_t kShotDecodeEdge = 4096;

CommandValue frame_answer(PreviewFrame frame) {
  CommandValue value;
  value.json_pieces = preview_frame_pieces(std::move(frame));
  value.frame_is_answer = true;
  return value;
}

Result<SharedImage, std::string> open_source(const AppEngineState& state) {
  auto locked = state->document.source.lock();
  if (!locked) return Err(std::string(kLockText));
  if (!**locked || !***locked) return Err(std::string("No image loaded"));
  return ***locked;
}

PreviewAdjustments current_adjustments(const AppEngineState& state) {
  auto locked = state->develop.adjustments.lock();
  return locked ? **locked : PreviewAdjustments{};
}

gw::PuppetWarp to_engine(const bridge_records::PuppetWarpSettings& s) {
  gw::PuppetWarp out;
  out.stiffness = s.stiffness;
  for (const bridge_records::PuppetPin& p : s.pins)
    out.pins.push_back({p.anchor, p.target, p.radius});
  return out;
}

gw::UprightSettings to_engine(const bridge_records::GuidedUprightSettings& s) {
  gw::UprightSettings out;
  out.mode = static_cast<gw::UprightMode>(s.mode);
  out.auto_crop = s.auto_crop;
  for (const bridge_records::UprightGuideLine& g : s.guides) {
    out.guides.push_back({g.start, g.end, g.vertical});
  }
  return out;
}

psr::AlbumRestoreSettings to_engine(const bridge_records::AlbumRestoreSettings& s) {
  psr::AlbumRestoreSettings out;
  out.corners = s.corners;
  out.apply_dewarp = s.apply_dewarp;
  out.rotate_deg = s.rotate_deg;
  out.glare_remove = s.glare_remove;
  out.glare_sensitivity = s.glare_sensitivity;
  out.flat_field_level = s.flat_field_level;
  out.dust_scratch_remove = s.dust_scratch_remove;
  out.chemical_color_restore = s.chemical_color_restore;
  out.detail_restore = s.detail_restore;
  out.identity_fidelity = s.identity_fidelity;
  out.colorize_bw = s.colorize_bw;
  out.upscale2x = s.upscale2x;
  return out;
}

// A geometry tool's result replaces the open picture; the settings in effect stay.
template <class Settings, class Tool>
Result<BlockingJob, std::string> geometry_job(const CommandContext& ctx, const CommandArgs& args,
                                              Tool tool) {
  auto settings = std::make_shared<Settings>(ZAVREN_TRY(args.required<Settings>("settings")));
  return BlockingJob([state = ctx.state, settings, tool]() -> CommandOutcome {
    const SharedImage source = ZAVREN_TRY(open_source(state));
    auto result = tool(*source, to_engine(*settings));
    if (!result) return Err(reply_text(result.error()));
    const PreviewAdjustments adjustments = current_adjustments(state);
    return frame_answer(ZAVREN_TRY(
        replace_document_picture(state, std::move(*result), adjustments, /*keep_history=*/true)));
  });
}

Result<BlockingJob, std::string> geometry_apply_puppet_warp(const CommandContext& ctx,
                                                            const CommandArgs& args) {
  return geometry_job<bridge_records::PuppetWarpSettings>(
      ctx, args,
      [](const ImageRgba8& img, const gw::PuppetWarp& s) { return gw::apply_puppet_warp(img, s); });
}

Result<BlockingJob, std::string> geometry_apply_guided_upright(const CommandContext& ctx,
                                                               const CommandArgs& args) {
  return geometry_job<bridge_records::GuidedUprightSettings>(
      ctx, args, [](const ImageRgba8& img, const gw::UprightSettings& s) {
        return gw::apply_guided_upright(img, s);
      });
}

Result<BlockingJob, std::string> restore_detect_quad(const CommandContext& ctx,
                                                     const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    const SharedImage source = ZAVREN_TRY(open_source(state));
    const psr::QuadDetection found = psr::detect_print_quad(*source);
    bridge_records::QuadDetection reply;
    reply.corners = found.corners;
    reply.confidence = found.confidence;
    reply.suggested_rotate_deg = found.suggested_rotate_deg;
    return CommandValue::of_json(contracts::json::to_json_text(reply));
  });
}

Result<BlockingJob, std::string> restore_run_album_rescue(const CommandContext& ctx,
                                                          const CommandArgs& args) {
  auto settings = std::make_shared<bridge_records::AlbumRestoreSettings>(
      ZAVREN_TRY(args.required<bridge_records::AlbumRestoreSettings>("settings")));
  return BlockingJob([state = ctx.state, settings]() -> CommandOutcome {
    const SharedImage source = ZAVREN_TRY(open_source(state));
    auto rescued = psr::rescue_album_photo(*source, to_engine(*settings));
    if (!rescued) return Err(reply_text(rescued.error()));
    return frame_answer(
        ZAVREN_TRY(replace_document_picture(state, std::move(*rescued), PreviewAdjustments{},
                                            /*keep_history=*/false)));
  });
}

Result<BlockingJob, std::string> restore_merge_multishot(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  auto paths = std::make_shared<std::vector<std::string>>(
      ZAVREN_TRY(args.required<std::vector<std::string>>("paths")));
  return BlockingJob([state = ctx.state, paths]() -> CommandOutcome {
    if (paths->size() < 2) return Err(std::string("Select 2 to 4 angled photos of the same print"));
    if (!state->color) return Err(std::string("Colour manager unavailable"));
    std::vector<ImageRgba8> shots;
    for (std::size_t i = 0; i < std::min(paths->size(), kMostShots); ++i) {
      const std::string& path = (*paths)[i];
      auto loaded = load_image_file(path, true, kShotDecodeEdge, *state->color);
      if (!loaded) return Err("Failed opening " + path + ": " + reply_text(loaded.error()));
      shots.push_back(psr::prepare_scan_shot(std::move(loaded->image)));
    }
    auto merged = psr::merge_multishot_glare_free(shots);
    if (!merged) return Err(reply_text(merged.error()));
    return frame_answer(ZAVREN_TRY(open_merge_result_as_document(
        state, std::move(*merged), "Album_MultiShot_GlareFree.png", "SCAN")));
  });
}

}  // namespace

void add_geometry_restore_commands(CommandHandlers& handlers) {
  handlers.set_async("geometry_apply_puppet_warp", &geometry_apply_puppet_warp);
  handlers.set_async("geometry_apply_guided_upright", &geometry_apply_guided_upright);
  handlers.set_async("restore_detect_quad", &restore_detect_quad);
  handlers.set_async("restore_run_album_rescue", &restore_run_album_rescue);
  handlers.set_async("restore_merge_multishot", &restore_merge_multishot);
}

}  // namespace zavren::backend
