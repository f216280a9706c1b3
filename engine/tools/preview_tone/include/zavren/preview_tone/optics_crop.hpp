// Crop and geometry of a photo: rotation, radial lens distortion, vertical and horizontal
// perspective and the crop rectangle of an `OpticsCrop`, applied in one bilinear resampling pass
// (every output pixel maps back to one source position).
//
//   Result<ImageRgba8, EngineError> out = apply_optics_crop(photo, adjustments.optics);
//
// Neutral geometry returns a byte-identical copy (alpha included); any active geometry writes
// opaque pixels and clamps positions outside the photo to its border. A turned crop is first
// kept inside the turned photo (OpticsCrop::kept_inside), so a rotation never reaches past the
// photo's edges. The output is round(cropW·W) × round(cropH·H) of that rectangle, each side at
// least 16 pixels. Images narrower or lower than
// 2 pixels cannot be resampled and are returned as a copy.
//
// Thread safety: pure function; rows run in parallel through support::parallel_rows with the
// same bytes as a single-threaded run.
#pragma once

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/optics_crop.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::preview_tone {

Result<contracts::ImageRgba8, contracts::EngineError> apply_optics_crop(
    const contracts::ImageRgba8& image, const contracts::OpticsCrop& optics);

}  // namespace zavren::preview_tone
