#include "zavren/backend/generative_commands.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "zavren/backend/data_urls.hpp"
#include "zavren/backend/document_render.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/generative_producers.hpp"
#include "zavren/backend/layers_reply.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/bridge_records/command_table.hpp"
#include "zavren/bridge_records/generative_replies.hpp"
#include "zavren/bridge_records/generative_replies_json.hpp"
#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/generative_engine/model_tiers.hpp"
#include "zavren/generative_engine/prompt_routing.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/file_access.hpp"

namespace zavren::backend {

namespace ge = generative_engine;
namespace json = contracts::json;
namespace le = layers_engine;
using contracts::ImageRgba8;

namespace {

const std::string kLock(kLockText);

std::string_view mode_display_name(ge::GenerativeMode mode) {
  switch (mode) {
    case ge::GenerativeMode::GenerativeRemove:
      return "GenerativeRemove";
    case ge::GenerativeMode::GenerativeFill:
      return "GenerativeFill";
    case ge::GenerativeMode::GenerativeOutpaint:
      return "GenerativeOutpaint";
    case ge::GenerativeMode::HarmonizedBackdrop:
      return "HarmonizedBackdrop";
    case ge::GenerativeMode::IdentityFaceRestore:
      break;
  }
  return "IdentityFaceRestore";
}

// The first `n` characters (code points) of UTF-8 text.
std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// --- status, import, classify (synchronous) ------------------------------------------------

CommandOutcome gen_get_status_and_packs(const CommandContext& ctx, const CommandArgs&) {
  std::optional<std::uint32_t> vram;
  if (ctx.state->ai) vram = ctx.state->ai->ai_runtime_status(false).gpu_vram_total_mb;
  const std::filesystem::path dir = ge::generative_models_dir();
  bridge_records::GenerativeStatus status;
  status.recommended_tier = bridge_records::recommended_tier_for_vram(vram);
  status.detected_vram_mb = vram;
  status.sd_runtime_installed = ge::locate_diffusion_runtime(dir).has_value();
  status.models_dir = dir.string();
  status.packs = ge::list_generative_tiers(dir);
  return CommandValue::of_json(json::to_json_text(status));
}

CommandOutcome gen_import_local_pack(const CommandContext&, const CommandArgs& args) {
  std::string pack_id = ZAVREN_TRY(args.required<std::string>("packId"));
  std::string source = ZAVREN_TRY(args.required<std::string>("sourcePath"));
  auto status = ge::import_generative_pack(ge::generative_models_dir(), pack_id,
                                           raw_io::path_from_text(source));
  if (!status) return Err(reply_text(status.error()));
  return CommandValue::of_json(json::to_json_text(*status));
}

CommandOutcome gen_classify_prompt(const CommandContext&, const CommandArgs& args) {
  std::string prompt = ZAVREN_TRY(args.required<std::string>("prompt"));
  const ge::PromptRouting routing = ge::classify_prompt(prompt);
  return CommandValue::of_json(
      json::to_json_text(bridge_records::PromptClassification{routing.route, routing.mode}));
}

// --- variations ------------------------------------------------------------------------------

// The analysis of the photo, run when none is held and the mode needs it.
SharedMaskPack analyse_for_run(const AppEngineState& state, const SharedImage& source) {
  if (auto l = state->mode.lock()) **l = bridge_records::EngineMode::LocalAiOffline;
  if (!state->ai) return nullptr;
  auto analysis = state->ai->analyze_photo(*source, false);
  if (!analysis || !analysis->mask_pack_gz_b64) return nullptr;
  auto pack = provider_onnx_local::AiVisionMaskPack::from_gz_b64(*analysis->mask_pack_gz_b64);
  if (!pack) return nullptr;
  SharedMaskPack shared = std::make_shared<const provider_onnx_local::AiVisionMaskPack>(*pack);
  // Kept only while the photo analysed is still the open one.
  if (auto l = state->document.lock(); l && (*l)->source == source) {
    (*l)->ai_analysis = shared;
    (*l)->matte_base = shared;
  }
  return shared;
}

struct RunOutcome {
  std::string reply;
  std::string frame_json;
};

Result<RunOutcome, std::string> run_variations(const AppEngineState& state,
                                               const ge::GenerativeRequest& request,
                                               const ge::DiffusionOptions& diffusion) {
  // 1–4. What the run reads of the open photo.
  EditCommit change = EditCommit::on(state, "Gen AI");
  SharedImage source;
  contracts::PreviewAdjustments adjustments;
  SharedMaskPack pack;
  std::optional<raw_io::ImageMeta> meta;
  std::optional<std::vector<std::uint8_t>> selection;
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    if (!(*l)->source || !*(*l)->source) return Err(std::string("No image loaded"));
    source = *(*l)->source;
    adjustments = (*l)->adjustments;
    if ((*l)->ai_analysis) pack = *(*l)->ai_analysis;
    meta = (*l)->meta;
    if ((*l)->selection) selection = (*l)->selection->coverage;
  }

