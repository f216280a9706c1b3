// The renders of the open document, built in one place: what a request takes from the document
// (its record's id and capture data, the analysis in effect) and the picture as the edit frames
// it (the crop and geometry of the settings, and the grown canvas), which the analysis looks at
// and the preview's "before" view shows.
//
// Thread safety: pure functions; the request holds pointers into the caller's values, which must
// outlive the render.
#pragma once

#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::backend {

// A render of `source` (the document's picture) with `adjustments` for `purpose`, with the
// document's id and capture data from `meta` (when given) and the analysis `pack` (when given).
render_pipeline::RenderRequest document_render_request(render_pipeline::Purpose purpose,
                                                       SharedImage source,
                                                       contracts::PreviewAdjustments adjustments,
                                                       const raw_io::ImageMeta* meta,
                                                       const SharedMaskPack& pack);

// The picture the analysis looks at and the unedited "before" view shows: the source itself when
// the edit neither reframes nor grows it, else the source framed and grown as the preview shows
// it, so that the positions of the analysis match the picture the user sees.
Result<SharedImage, std::string> framed_as_edited(const SharedImage& source,
                                                  const contracts::PreviewAdjustments& adjustments);

}  // namespace zavren::backend
