// analyze_current_photo_ai: analyses the open photo (as the geometry and canvas expansion of
// the current edit show it), hands the decoded mask pack to the develop stages and re-renders
// when an AI develop section uses it.
#include <cmath>
#include <memory>
#include <optional>

#include "zavren/backend/ai_module_commands.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/bridge_records/ai_runtime_records.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::backend {

namespace json = contracts::json;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;
using provider_onnx_local::AiVisionMaskPack;

namespace {

constexpr std::string_view kNeedsLocalAi =
    "AI analysis requires 'Local AI (Offline)' mode. Switch mode to enable the isolated ONNX "
    "worker.";
constexpr std::string_view kNoPhoto = "No photo loaded to analyze.";

// Each deviation must stay strictly under its bound: 0.001 for rotation, distortion and
// perspective, 0.0001 for the crop rectangle, whose neutral size is 1 × 1. A crop_w of 0.99995 is
// off by 0.00005 and counts as neutral, while 0.999 is off by 0.001 and does not. A NaN fails its
// comparison, so it takes the crop path.
bool neutral_geometry(const contracts::OpticsCrop& o) {
  const auto small = [](float v, float bound) { return std::fabs(v) < bound; };
  return small(o.rotation_deg, 0.001f) && small(o.lens_distortion, 0.001f) &&
         small(o.vertical_perspective, 0.001f) && small(o.horizontal_perspective, 0.001f) &&
         small(o.crop_x, 0.0001f) && small(o.crop_y, 0.0001f) && small(o.crop_w - 1.0f, 0.0001f) &&
         small(o.crop_h - 1.0f, 0.0001f);
}

// Stores the pack in the refinement slot, then in the rendering slot; a poisoned slot keeps
// what it held.
void store_mask_pack(AppEngineShared& state, const SharedMaskPack& pack) {
  // Both slots point to one shared pack, so the masks are not copied. Each lock ends with its own
  // if statement, so the two are never held together.
  if (auto slot = state.matte_base.lock()) **slot = pack;
  if (auto slot = state.ai_analysis.lock()) **slot = pack;
}

// Runs as a blocking job. Mode, source and settings are each copied under their own short lock, so
// none of these locks is held during the analysis.
CommandOutcome analyze_body(const AppEngineState& state, bool force_recompute) {
  {
    auto mode = state->mode.lock();
    if (!mode) return Err(mode.error().message());
    if (**mode != bridge_records::EngineMode::LocalAiOffline) {
      return Err(std::string(kNeedsLocalAi));
    }
  }
  SharedImage source;
  {
    auto locked = state->source.lock();
    if (!locked) return Err(locked.error().message());
    if (!**locked) return Err(std::string(kNoPhoto));
    // Copies the shared pointer, not the pixels. The picture stays alive for this job even if the
    // state's source is replaced meanwhile.
    source = ***locked;
  }
  PreviewAdjustments adjustments;
  {
    auto locked = state->adjustments.lock();
    if (!locked) return Err(locked.error().message());
    adjustments = **locked;
  }
  if (!state->ai) return Err(std::string("AI provider is not available"));

  // With neutral geometry and no expansion the source is analysed in place.
  std::optional<ImageRgba8> prepared;
  const bool expansion = adjustments.edge_expand.is_active();
  // Expansion works on the cropped picture, so an active expansion goes through the crop step even
  // when the geometry is neutral.
  if (!neutral_geometry(adjustments.optics) || expansion) {
    auto cropped = preview_tone::apply_optics_crop(*source, adjustments.optics);
    if (!cropped) return Err(cropped.error().to_string());
    prepared = std::move(cropped).value();
    if (expansion) {
      auto expanded = denoise_expand::expand_canvas_preview(*prepared, adjustments.edge_expand);
      if (!expanded) return Err(expanded.error().to_string());
      prepared = std::move(expanded).value();
    }
  }
  auto analysed = state->ai->analyze_photo(prepared ? *prepared : *source, force_recompute);
  if (!analysed) return Err(analysed.error().to_string());
  // Frees the intermediate picture before the masks are decoded and a frame is rendered, which
  // keeps peak memory down.
  prepared.reset();

  bridge_records::PhotoAnalysisResponse response;
  response.analysis = std::move(analysed).value();
  // Takes the packed text out and leaves the member empty, so the bulky masks are not written into
  // the answer.
  std::optional<std::string> pack_text = std::exchange(response.analysis.mask_pack_gz_b64, {});
  if (pack_text) {
    // A pack that does not decode is skipped: the slots keep what they held and the analysis is
    // still answered.
    if (auto pack = AiVisionMaskPack::from_gz_b64(*pack_text)) {
      store_mask_pack(*state, std::make_shared<const AiVisionMaskPack>(std::move(*pack)));
    }
  }
  // Comes after the pack is stored, so that the render can use the new masks. A failed render is
  // not an error of the command; renderedFrame is then null.
  if (adjustments.ai_portrait.is_active() || adjustments.ai_posture_clothes.is_active() ||
      adjustments.ai_scene.is_active()) {
    if (auto frame = refresh_preview(state, adjustments)) {
      response.rendered_frame = std::move(frame).value();
    }
  }
  response.runtime = state->ai->ai_runtime_status(false);

  // The record's writer leaves out an absent mask-pack text (the worker's form); the interface
  // gets the member as null, last of the analysis's members.
  std::string analysis = json::to_json_text(response.analysis);
  if (!analysis.empty() && analysis.back() == '}') {
    // Inserts before the closing brace: {"a":1} becomes {"a":1,"maskPackGzB64":null}. The leading
    // comma relies on the record having written at least one member.
    analysis.insert(analysis.size() - 1, ",\"maskPackGzB64\":null");
  }
  std::optional<std::string> frame_json;
  if (response.rendered_frame) {
    frame_json = bridge_records::preview_frame_to_ipc_body(*response.rendered_frame);
  }
  std::string text = "{\"analysis\":";
  text += analysis;
  text += ",\"runtime\":";
  text += json::to_json_text(response.runtime);
  text += ",\"renderedFrame\":";
  text += frame_json ? *frame_json : "null";
  text += '}';
  CommandValue value = CommandValue::of_json(std::move(text));
  // Moved only now, because the text above was built from a copy of the same frame body.
  value.frame_json = std::move(frame_json);
  return value;
}

Result<BlockingJob, std::string> analyze_current_photo_ai(const CommandContext& ctx,
                                                          const CommandArgs& args) {
  // Read before the job is built, so a malformed argument is refused without starting any blocking
  // work.
  const bool force = ZAVREN_TRY(args.optional<bool>("forceRecompute")).value_or(false);
  return BlockingJob([state = ctx.state, force]() { return analyze_body(state, force); });
}

}  // namespace

void add_ai_analysis_command(CommandHandlers& handlers) {
  handlers.set_async("analyze_current_photo_ai", &analyze_current_photo_ai);
}

}  // namespace zavren::backend
