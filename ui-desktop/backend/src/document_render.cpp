#include "zavren/backend/document_render.hpp"

#include <memory>
#include <utility>

#include "zavren/backend/reply_text.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/preview_tone/optics_crop.hpp"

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

}  // namespace zavren::backend
