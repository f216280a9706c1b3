#include "zavren/backend/chat_turn.hpp"

#include <algorithm>
#include <utility>

#include "chat_actions.hpp"
#include "zavren/backend/document_render.hpp"
#include "zavren/backend/frame_replies.hpp"
#include "zavren/bridge_records/chat_records.hpp"
#include "zavren/bridge_records/chat_records_json.hpp"
#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/chat_assistant/action_edits.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/generative_engine/model_tiers.hpp"
#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::backend {

namespace ca = chat_assistant;
namespace json = contracts::json;

void emit_chat_progress(const AppHandle* app, unsigned percent, std::string_view step_label,
                        std::optional<std::string> completed_step, std::uint64_t step_index,
                        std::uint64_t total_steps) {
  if (app == nullptr) return;
  bridge_records::ChatProgress progress;
  progress.percent = static_cast<std::uint8_t>(std::min(percent, 100u));
  progress.step_label = std::string(step_label);
  progress.completed_step = std::move(completed_step);
  progress.step_index = step_index;
  progress.total_steps = total_steps;
  (void)app->emit(kChatProgressEvent, json::to_json_text(progress), EventScope::all());
}

ca::ChatPhotoContext build_chat_photo_context(const SharedImage& source,
                                              const AppEngineState& state) {
  ca::ChatPhotoContext c;
  std::optional<raw_io::ImageMeta> meta;
  if (auto l = state->document.lock()) meta = (*l)->meta;
  SharedMaskPack pack;
  if (auto l = state->document.lock(); l && (*l)->ai_analysis) pack = *(*l)->ai_analysis;
  if (auto l = state->document.lock(); l && (*l)->layers)
    c.layers_count = ((*l)->layers)->layers.size();
  if (auto l = state->document.lock(); l && (*l)->backdrop) {
    c.active_backdrop_present = true;
    c.active_backdrop_rotation_deg = ((*l)->backdrop)->bg_rotation_deg;
  }

  for (const auto& tier :
       generative_engine::list_generative_tiers(generative_engine::generative_models_dir())) {
    if (tier.installed) c.local_diffusion_installed = true;
  }
  if (!source) return c;

  const ca::PixelTelemetry t = ca::measure_pixel_telemetry(*source);
  c.mean_luma = t.mean_luma;
  c.dark_shadows = t.dark_shadows;
  c.blown_highlights = t.blown_highlights;
  c.warm_rb_cast = t.warm_rb_cast;
  if (pack) {
    c.faces_detected = pack->faces.size();
    for (const auto& face : pack->faces) c.eyes_closed = c.eyes_closed || face.eyes_closed;
    c.subject_matte_ready = pack->matte_map().has_value();
    c.glasses_glare_detected =
        portrait_ai::build_glasses_glare_mask(*source, pack.get(), std::nullopt).has_value();
  }
  if (meta) {
    c.photo_name = meta->filename;
    c.exif_summary = ca::exif_summary(meta->exif.camera_model, meta->exif.lens_model,
                                      meta->exif.iso, meta->exif.aperture_f);
  } else {
    c.photo_name = "Photo";
  }
  c.photo_loaded = true;
  c.width = source->width();
  c.height = source->height();
  return c;
}

ChatAnalysis analyze_current_image(const AppEngineState& state,
                                   const contracts::PreviewAdjustments& adjustments) {
  SharedImage source;
  if (auto l = state->document.lock(); l && (*l)->source) source = *(*l)->source;
  if (!source || !state->ai) return {};
  auto picture = framed_as_edited(source, adjustments);
  if (!picture) return {};
  auto analysed = state->ai->analyze_photo(**picture, false);
  if (!analysed) return {};
  ChatAnalysis out;
  std::optional<std::string> packed = std::move(analysed->mask_pack_gz_b64);
  analysed->mask_pack_gz_b64.reset();
  if (packed) {
    if (auto pack = provider_onnx_local::AiVisionMaskPack::from_gz_b64(*packed)) {
      out.pack = std::make_shared<const provider_onnx_local::AiVisionMaskPack>(std::move(*pack));
      // Kept only while the photo analysed is still the open one.
      if (auto l = state->document.lock(); l && (*l)->source == source) {
        (*l)->matte_base = out.pack;
        (*l)->ai_analysis = out.pack;
      }
    }
  }
  out.analysis = std::move(*analysed);
  return out;
}

Result<ChatTurnOutcome, std::string> run_chat_turn(const AppEngineState& state,
                                                   const AppHandle* app, std::string_view language,
                                                   std::string_view message,
                                                   const std::vector<ca::ChatAction>& actions) {
  ChatTurnOutcome outcome;
  const std::size_t count = actions.size();
  const std::uint64_t n = std::max<std::size_t>(count, 1);
  const bool intermediate = app != nullptr && count >= 2;
  for (std::size_t i = 0; i < count; ++i) {
    chat_actions::ActionRun run{
        state, app,    ca::turn_language(language), message, ca::action_percents(i, count), i + 1,
        n,     outcome};
    chat_actions::ActionResult done = ZAVREN_TRY(chat_actions::run_action(run, actions[i]));
    if (done.changed) {
      outcome.preview_changed = true;
      if (intermediate) {
        if (auto frame = refresh_open_preview_shared(state, AfterPictures::ForConnections)) {
          (void)app->emit_pieces(kFrameUpdatedEvent, preview_frame_pieces(std::move(*frame)),
                                 EventScope::all());
        }
      }
    }
    if (done.completion && app != nullptr) {
      emit_chat_progress(app, run.percents.end, *done.completion, *done.completion, run.index, n);
    }
  }
  return outcome;
}

}  // namespace zavren::backend
