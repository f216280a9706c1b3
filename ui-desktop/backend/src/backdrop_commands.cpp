#include "zavren/backend/backdrop_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "zavren/backdrops/backdrops.hpp"
#include "zavren/backend/chat_turn.hpp"
#include "zavren/backend/document_commands.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/bridge_records/tool_settings_records.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::backend {

namespace {

namespace json = contracts::json;
using bridge_records::BackdropComposeSettings;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

Result<SharedImage, std::string> open_source(const AppEngineState& state) {
  auto l = state->document.source.lock();
  if (!l) return Err(std::string(kLockText));
  if (!**l || !***l) return Err(std::string("No image loaded"));
  return ***l;
}

Result<PreviewAdjustments, std::string> current_adjustments(const AppEngineState& state) {
  auto l = state->develop.adjustments.lock();
  if (!l) return Err(std::string(kLockText));
  return **l;
}

// The mask pack in effect, else a fresh analysis of the picture as the adjustments frame it.
SharedMaskPack pack_in_effect(const AppEngineState& state, const PreviewAdjustments& adjustments) {
  if (auto l = state->ai_results.ai_analysis.lock(); l && **l && ***l) return ***l;
  // A backdrop needs the subject's cut-out: the analysis runs the local models, so the studio
  // is in its local AI mode from here on (quietly: no mode event).
  if (auto mode = state->mode.lock()) **mode = bridge_records::EngineMode::LocalAiOffline;
  return analyze_current_image(state, adjustments).pack;
}

constexpr std::string_view kPhotoChanged =
    "Another photo was opened while the backdrop was being composed; nothing was placed";

std::string engine_text(const contracts::EngineError& e) {
  return e.to_string();
}

Result<BackdropChange, std::string> change_active_backdrop(const AppEngineState& state, bool flip,
                                                           std::int32_t delta_deg) {
  std::optional<BackdropComposeSettings> active;
  {
    auto l = state->ai_results.backdrop.lock();
    if (!l) return Err(std::string(kLockText));
    active = **l;
  }
  if (!active) return Err(std::string(kNoActiveBackdrop));
  std::string label;
  if (flip) {
    active->bg_flip_h = !active->bg_flip_h;
    label = active->bg_flip_h ? "Backdrop Flip (Mirrored)" : "Backdrop Flip (Normal)";
  } else {
    const std::int64_t turned = (std::int64_t{active->bg_rotation_deg} + delta_deg) % 360;
    active->bg_rotation_deg = static_cast<std::int32_t>(turned < 0 ? turned + 360 : turned);
    label = "Backdrop Rotate (" + std::to_string(active->bg_rotation_deg) + "°)";
  }
  BackdropChange change;
  change.frame = ZAVREN_TRY(place_backdrop(state, *active, label));
  change.rotation_deg = active->bg_rotation_deg;
  change.flipped = active->bg_flip_h;
  return change;
}

CommandValue frame_answer(PreviewFrame frame) {
  CommandValue value;
  value.json_pieces = preview_frame_pieces(std::move(frame));
  value.frame_is_answer = true;
  return value;
}

CommandOutcome frame_outcome(Result<PreviewFrame, std::string> frame) {
  if (!frame) return Err(std::move(frame.error()));
  return frame_answer(std::move(*frame));
}

// The file's stem as the custom backdrop's label: "Custom Photo" when it has none.
std::string custom_backdrop_label(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  const bool usable =
      !stem.empty() && stem != "." && stem != ".." && contracts::is_valid_utf8(stem);
  return "AI Backdrop: " + (usable ? stem : std::string("Custom Photo"));
}

BackdropComposeSettings custom_backdrop_settings(std::string path) {
  BackdropComposeSettings s;
  s.style = bridge_records::ProceduralBackdropStyle::CustomImageFile;
  s.custom_path = std::move(path);
  s.edge_decontaminate = 78;
  s.harmonize_light = 78;
  s.rim_light_wrap = 56;
  s.ground_shadow = 54;
  return s;
}

Result<BlockingJob, std::string> backdrops_apply_photorealistic(const CommandContext& ctx,
                                                                const CommandArgs& args) {
  auto settings = std::make_shared<BackdropComposeSettings>(
      ZAVREN_TRY(args.required<BackdropComposeSettings>("settings")));
  return BlockingJob([state = ctx.state, settings]() -> CommandOutcome {
    return frame_outcome(place_backdrop(state, *settings, backdrop_step_label(*settings)));
  });
}

Result<BlockingJob, std::string> backdrops_rotate_active(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  const std::int32_t delta = ZAVREN_TRY(args.required<std::int32_t>("deltaDeg"));
  return BlockingJob([state = ctx.state, delta]() -> CommandOutcome {
    auto change = rotate_active_backdrop(state, delta);
    if (!change) return Err(std::move(change.error()));
    return frame_answer(std::move(change->frame));
  });
}

Result<BlockingJob, std::string> backdrops_clear_layer(const CommandContext& ctx,
                                                       const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    return frame_outcome(clear_backdrop_layer(state));
  });
}

