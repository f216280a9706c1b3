// The renders of the open document, built in one place: what a request takes from the document
// (its record's id and capture data, the analysis in effect) and the picture as the edit frames
// it (the crop and geometry of the settings, and the grown canvas), which the analysis looks at
// and the preview's "before" view shows.
//
// A session photo rendered with the edit stored for it (the batch export, the compare grid) takes
// its request from photo_render_request, so that it meets the same AI stages and analysis as the
// export of the open photo.
//
// Thread safety: pure functions, but for photo_render_request, which takes the state's locks one
// at a time; a request holds pointers into the caller's values, which must outlive the render.
#pragma once

#include <optional>
#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::backend {

// Whether a render of the document is keyed by its id: the preview and the export are (the
// denoise and inpaint results are kept for the document and reused); a picture a tool develops for
// itself is not.
enum class DocumentKey { Keyed, Unkeyed };

// A render of `source` (the document's picture) with `adjustments` for `purpose`, with the
// capture data from `meta` (when given; its id too when `key` says so) and the analysis `pack`
// (when given).
render_pipeline::RenderRequest document_render_request(render_pipeline::Purpose purpose,
                                                       SharedImage source,
                                                       contracts::PreviewAdjustments adjustments,
                                                       const raw_io::ImageMeta* meta,
                                                       const SharedMaskPack& pack,
                                                       DocumentKey key = DocumentKey::Keyed);

// The open photo as it leaves the studio, before the exporter's resizing and colour conversion:
// decoded again at full size from its file (kept in the loupe cache for later exports and the
// loupe), turned by the document's rotation and rendered with `adjustments` through every stage
// of an export (AI glare and denoising, the develop, strokes, layers, the look and effects); a
// document without a file renders its working picture. The document's record and photo file
// come with it, for the file's metadata. Errors: "No image loaded to export", "Lock", or the
// failing engine's text.
struct DeliveredPhoto {
  contracts::ImageRgba8 image;
  std::optional<raw_io::ImageMeta> meta;
  std::optional<std::string> path;
};
Result<DeliveredPhoto, std::string> render_open_photo_for_export(
    const AppEngineState& state, const contracts::PreviewAdjustments& adjustments);

// A render of the photo file `path` (its picture `source`, decoded from the file) with the edit
// `adjustments` stored for it, for `purpose`, with its capture data `metadata` (when given) and
// the analysis the edit was made with: for the open photo, its own analysis and its document id
// (so that the AI stages take what its preview kept); for another photo whose edit has an AI
// tool that reads an analysis, the one the mask cache holds for its working picture as the edit
// frames it (none when it was never analysed with the modules installed now). The request
// points into `analysis`, which travels with it.
struct PhotoRender {
  render_pipeline::RenderRequest request;
  SharedMaskPack analysis;
};
PhotoRender photo_render_request(const AppEngineState& state, render_pipeline::Purpose purpose,
                                 const std::string& path, SharedImage source,
                                 const contracts::PreviewAdjustments& adjustments,
                                 const raw_io::PhotoMetadata* metadata);

// Whether the edit has an AI tool that reads the photo's analysis (portrait, posture and
// clothes, scene).
bool reads_analysis(const contracts::PreviewAdjustments& adjustments);

// The picture the analysis looks at and the unedited "before" view shows: the source itself when
// the edit neither reframes nor grows it, else the source framed and grown as the preview shows
// it, so that the positions of the analysis match the picture the user sees.
Result<SharedImage, std::string> framed_as_edited(const SharedImage& source,
                                                  const contracts::PreviewAdjustments& adjustments);

// `source` framed and grown as `adjustments` frame and grow it (a copy when they do neither).
Result<contracts::ImageRgba8, std::string> frame_as_edited(
    const contracts::ImageRgba8& source, const contracts::PreviewAdjustments& adjustments);

}  // namespace zavren::backend