  // 5. Analysis for the modes that read the subject.
  if (!pack && (request.mode == ge::GenerativeMode::HarmonizedBackdrop ||
                request.mode == ge::GenerativeMode::IdentityFaceRestore)) {
    pack = analyse_for_run(state, source);
  }

  // 6. Develop.
  const auto develop =
      document_render_request(render_pipeline::Purpose::Develop, source, adjustments,
                              meta ? &*meta : nullptr, pack, DocumentKey::Unkeyed);
  auto developed = render_pipeline::render(develop, render_engines(state));
  if (!developed) return Err(reply_text(developed.error()));
  const ImageRgba8 image = std::move(developed->image);

  // 7–9. Selection, model folder, candidates.
  ProducerInputs inputs;
  inputs.developed = &image;
  inputs.selection = &selection;
  inputs.pack = pack.get();
  inputs.request = &request;
  inputs.models_dir = ge::generative_models_dir();
  inputs.ai = state->ai.get();
  inputs.diffusion = diffusion;
  std::vector<ge::GenerativeVariation> candidates = ZAVREN_TRY(produce_variations(inputs));
  if (candidates.empty()) return Err(std::string("Generative engine returned 0 variations"));

  // 11–14. Layer id and name; the layer and its timeline step as one edit of the photo.
  const std::string layer_id = "gen-" + raw_io::new_uuid_v4();
  const std::string layer_name = generated_layer_name(request);
  auto generated = std::make_shared<const GeneratedLayer>(GeneratedLayer{
      layer_id, layer_name, candidates.front().image, candidates.front().mask, {}, {}});
  change.label = layer_name;
  change.generated = generated;
  TimelineStep step = new_step(layer_name, "layer");
  step.generated_layer = generated;
  change.steps.push_back(std::move(step));
  ZAVREN_TRY(commit_edit(state, std::move(change)));
  // 15. The selection overlay goes off.
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    (*l)->selection_overlay = false;
  }

  // 16–17. Previews, and the cache for choosing later.
  bridge_records::GenerativeRunResponse response;
  for (const ge::GenerativeVariation& v : candidates) {
    bridge_records::GenerativeVariationSummary s;
    s.id = v.id;
    s.seed = v.seed;
    s.label = v.label;
    s.backend_used = v.backend_used;
    s.preview_data_url = ZAVREN_TRY(encode_jpeg_data_url(v.image, 76));
    s.width = v.image.width();
    s.height = v.image.height();
    response.variations.push_back(std::move(s));
  }
  response.active_variation_id = candidates.front().id;
  response.layer_id = layer_id;
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    (*l)->variations = ge::GenerativeVariationCache{layer_id, layer_name, std::move(candidates)};
  }

  // 18–20. Re-render and reply.
  PreviewFrame frame = ZAVREN_TRY(refresh_open_preview(state));
  response.layer_state = ZAVREN_TRY(build_layers_state(state, frame));
  RunOutcome out;
  out.frame_json = bridge_records::preview_frame_to_ipc_body(frame);
  response.rendered_frame = std::move(frame);
  out.reply = json::to_json_text(response);
  return out;
}

