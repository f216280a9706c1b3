// The one road every picture of the studio takes: the preview of the open photo, its export, the
// batch export, the 1:1 loupe, the compare grid, the recipe thumbnails and the pictures commands
// develop to work on. A render is a list of stages run in a fixed order; each stage
// says whether it is active for the request (its purpose, its settings, the document's extras)
// and turns the picture of the stage before into its own. A stage added to the list reaches every
// purpose it is active for.
//
//   RenderRequest request = RenderRequest::of(Purpose::Export, source, adjustments);
//   request.analysis = pack.get();
//   auto rendered = render(request, engines);
//   if (rendered) export_image(std::move(rendered->image), ...);
//
// The stages, in order:
//   glare_inpaint  the source with glasses glare inpainted by the LaMa module (preview, export)
//   develop        the develop driver (develop_driver.hpp) on the source (CPU only for thumbnails)
//   ai_denoise     the NAFNet module's denoised source blended into the developed picture
//   brush_strokes  the document's retouch strokes
//   layers         the document's layer stack over the picture
//   selection      the selection drawn over the preview
// Display conversion, histograms and encoding are the callers' business: a preview converts to the
// display, an export to its file's profile.
//
// The AI stages never fail a render: a missing or disabled module, an absent analysis, no mask, a
// provider error or an empty answer skip the stage. Every other stage's error ends the render with
// its display text.
//
// Thread safety: any number of renders may run at once. A render holds at most one of the
// document's locks at a time (the layer lock while the layers are laid over the picture, the
// selection lock while it is drawn) and none while it develops or runs a model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/brush_engine/brush_engine.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/layers_engine/layer_document.hpp"
#include "zavren/render_pipeline/layer_stage.hpp"
#include "zavren/render_pipeline/render_caches.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::gpu_core {
class GpuDevelopEngine;
}
namespace zavren::analysis {
struct AiVisionMaskPack;
}
namespace zavren::provider_onnx_local {
class AiProvider;
}
namespace zavren::raw_io {
struct PhotoMetadata;
}

namespace zavren::render_pipeline {

using contracts::ImageRgba8;
struct DevelopKernels;

// What the picture is for. It decides which stages run and how the develop is driven.
enum class Purpose : std::uint8_t {
  Preview,      // the after view of the open photo
  Develop,      // the develop alone: the before view of a compared section, the pictures that
                // commands develop to work on (generation, backdrops, swaps, a PSD's base)
  Export,       // the open photo written to a file, from its full-size decode
  BatchExport,  // a session photo with its stored edit
  Loupe,        // the 1:1 loupe window of a photo
  Compare,      // a photo of the compare grid with its stored edit
  Thumbnail,    // a small recipe or look preview, developed on the CPU
};
std::string_view purpose_name(Purpose purpose);

// What the document adds to the developed picture. Each member is read under its own lock.
struct DocumentExtras {
  std::vector<brush_engine::UniversalBrushStroke> strokes;
  support::PoisonMutex<std::optional<layers_engine::LayerDocument>>* layers = nullptr;
  // The layers scaled to the picture's size, kept between previews (none: scaled afresh).
  support::PoisonMutex<LayerScaleCache>* layer_scale_cache = nullptr;
  // Drawn over the picture when `show_selection` is set (previews only).
  support::PoisonMutex<std::optional<SelectionMask>>* selection = nullptr;
  bool show_selection = false;
};

struct RenderRequest {
  Purpose purpose = Purpose::Preview;
  SharedImage source;
  contracts::PreviewAdjustments settings;
  // The document the AI caches are kept for; empty keeps nothing.
  std::string document_id;
  const analysis::AiVisionMaskPack* analysis = nullptr;
  const raw_io::PhotoMetadata* metadata = nullptr;
  DocumentExtras extras;

  static RenderRequest of(Purpose purpose, SharedImage source,
                          const contracts::PreviewAdjustments& settings);
};

// The engines a render uses. Without an AI provider the AI stages are skipped. The AI results are
// kept for the open document between previews, one entry each, so a second document or another
// target person evicts the first; slider changes never invalidate them (the settings only decide
// whether and how strongly a result is used). Without a cache the result is not kept.
struct RenderEngines {
  gpu_core::GpuDevelopEngine* gpu = nullptr;
  // The develop's kernel table, filled at start-up; the develop needs it beside `gpu`.
  const DevelopKernels* kernels = nullptr;
  provider_onnx_local::AiProvider* ai = nullptr;
  support::PoisonMutex<std::optional<InpaintCacheEntry>>* inpaint_cache = nullptr;
  support::PoisonMutex<std::optional<DenoiseCacheEntry>>* denoise_cache = nullptr;
};

struct RenderedPicture {
  ImageRgba8 image;
  double render_ms = 0;                // the develop's own time
  std::uint64_t tiles_dispatched = 0;  // GPU tiles of the develop; 1 on the CPU
  bool executed_on_gpu = false;
  std::vector<std::string_view> stages_run;  // the ids of the stages that were active, in order
};

// Runs the stage list for the request. Errors are display texts.
Result<RenderedPicture, std::string> render(const RenderRequest& request,
                                            const RenderEngines& engines);

// The ids of the stages in the order they run.
std::vector<std::string_view> stage_ids();

// The blend of the denoised source into the developed picture: k = min(1, max(0, strength /
// 100)) × 0.68 with the stronger of the two scene strengths (a strength that is not a number
// yields to the other); red, green and blue become round(clamp(developed + (denoised − source) ×
// k, 0, 255)), alpha keeps the developed value. All three pictures have one size.
float denoise_blend_factor(float night_rescue_strength, float deblur_strength);
void blend_denoised(const ImageRgba8& source, const ImageRgba8& denoised, float k,
                    ImageRgba8& developed);

// Draws the selection onto `image` when `mask` holds one byte per pixel of it (else nothing):
// pixels below 13 stay, interior pixels get a light warm tint, edge pixels a checker.
void draw_selection_overlay(ImageRgba8& image, const std::vector<std::uint8_t>& mask);

// A stage added at the end of the list while the object lives (tests: a stage added once reaches
// every purpose's picture). Not for concurrent use with renders in other threads.
class ScopedExtraStage {
 public:
  using Process = Result<ImageRgba8, std::string> (*)(const RenderRequest&, ImageRgba8);
  ScopedExtraStage(std::string_view id, Process process);
  ~ScopedExtraStage();
  ScopedExtraStage(const ScopedExtraStage&) = delete;
  ScopedExtraStage& operator=(const ScopedExtraStage&) = delete;
};

}  // namespace zavren::render_pipeline
