// The two AI stages around the develop: glasses glare inpainted with the LaMa module before it,
// the NAFNet module's denoised source blended into its picture after it. Both run the network on
// the undeveloped source (denoising at full strength), so their results are kept per document and
// slider changes only redo the cheap blend. Neither ever fails a render.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "stages.hpp"
#include "zavren/portrait_ai/portrait_masks.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::render_pipeline {

namespace {

constexpr float kGlareThreshold = 5.0f;
constexpr float kDeblurThreshold = 18.0f;
constexpr float kNightRescueThreshold = 22.0f;
constexpr float kDenoiseBlendCap = 0.68f;
// An export runs the network on sources up to this long side; a larger one takes the preview's
// denoised picture, enlarged.
constexpr std::uint32_t kExportDenoiseMaxSide = 2800;

// Every picture of an edit the photographer looks at or delivers: the preview, the exports (the
// open photo's and the batch's), the loupe and the compare grid; not the develop alone that
// commands work on, nor the small looks' previews.
bool shows_the_edit(Purpose purpose) {
  return purpose != Purpose::Develop && purpose != Purpose::Thumbnail;
}

bool module_ready(const StageContext& ctx, std::string_view module) {
  return ctx.engines.ai != nullptr && ctx.engines.ai->enabled_module_model(module).has_value();
}

// The cached picture of an entry when it belongs to `document` (a failed holder is a miss).
template <class Entry, class Match>
SharedImage cached(support::PoisonMutex<std::optional<Entry>>* cache, Match match) {
  if (cache == nullptr) return nullptr;
  auto locked = cache->lock();
  if (!locked || !**locked || !match(***locked)) return nullptr;
  return (**locked)->image;
}

template <class Entry>
void keep(support::PoisonMutex<std::optional<Entry>>* cache, Entry entry) {
  if (cache == nullptr) return;
  if (auto locked = cache->lock()) **locked = std::move(entry);
}

// The provider's answer as a shared picture; an error or an empty answer is none.
SharedImage shared_answer(Result<std::optional<ImageRgba8>, contracts::EngineError> answer) {
  if (!answer || !answer->has_value()) return nullptr;
  return std::make_shared<const ImageRgba8>(std::move(**answer));
}

SharedImage denoised_source(StageContext& ctx) {
  const RenderRequest& in = ctx.request;
  const ImageRgba8& source = *in.source;
  const auto same_document = [&](const DenoiseCacheEntry& e) {
    return !in.document_id.empty() && e.document_id == in.document_id;
  };
  if (in.purpose == Purpose::Preview) {
    const auto same_source = [&](const DenoiseCacheEntry& e) {
      return same_document(e) && e.source == in.source;
    };
    if (SharedImage hit = cached(ctx.engines.denoise_cache, same_source)) return hit;
    SharedImage made = shared_answer(ctx.engines.ai->denoise_with_nafnet(source, 1.0f));
    if (made && !in.document_id.empty()) {
      keep(ctx.engines.denoise_cache, DenoiseCacheEntry{in.document_id, made, in.source});
    }
    return made;
  }
  // Another picture of a large source (an export) enlarges the preview's result instead of running
  // the network on the full-size picture.
  if (std::max(source.width(), source.height()) <= kExportDenoiseMaxSide) {
    return shared_answer(ctx.engines.ai->denoise_with_nafnet(source, 1.0f));
  }
  SharedImage small = cached(ctx.engines.denoise_cache, same_document);
  if (!small || small->width() == 0 || small->height() == 0 ||
      small->data().size() < std::size_t{small->width()} * small->height() * 4) {
    return nullptr;
  }
  // The preview's picture has the export's shape up to its rounding; another shape is the
  // picture of the photo before it was turned, which enlarged would come out stretched.
  const auto cross = [](std::uint32_t a, std::uint32_t b) { return std::int64_t{a} * b; };
  const std::int64_t misfit =
      cross(small->height(), source.width()) - cross(small->width(), source.height());
  if (std::abs(misfit) > std::int64_t{source.width()} + source.height()) return nullptr;
  return std::make_shared<const ImageRgba8>(
      raw_io::resize_lanczos3(*small, source.width(), source.height()));
}

}  // namespace

// ---- glare inpainting ---------------------------------------------------------------------------

