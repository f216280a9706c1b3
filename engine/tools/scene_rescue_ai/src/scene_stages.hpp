// The scene stages on raw RGBA byte buffers, so the scene rescue pass and the upscale can chain
// them through scratch buffers and write only their last stage into the image they return.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "zavren/contracts/ai_scene.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai::detail {

// box_blur_rgba of the RGBA view `rgba` into a packed scratch buffer; radius at least 1.
tool_common::Scratch<std::uint8_t> box_blur_bytes(contracts::ConstRgba8View rgba, int radius);

// Night rescue then deblur of the RGBA view `in` into `out` (views of one size, not
// overlapping; another size is a bounds failure); `night` and `deblur` already in 0..1.
void rescue_into(contracts::ConstRgba8View in, float night, float deblur, contracts::Rgba8View out);

// replace_background of the working image `fg` into `out` (packed RGBA views of one size, not
// overlapping; other views are a bounds failure); `matte` holds width × height values, `depth`
// width × height values when present.
void replace_background_into(contracts::ConstRgba8View fg, const contracts::AiSceneSettings& s,
                             std::span<const float> matte,
                             std::optional<std::span<const float>> depth, contracts::Rgba8View out);

}  // namespace zavren::scene_rescue_ai::detail
