#include "zavren/backend/document_render.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/replaced_pictures.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_cache.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::backend {

using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

render_pipeline::RenderRequest document_render_request(
    render_pipeline::Purpose purpose, SharedImage source, PreviewAdjustments adjustments,
    const raw_io::ImageMeta* meta, const SharedMaskPack& pack, DocumentKey key) {
  auto request =
      render_pipeline::RenderRequest::of(purpose, std::move(source), std::move(adjustments));
  request.analysis = pack.get();
  if (meta) {
    if (key == DocumentKey::Keyed) request.document_id = meta->id;
    request.metadata = &meta->exif;
  }
  return request;
}

Result<ImageRgba8, std::string> frame_as_edited(const ImageRgba8& source,
                                                const PreviewAdjustments& adj) {
  auto framed = preview_tone::apply_optics_crop(source, adj.optics);
  if (!framed) return Err(reply_text(framed.error()));
  ImageRgba8 picture = std::move(*framed);
  if (adj.edge_expand.is_active()) {
    auto grown = denoise_expand::expand_canvas_preview(picture, adj.edge_expand);
    if (!grown) return Err(reply_text(grown.error()));
    picture = std::move(*grown);
  }
  return picture;
}

Result<SharedImage, std::string> framed_as_edited(const SharedImage& source,
                                                  const PreviewAdjustments& adj) {
  if (adj.optics.is_neutral() && !adj.edge_expand.is_active()) return source;
  return std::make_shared<const ImageRgba8>(ZAVREN_TRY(frame_as_edited(*source, adj)));
}

namespace {

// Whether two paths name one file (the same text, or one file reached two ways).
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The analysis the mask cache holds for the photo file's working picture framed as `adjustments`
// frame it (the picture an analysis of the open photo looks at), under the modules installed
// now; none when it was never analysed so. No model runs.
SharedMaskPack cached_analysis_of(const AppEngineState& state, const std::string& path,
                                  const PreviewAdjustments& adjustments) {
  if (!state->ai || !state->color) return nullptr;
  auto loaded = load_image_file(path, true, kOpenPhotoMaxEdge, *state->color);
  if (!loaded) return nullptr;
  auto framed =
      framed_as_edited(std::make_shared<const ImageRgba8>(std::move(loaded->image)), adjustments);
  if (!framed) return nullptr;
  const ImageRgba8& picture = **framed;
  const std::string fingerprint = provider_onnx_local::photo_fingerprint(
      picture.width(), picture.height(), picture.data(), state->ai->modules().analysis_cache_key());
  const auto cached = state->ai->mask_cache().read(fingerprint);
  if (!cached || !cached->mask_pack_gz_b64) return nullptr;
  auto pack = provider_onnx_local::AiVisionMaskPack::from_gz_b64(*cached->mask_pack_gz_b64);
  if (!pack) return nullptr;
  return std::make_shared<const provider_onnx_local::AiVisionMaskPack>(std::move(*pack));
}

}  // namespace

bool reads_analysis(const PreviewAdjustments& adjustments) {
  return adjustments.ai_portrait.is_active() || adjustments.ai_posture_clothes.is_active() ||
         adjustments.ai_scene.is_active();
}

PhotoRender photo_render_request(const AppEngineState& state, render_pipeline::Purpose purpose,
                                 const std::string& path, SharedImage source,
                                 const PreviewAdjustments& adjustments,
                                 const raw_io::PhotoMetadata* metadata) {
  // The open photo's id and analysis, when the file is the open photo's, read together.
  std::optional<std::string> open_id;
  SharedMaskPack open_analysis;
  if (auto l = state->document.lock(); l && (*l)->meta) {
    const std::optional<std::string> file = photo_file_path(*(*l)->meta);
    if (file && same_file(*file, path)) {
      open_id = (*l)->meta->id;
      if ((*l)->ai_analysis) open_analysis = *(*l)->ai_analysis;
    }
  }
  PhotoRender out{render_pipeline::RenderRequest::of(purpose, std::move(source), adjustments),
                  nullptr};
  if (open_id) {
    out.request.document_id = *open_id;
    out.analysis = std::move(open_analysis);
  } else if (reads_analysis(adjustments)) {
    out.analysis = cached_analysis_of(state, path, adjustments);
  }
  out.request.analysis = out.analysis.get();
  out.request.metadata = metadata;
  return out;
}

Result<DeliveredPhoto, std::string> render_open_photo_for_export(
    const AppEngineState& state, const PreviewAdjustments& adjustments) {
  const auto lock_text = [] { return std::string(kLockText); };
  // 1. The open document's record.
  DeliveredPhoto out;
  std::uint64_t generation = 0;
  {
    auto l = state->document.lock();
    if (!l) return Err(lock_text());
    out.meta = (*l)->meta;
    if (!(*l)->source || !*(*l)->source) return Err(std::string("No image loaded to export"));
    generation = (*l)->generation;
  }
  const std::optional<raw_io::ImageMeta>& meta = out.meta;
  // 2-4. The picture to develop: the photo's file at full size (decoded once per path), with the
  // pictures it was replaced with made again and turned as the document is; a document without
  // a file gives its working picture.
  out.path = meta ? photo_file_path(*meta) : std::nullopt;
  const SharedImage source = ZAVREN_TRY(full_size_picture(state));

  // 5. The analysis held for the photo, if any (the export never runs one itself), and its
  // strokes and layers: the same photo's as the picture.
  SharedMaskPack analysis;
  render_pipeline::DocumentExtras extras;
  std::vector<TimelineStep> steps;
  std::size_t cursor = 0;
  {
    auto l = state->document.lock();
    if (!l) return Err(lock_text());
    if ((*l)->generation != generation) {
      return Err(std::string("Another photo was opened while the export was being prepared"));
    }
    if ((*l)->ai_analysis) analysis = *(*l)->ai_analysis;
    extras = document_extras_of(state, **l, false);
    if (extras.layers && extras.layers->layers.size() >= 2) {
      steps = (*l)->timeline;
      cursor = (*l)->timeline_cursor;
    }
  }
  // The layers at the export's size: the backdrop and the sky made again on its own picture.
  if (extras.layers && extras.layers->layers.size() >= 2 &&
      (extras.layers->width != source->width() || extras.layers->height != source->height())) {
    extras.layers =
        layers_at_size(state, *extras.layers, source, adjustments, analysis,
                       scene_steps_in_effect(steps, cursor), meta ? &meta->exif : nullptr, false);
  }

  // 6-12. Glare inpainting, the develop at the tile size the GPU's memory allows, AI denoising,
  // the brush strokes and the layer stack, cut to the crop's frame and laid over the developed
  // photo so that a crop keeps the develop and the strokes.
  auto request = document_render_request(render_pipeline::Purpose::Export, source, adjustments,
                                         meta ? &*meta : nullptr, analysis);
  request.extras = std::move(extras);
  request.extras.show_selection = false;
  out.image =
      ZAVREN_TRY(with_reply_text(render_pipeline::render(request, render_engines(state)))).image;
  return out;
}

}  // namespace zavren::backend