bool GlareInpaint::active(const StageContext& ctx) {
  const RenderRequest& in = ctx.request;
  const contracts::AiPortraitSettings& portrait = in.settings.ai_portrait;
  return shows_the_edit(in.purpose) && in.analysis != nullptr && portrait.enabled &&
         portrait.glasses_glare_remove > kGlareThreshold && in.settings.optics.is_neutral() &&
         !in.settings.edge_expand.is_active() && module_ready(ctx, "lama_inpaint");
}

// The picture passes through unchanged: the glare-free copy goes to the develop's portrait stage.
Result<void, EngineError> GlareInpaint::process(StageContext& ctx, const StageInput&,
                                                StageOutput&) {
  const RenderRequest& in = ctx.request;
  const std::optional<std::uint64_t> target = in.settings.ai_portrait.target_person_index;
  // Only previews keep the copy: an export works on the full-size decode, not the working picture.
  const bool keeps = in.purpose == Purpose::Preview && !in.document_id.empty();
  if (keeps) {
    ctx.inpainted = cached(ctx.engines.inpaint_cache, [&](const InpaintCacheEntry& e) {
      return e.document_id == in.document_id && e.target_person == target && e.source == in.source;
    });
    if (ctx.inpainted) return {};
  }
  const auto mask = portrait_ai::build_glasses_glare_mask(*in.source, in.analysis, target);
  if (!mask) return {};
  ctx.inpainted = shared_answer(ctx.engines.ai->inpaint_with_lama(*in.source, *mask));
  if (ctx.inpainted && keeps) {
    keep(ctx.engines.inpaint_cache,
         InpaintCacheEntry{in.document_id, target, ctx.inpainted, in.source});
  }
  return {};
}

// ---- denoising ----------------------------------------------------------------------------------

bool AiDenoise::active(const StageContext& ctx) {
  const RenderRequest& in = ctx.request;
  const contracts::AiSceneSettings& scene = in.settings.ai_scene;
  return shows_the_edit(in.purpose) && scene.enabled &&
         (scene.deblur_strength > kDeblurThreshold ||
          scene.night_rescue_strength > kNightRescueThreshold) &&
         module_ready(ctx, "nafnet_denoise");
}

// The developed picture must have the source's size (a grown canvas or a crop is never
// denoised); without a denoised copy the picture stays as developed.
Result<void, EngineError> AiDenoise::process(StageContext& ctx, const StageInput& in,
                                             StageOutput& out) {
  const ImageRgba8& source = *ctx.request.source;
  if (in.width() != source.width() || in.height() != source.height()) return {};
  SharedImage denoised = denoised_source(ctx);
  if (!denoised || denoised->width() != source.width() || denoised->height() != source.height()) {
    return {};
  }
  const contracts::AiSceneSettings& scene = ctx.request.settings.ai_scene;
  blend_denoised(source, *denoised,
                 denoise_blend_factor(scene.night_rescue_strength, scene.deblur_strength),
                 out.in_place());
  return {};
}

float denoise_blend_factor(float night_rescue_strength, float deblur_strength) {
  const float strongest = std::fmax(night_rescue_strength, deblur_strength);
  if (std::isnan(strongest)) return 0.0f;
  return std::min(1.0f, std::max(0.0f, strongest / 100.0f)) * kDenoiseBlendCap;
}

void blend_denoised(const ImageRgba8& source, const ImageRgba8& denoised, float k,
                    contracts::Rgba8View developed) {
  const std::uint32_t w = developed.width();
  const std::uint32_t h = developed.height();
  const std::size_t row = std::size_t{w} * 4;
  if (source.width() != w || source.height() != h || denoised.width() != w ||
      denoised.height() != h) {
    return;
  }
  const std::uint8_t* s = source.data().data();
  const std::uint8_t* d = denoised.data().data();
  std::uint8_t* const px = developed.data();
  const std::size_t stride = developed.stride();
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t base = y * row;
      std::uint8_t* out = px + y * stride - base;
      for (std::size_t i = base; i < base + row; i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
          const float v = (static_cast<float>(d[i + c]) - static_cast<float>(s[i + c])) * k +
                          static_cast<float>(out[i + c]);
          const float rounded = std::round(std::clamp(v, 0.0f, 255.0f));
          out[i + c] = static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
        }
      }
    }
  });
}

}  // namespace zavren::render_pipeline