Result<BlockingJob, std::string> apply_autonomous_custom_backdrop(const CommandContext& ctx,
                                                                  const CommandArgs& args) {
  auto path = std::make_shared<std::string>(ZAVREN_TRY(args.required<std::string>("backdropPath")));
  return BlockingJob([state = ctx.state, path]() -> CommandOutcome {
    return frame_outcome(
        place_backdrop(state, custom_backdrop_settings(*path), custom_backdrop_label(*path)));
  });
}

CommandOutcome backdrops_list_catalog(const CommandContext&, const CommandArgs& args) {
  const std::optional<std::string> folder = ZAVREN_TRY(args.optional<std::string>("customFolder"));
  std::vector<bridge_records::BackdropCatalogEntry> entries = backdrops::list_builtin_backdrops();
  if (folder) {
    const std::string_view trimmed = contracts::trim_white_space(*folder);
    if (!trimmed.empty()) {
      for (auto& e : backdrops::scan_custom_backdrop_folder(
               std::filesystem::path(contracts::path_from_utf8_text(trimmed)))) {
        entries.push_back(std::move(e));
      }
    }
  }
  return CommandValue::of_json(json::to_json_text(entries));
}

}  // namespace

bool document_still_open(const AppEngineState& state, std::uint64_t begun_on) {
  const std::uint64_t now = document_generation(state);
  return now % 2 == 0 && now == begun_on;
}

Result<void, std::string> place_frame_layer(const AppEngineState& state, const SharedImage& source,
                                            ImageRgba8 picture, std::string_view layer_id,
                                            const std::string& label,
                                            const FrameLayerGuard& guard) {
  auto l = state->editing.layers.lock();
  if (!l) return Err(std::string(kLockText));
  if (guard.begun_on && !document_still_open(state, *guard.begun_on)) {
    return Err(std::string(guard.changed_text));
  }
  if (!**l) **l = layers_engine::LayerDocument::from_image(*source);
  layers_engine::LayerDocument& doc = ***l;
  if (picture.width() != doc.width || picture.height() != doc.height) {
    picture = raw_io::resize_lanczos3(picture, std::max(doc.width, 1u), std::max(doc.height, 1u));
  }
  if (layers_engine::Layer* layer = doc.find_layer(layer_id)) {
    layer->raster = layers_engine::TiledRaster::from_rgba(picture);
    layer->name = label;
    layer->visible = true;
    return {};
  }
  layers_engine::Layer added = layers_engine::make_layer(label, layers_engine::PixelLayer{});
  added.id = std::string(layer_id);
  added.raster = layers_engine::TiledRaster::from_rgba(picture);
  doc.push_layer(std::move(added));
  return {};
}