Result<BlockingJob, std::string> gen_run_variations(const CommandContext& ctx,
                                                    const CommandArgs& args) {
  ge::GenerativeRequest request = ZAVREN_TRY(bridge_records::read_generative_request_arg(
      bridge_records::ArgRef{args.command(), "request", args.payload()}));
  return BlockingJob([state = ctx.state, request = std::move(request)]() -> CommandOutcome {
    auto out = run_variations(state, request, ge::DiffusionOptions{});
    if (!out) return Err(std::move(out).error());
    CommandValue value = CommandValue::of_json(std::move(out->reply));
    value.frame_json = std::move(out->frame_json);
    return value;
  });
}

Result<bridge_records::LayersState, std::string> select_variation(const AppEngineState& state,
                                                                  const std::string& id) {
  EditCommit change = EditCommit::on(state, "Gen AI: variation");
  ge::GenerativeVariation chosen;
  std::string layer_id;
  std::string layer_name;
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    if (!(*l)->variations) return Err(std::string("No cached generative variations"));
    const auto& cache = *(*l)->variations;
    const auto it = std::find_if(cache.variations.begin(), cache.variations.end(),
                                 [&](const ge::GenerativeVariation& v) { return v.id == id; });
    if (it == cache.variations.end()) return Err(std::string("Variation not found"));
    chosen = *it;
    layer_id = cache.layer_id;
    layer_name = cache.layer_name;
  }
  {
    auto l = state->document.lock();
    if (!l) return Err(kLock);
    if (!(*l)->layers) return Err(std::string("No active document"));
  }
  // The chosen candidate takes the place of the one the run's step placed, so the timeline and
  // the stored edit rebuild the layer with it.
  TimelineStep kept;
  kept.generated_layer = std::make_shared<const GeneratedLayer>(
      GeneratedLayer{layer_id, layer_name, chosen.image, chosen.mask, {}, {}});
  if (const std::filesystem::path dir = kept_pictures_dir_of(state); !dir.empty()) {
    (void)keep_step_pictures(dir, kept);
  }
  std::shared_ptr<const GeneratedLayer> generated = kept.generated_layer;
  {
    auto steps = state->document.lock();
    if (!steps) return Err(kLock);
    for (auto it = (*steps)->timeline.rbegin(); it != (*steps)->timeline.rend(); ++it) {
      if (it->generated_layer && it->generated_layer->layer_id == layer_id) {
        it->generated_layer = generated;
        break;
      }
    }
  }
  change.generated = std::move(generated);
  ZAVREN_TRY(commit_edit(state, std::move(change)));
  PreviewFrame frame = ZAVREN_TRY(refresh_open_preview(state));
  return build_layers_state(state, std::move(frame));
}

Result<BlockingJob, std::string> gen_select_variation(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("variationId"));
  return BlockingJob([state = ctx.state, id = std::move(id)]() -> CommandOutcome {
    return layers_state_value(select_variation(state, id));
  });
}

Result<BlockingJob, std::string> gen_install_online_pack(const CommandContext&,
                                                         const CommandArgs& args) {
  std::string pack_id = ZAVREN_TRY(args.required<std::string>("packId"));
  return BlockingJob([pack_id = std::move(pack_id)]() -> CommandOutcome {
    auto status = ge::download_generative_pack(ge::generative_models_dir(), pack_id,
                                               ge::GenerativeDownloadSources::defaults());
    if (!status) return Err(reply_text(status.error()));
    return CommandValue::of_json(json::to_json_text(*status));
  });
}

}  // namespace

std::string generated_layer_name(const ge::GenerativeRequest& request) {
  const std::string_view trimmed = ge::trim_unicode_space(request.prompt);
  if (!trimmed.empty()) return "Gen AI: " + take_chars(trimmed, 28);
  return "Gen AI: " + std::string(mode_display_name(request.mode));
}

void add_generative_commands(CommandHandlers& h) {
  h.set_sync("gen_get_status_and_packs", &gen_get_status_and_packs);
  h.set_sync("gen_import_local_pack", &gen_import_local_pack);
  h.set_sync("gen_classify_prompt", &gen_classify_prompt);
  h.set_async("gen_run_variations", &gen_run_variations);
  h.set_async("gen_select_variation", &gen_select_variation);
  h.set_async("gen_install_online_pack", &gen_install_online_pack);
}

}  // namespace zavren::backend
