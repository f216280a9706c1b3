#include "zavren/backend/document_render.hpp"

#include <memory>
#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/replaced_pictures.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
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
  {
    auto l = state->document.lock();
    if (!l) return Err(lock_text());
    if ((*l)->generation != generation) {
      return Err(std::string("Another photo was opened while the export was being prepared"));
    }
    if ((*l)->ai_analysis) analysis = *(*l)->ai_analysis;
    extras = document_extras_of(state, **l, false);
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

Result<SharedImage, std::string> framed_as_edited(const SharedImage& source,
                                                  const PreviewAdjustments& adj) {
  if (adj.optics.is_neutral() && !adj.edge_expand.is_active()) return source;
  return std::make_shared<const ImageRgba8>(ZAVREN_TRY(frame_as_edited(*source, adj)));
}

}  // namespace zavren::backend