PreviewAdjustments whole_frame(PreviewAdjustments a) {
  contracts::OpticsCrop& o = a.optics;
  o.rotation_deg = 0.0f;
  o.lens_distortion = 0.0f;
  o.vertical_perspective = 0.0f;
  o.horizontal_perspective = 0.0f;
  o.crop_x = 0.0f;
  o.crop_y = 0.0f;
  o.crop_w = 1.0f;
  o.crop_h = 1.0f;
  o.crop_aspect = contracts::CropAspect::Original;
  a.edge_expand.enabled = false;
  return a;
}

std::string backdrop_step_label(const BackdropComposeSettings& settings) {
  return "Backdrop: " + std::string(backdrops::backdrop_style_label(settings.style));
}

Result<ImageRgba8, std::string> compose_backdrop_for_photo(const AppEngineState& state,
                                                           const SharedImage& source,
                                                           const PreviewAdjustments& adjustments,
                                                           const BackdropComposeSettings& settings,
                                                           const SharedMaskPack& pack) {
  std::optional<raw_io::ImageMeta> meta;
  if (auto l = state->document.meta.lock()) meta = **l;
  auto request = render_pipeline::RenderRequest::of(render_pipeline::Purpose::Develop, source,
                                                    whole_frame(adjustments));
  request.analysis = pack.get();
  if (meta) request.metadata = &meta->exif;
  auto developed = render_pipeline::render(request, render_engines(state));
  if (!developed) return Err(std::move(developed.error()));
  // The matte was made for the picture as the preview frames it; the backdrop is composed on the
  // whole frame.
  std::optional<provider_onnx_local::AiVisionMaskPack> matte;
  if (pack) {
    matte = backdrops::subject_matte_in_source_frame(
        *pack, adjustments.optics, adjustments.edge_expand, source->width(), source->height());
  }
  auto composed =
      backdrops::compose_backdrop(developed->image, matte ? &*matte : nullptr, settings);
  if (!composed) return Err(engine_text(composed.error()));
  return std::move(*composed);
}

Result<PreviewFrame, std::string> place_backdrop(const AppEngineState& state,
                                                 const BackdropComposeSettings& settings,
                                                 const std::string& label) {
  const std::uint64_t begun_on = document_generation(state);
  const SharedImage source = ZAVREN_TRY(open_source(state));
  const PreviewAdjustments adjustments = ZAVREN_TRY(current_adjustments(state));
  if (state->document.meta.is_poisoned()) return Err(std::string(kLockText));
  const SharedMaskPack pack = pack_in_effect(state, adjustments);
  ImageRgba8 composed =
      ZAVREN_TRY(compose_backdrop_for_photo(state, source, adjustments, settings, pack));
  if (!document_still_open(state, begun_on)) return Err(std::string(kPhotoChanged));
  if (auto l = state->ai_results.backdrop.lock()) **l = settings;
  ZAVREN_TRY(place_frame_layer(state, source, std::move(composed), kBackdropLayerId, label,
                               {begun_on, kPhotoChanged}));
  TimelineStep step;
  step.id = new_step_id();
  step.label = label;
  step.kind = "backdrop";
  step.backdrop = settings;
  record_timeline_step(state, std::move(step));
  return refresh_preview(state, adjustments);
}

Result<BackdropChange, std::string> rotate_active_backdrop(const AppEngineState& state,
                                                           std::int32_t delta_deg) {
  return change_active_backdrop(state, false, delta_deg);
}

Result<BackdropChange, std::string> flip_active_backdrop(const AppEngineState& state) {
  return change_active_backdrop(state, true, 0);
}

void add_backdrop_commands(CommandHandlers& handlers) {
  handlers.set_async("backdrops_apply_photorealistic", &backdrops_apply_photorealistic);
  handlers.set_async("backdrops_rotate_active", &backdrops_rotate_active);
  handlers.set_async("backdrops_clear_layer", &backdrops_clear_layer);
  handlers.set_async("apply_autonomous_custom_backdrop", &apply_autonomous_custom_backdrop);
  handlers.set_sync("backdrops_list_catalog", &backdrops_list_catalog);
}

}  // namespace zavren::backend
