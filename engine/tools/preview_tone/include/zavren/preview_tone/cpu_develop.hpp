// The CPU develop: the global develop settings of an adjustments record rendered onto an 8-bit
// RGBA photo without a GPU, with the same per-pixel steps as the GPU shader (global_develop.hpp).
//
//   Result<ImageRgba8, EngineError> out = develop_image_cpu(photo, adjustments);
//
// The adjustments are sanitized first and the crop and geometry of `optics` applied
// (apply_optics_crop); then every pixel goes through develop_pixel. Rows run in parallel through
// support::parallel_rows; each output pixel depends only on the input, so the bytes are the
// same whatever the number of threads. The same photo and settings always give the same bytes.
//
// Thread safety: no shared state; any number of calls may run at once.
#pragma once

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/preview_tone/global_develop.hpp"

namespace zavren::preview_tone {

// Errors only from apply_optics_crop and the image constructor.
Result<contracts::ImageRgba8, contracts::EngineError> develop_image_cpu(
    const contracts::ImageRgba8& image, const contracts::PreviewAdjustments& adjustments);

// The global develop alone (no sanitizing, no geometry): `params` and `curves` applied to every
// pixel of `src`, written to `dst` of the same size, which may be `src` itself (each pixel is
// read before it is written; neighbours are read from a copy). The kernel behind
// develop_image_cpu.
void develop_global_cpu(contracts::ConstRgba8View src, const GlobalDevelopParams& params,
                        const CurveTable& curves, contracts::Rgba8View dst);

using develop_params::colour_match_active;

}  // namespace zavren::preview_tone
