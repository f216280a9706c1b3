// Scene rescue pass: magic erase of painted-over objects, night rescue and deblur, background
// replacement and bokeh, and subject relight, from the scene section of the develop settings and
// the photo's AI mask pack when one is at hand (a centred ellipse stands in for the subject
// without one). The magic-erase strokes work even when the section is switched off.
//
// Thread safety: stateless apart from the backdrop cache (see backdrop.hpp); may run on any
// thread. Row passes run on the data-parallel pool; the bytes do not depend on the number of
// threads.
#pragma once

#include <cstdint>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/ai_scene.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::scene_rescue_ai {

// A one-byte-per-pixel plane sampled bilinearly at the normalised position (u, v), as 0..1; 0
// for an empty plane.
float sample_plane_bilinear(contracts::ConstPlane8View plane, float u, float v);

// The erase mask of the strokes (width × height values, 0..1); all 0 without a stroke point.
std::vector<float> build_erase_mask(std::uint32_t width, std::uint32_t height,
                                    const std::vector<contracts::MagicEraseStroke>& strokes);

// The subject matte at the image size after the edge shift and (with a preset chosen) the
// feather: from the pack's matte plane when it is usable, else the centred ellipse.
std::vector<float> build_subject_matte(std::uint32_t width, std::uint32_t height,
                                       const contracts::AiSceneSettings& settings,
                                       const analysis::AiVisionMaskPack* pack);

tool_common::ImageResult scene_rescue_pass(const contracts::ImageRgba8& image,
                                           const contracts::AiSceneSettings& settings,
                                           const analysis::AiVisionMaskPack* pack);

}  // namespace zavren::scene_rescue_ai
