#include "zavren/render_pipeline/render_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "stages.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"
#include "zavren/render_pipeline/develop_driver.hpp"

namespace zavren::render_pipeline {

namespace {

// ---- develop ------------------------------------------------------------------------------------

bool develop_active(const StageContext&) {
  return true;
}

// The develop makes the stage list's first picture from the source. Previews and exports take the
// tile size the GPU's memory allows and the glare-free copy; the other purposes the default tile
// size; thumbnails are small enough for the CPU develop alone.
Result<ImageRgba8, std::string> develop_process(StageContext& ctx, ImageRgba8) {
  const RenderRequest& in = ctx.request;
  if (in.purpose == Purpose::Thumbnail) {
    const auto start = std::chrono::steady_clock::now();
    auto developed = preview_tone::develop_image_cpu(*in.source, in.settings);
    if (!developed) return Err(developed.error().to_string());
    ctx.out.render_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ctx.out.tiles_dispatched = 1;
    ctx.out.executed_on_gpu = false;
    return std::move(*developed);
  }
  if (ctx.engines.gpu == nullptr || ctx.engines.kernels == nullptr) {
    return Err(std::string("Develop engine unavailable"));
  }
  gpu_core::GpuDevelopEngine& gpu = *ctx.engines.gpu;
  const bool full = in.purpose == Purpose::Preview || in.purpose == Purpose::Export;
  const std::uint32_t tile_size = full ? gpu.preferred_tile_size() : kDefaultTileSize;
  auto developed = gpu_tiled_develop(gpu, *ctx.engines.kernels, *in.source, in.settings, tile_size,
                                     in.analysis, in.metadata, ctx.inpainted.get());
  if (!developed) return Err(developed.error().to_string());
  ctx.out.render_ms = developed->render_ms;
  ctx.out.tiles_dispatched = developed->tiles_dispatched;
  ctx.out.executed_on_gpu = developed->executed_on_gpu;
  return std::move(developed->image);
}

// ---- brush strokes ------------------------------------------------------------------------------

bool strokes_active(const StageContext& ctx) {
  const auto& strokes = ctx.request.extras.strokes;
  return std::any_of(strokes.begin(), strokes.end(),
                     [](const auto& s) { return s.enabled && !s.points.empty(); });
}

Result<ImageRgba8, std::string> strokes_process(StageContext& ctx, ImageRgba8 picture) {
  auto painted = brush_engine::rasterize_brush_strokes(picture, ctx.request.extras.strokes);
  if (!painted) return Err(painted.error().to_string());
  return std::move(*painted);
}

// ---- layers -------------------------------------------------------------------------------------

bool layers_active(const StageContext& ctx) {
  auto* layers = ctx.request.extras.layers;
  if (layers == nullptr) return false;
  auto locked = layers->lock();
  return locked && **locked && (**locked)->layers.size() >= 2;
}

// Under the Layer lock for the whole step (a failed holder skips it). A preview keeps the layers
// scaled to its size between renders.
Result<ImageRgba8, std::string> layers_process(StageContext& ctx, ImageRgba8 picture) {
  const DocumentExtras& extras = ctx.request.extras;
  LayerScaleCache cache;
  LayerScaleCache* use = nullptr;
  if (extras.layer_scale_cache != nullptr) {
    if (auto c = extras.layer_scale_cache->lock()) std::swap(cache, **c);
    use = &cache;
  }
  Result<ImageRgba8, std::string> out = std::move(picture);
  {
    auto locked = extras.layers->lock();
    if (locked && **locked && (**locked)->layers.size() >= 2) {
      out = stack_layers_over(***locked, std::move(*out), ctx.request.settings.optics, use);
    }
  }
  if (use != nullptr) {
    if (auto c = extras.layer_scale_cache->lock()) std::swap(cache, **c);
  }
  return out;
}

// ---- selection overlay --------------------------------------------------------------------------

bool selection_active(const StageContext& ctx) {
  const DocumentExtras& extras = ctx.request.extras;
  return ctx.request.purpose == Purpose::Preview && extras.show_selection &&
         extras.selection != nullptr;
}

Result<ImageRgba8, std::string> selection_process(StageContext& ctx, ImageRgba8 picture) {
  auto selection = ctx.request.extras.selection->lock();
  if (selection && **selection) draw_selection_overlay(picture, (**selection)->coverage);
  return picture;
}

// ---- the list -----------------------------------------------------------------------------------

constexpr Stage kStages[] = {
    {"glare_inpaint", &glare_inpaint_active, &glare_inpaint_process},
    {"develop", &develop_active, &develop_process},
    {"ai_denoise", &ai_denoise_active, &ai_denoise_process},
    {"brush_strokes", &strokes_active, &strokes_process},
    {"layers", &layers_active, &layers_process},
    {"filters", &filters_active, &filters_process},
    {"selection", &selection_active, &selection_process},
};

struct ExtraStage {
  std::string_view id;
  ScopedExtraStage::Process process;
};
std::vector<ExtraStage>& extra_stages() {
  static std::vector<ExtraStage> stages;
  return stages;
}

}  // namespace

std::string_view purpose_name(Purpose purpose) {
  switch (purpose) {
    case Purpose::Preview:
      return "preview";
    case Purpose::Develop:
      return "develop";
    case Purpose::Export:
      return "export";
    case Purpose::BatchExport:
      return "batch_export";
    case Purpose::Loupe:
      return "loupe";
    case Purpose::Compare:
      return "compare";
    case Purpose::Thumbnail:
      return "thumbnail";
  }
  return "preview";
}

RenderRequest RenderRequest::of(Purpose purpose, SharedImage source,
                                const contracts::PreviewAdjustments& settings) {
  RenderRequest out;
  out.purpose = purpose;
  out.source = std::move(source);
  out.settings = settings;
  return out;
}

Result<RenderedPicture, std::string> render(const RenderRequest& request,
                                            const RenderEngines& engines) {
  if (!request.source) return Err(std::string("No image buffer loaded"));
  RenderedPicture out;
  StageContext ctx{request, engines, out, nullptr};
  ImageRgba8 picture;
  for (const Stage& stage : kStages) {
    if (!stage.active(ctx)) continue;
    out.stages_run.push_back(stage.id);
    picture = ZAVREN_TRY(stage.process(ctx, std::move(picture)));
  }
  for (const ExtraStage& stage : extra_stages()) {
    out.stages_run.push_back(stage.id);
    picture = ZAVREN_TRY(stage.process(request, std::move(picture)));
  }
  out.image = std::move(picture);
  return out;
}

std::vector<std::string_view> stage_ids() {
  std::vector<std::string_view> ids;
  for (const Stage& stage : kStages) ids.push_back(stage.id);
  for (const ExtraStage& stage : extra_stages()) ids.push_back(stage.id);
  return ids;
}

void draw_selection_overlay(ImageRgba8& image, const std::vector<std::uint8_t>& mask) {
  const std::size_t w = image.width();
  const std::size_t h = image.height();
  if (w == 0 || h == 0 || mask.size() != w * h) return;
  std::span<std::uint8_t> px = image.pixels();
  auto m = [&](std::size_t x, std::size_t y) { return mask[y * w + x]; };
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t v = m(x, y);
      if (v < 13) continue;
      std::uint8_t* p = &px[(y * w + x) * 4];
      const bool interior = x != 0 && x + 1 != w && y != 0 && y + 1 != h && m(x - 1, y) >= 12 &&
                            m(x + 1, y) >= 12 && m(x, y - 1) >= 12 && m(x, y + 1) >= 12;
      if (interior) {
        const float a = static_cast<float>(v) / 255.0f * 0.14f;
        const float tint[3] = {216.0f, 174.0f, 99.0f};
        for (int c = 0; c < 3; ++c) {
          const float out = a * tint[c] + (1.0f - a) * static_cast<float>(p[c]);
          p[c] = static_cast<std::uint8_t>(std::clamp(out, 0.0f, 255.0f));
        }
      } else if (((x + y) & 4U) != 0) {
        p[0] = p[1] = p[2] = 20;
      } else {
        p[0] = 232;
        p[1] = 194;
        p[2] = 122;
      }
    }
  }
}

ScopedExtraStage::ScopedExtraStage(std::string_view id, Process process) {
  extra_stages().push_back(ExtraStage{id, process});
}

ScopedExtraStage::~ScopedExtraStage() {
  extra_stages().pop_back();
}

}  // namespace zavren::render_pipeline
