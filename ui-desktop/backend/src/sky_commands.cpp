#include "zavren/backend/sky_commands.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "zavren/backdrops/backdrops.hpp"
#include "zavren/backend/backdrop_commands.hpp"
#include "zavren/backend/document_commands.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/bridge_records/tool_settings_records.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/sky/sky.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::backend {

namespace {

using bridge_records::SkyReplaceSettings;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

// The whole frame of `source` developed with `adjustments` and its sky replaced. The matte of
// `pack` was made for the picture as `adjustments` frame it and is carried into the whole frame.
Result<ImageRgba8, std::string> paint_sky_for_photo(const AppEngineState& state,
                                                    const SharedImage& source,
                                                    const PreviewAdjustments& adjustments,
                                                    const SkyReplaceSettings& settings,
                                                    const SharedMaskPack& pack) {
  std::optional<raw_io::ImageMeta> meta;
  {
    auto l = state->document.meta.lock();
    if (!l) return Err(std::string(kLockText));
    meta = **l;
  }
  auto request = render_pipeline::RenderRequest::of(render_pipeline::Purpose::Develop, source,
                                                    whole_frame(adjustments));
  request.analysis = pack.get();
  if (meta) request.metadata = &meta->exif;
  auto developed = render_pipeline::render(request, render_engines(state));
  if (!developed) return Err(std::move(developed.error()));
  std::optional<analysis::AiVisionMaskPack> matte;
  if (pack) {
    matte = backdrops::subject_matte_in_source_frame(
        *pack, adjustments.optics, adjustments.edge_expand, source->width(), source->height());
  }
  auto painted = sky::replace_sky(developed->image, settings, matte);
  if (!painted) return Err(painted.error().to_string());
  return std::move(*painted);
}

constexpr std::string_view kPhotoChanged =
    "Another photo was opened while the sky was being replaced; nothing was placed";

Result<BlockingJob, std::string> sky_apply_replacement(const CommandContext& ctx,
                                                       const CommandArgs& args) {
  auto settings = std::make_shared<SkyReplaceSettings>(
      ZAVREN_TRY(args.required<SkyReplaceSettings>("settings")));
  return BlockingJob([state = ctx.state, settings]() -> CommandOutcome {
    auto frame = place_sky(state, *settings);
    if (!frame) return Err(std::move(frame.error()));
    CommandValue value;
    value.json_pieces = preview_frame_pieces(std::move(*frame));
    value.frame_is_answer = true;
    return value;
  });
}

}  // namespace

std::string sky_step_label(const SkyReplaceSettings& settings) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "GoldenSunset", "AlpineBlue",     "DramaticStorm",        "CottonCandyDusk",
      "NordicMist",   "StarryMilkyWay", "MediterraneanCumulus", "CustomFile"};
  const auto i = static_cast<std::size_t>(settings.preset);
  return "Sky: " + std::string(i < kNames.size() ? kNames[i] : kNames.back());
}

Result<PreviewFrame, std::string> place_sky(const AppEngineState& state,
                                            const SkyReplaceSettings& settings) {
  const std::uint64_t begun_on = document_generation(state);
  SharedImage source;
  {
    auto l = state->document.source.lock();
    if (!l) return Err(std::string(kLockText));
    if (!**l || !***l) return Err(std::string("No image loaded"));
    source = ***l;
  }
  PreviewAdjustments adjustments;
  {
    auto l = state->develop.adjustments.lock();
    if (!l) return Err(std::string(kLockText));
    adjustments = **l;
  }
  SharedMaskPack pack;
  {
    auto l = state->ai_results.ai_analysis.lock();
    if (!l) return Err(std::string(kLockText));
    if (**l) pack = ***l;
  }
  ImageRgba8 painted = ZAVREN_TRY(paint_sky_for_photo(state, source, adjustments, settings, pack));
  const std::string label = sky_step_label(settings);
  if (!document_still_open(state, begun_on)) return Err(std::string(kPhotoChanged));
  ZAVREN_TRY(place_frame_layer(state, source, std::move(painted), kSkyLayerId, label,
                               {begun_on, kPhotoChanged}));
  TimelineStep step;
  step.id = new_step_id();
  step.label = label;
  step.kind = "sky";
  step.sky = settings;
  record_timeline_step(state, std::move(step));
  return refresh_preview(state, adjustments);
}

Result<void, std::string> replay_sky(const AppEngineState& state,
                                     const std::vector<TimelineStep>& steps, std::size_t n,
                                     const SharedImage& base, const PreviewAdjustments& adjustments,
                                     const SharedMaskPack& pack) {
  std::optional<SkyReplaceSettings> pending;
  for (std::size_t i = 0; i < std::min(n, steps.size()); ++i) {
    if (steps[i].enabled && steps[i].sky) pending = *steps[i].sky;
  }
  std::optional<ImageRgba8> painted;
  if (pending) {
    auto p = paint_sky_for_photo(state, base, adjustments, *pending, pack);
    if (p) {
      painted = std::move(*p);
    } else {
      support::logger(support::LogTarget::StudioLib)
          .warn("Sky left out of the rebuild: {}", p.error());
    }
  }
  if (!painted) {
    auto l = state->editing.layers.lock();
    if (!l) return Err(std::string(kLockText));
    if (**l) {
      while ((**l)->remove_layer(kSkyLayerId)) {
      }
    }
    return {};
  }
  return place_frame_layer(state, base, std::move(*painted), kSkyLayerId, sky_step_label(*pending),
                           {});
}

void add_sky_commands(CommandHandlers& handlers) {
  handlers.set_async("sky_apply_replacement", &sky_apply_replacement);
}

}  // namespace zavren::backend
