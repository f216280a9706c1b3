// The scene stages on raw RGBA byte buffers, so the scene rescue pass and the upscale can chain
// them through scratch buffers and write only their last stage into the image they return.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "zavren/contracts/ai_scene.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::scene_rescue_ai::detail {

// box_blur_rgba of `rgba` (w × h × 4 bytes) into a scratch buffer; radius at least 1.
tool_common::Scratch<std::uint8_t> box_blur_bytes(const std::uint8_t* rgba, std::uint32_t w,
                                                  std::uint32_t h, int radius);

// Night rescue then deblur of `in` into `out` (w × h × 4 bytes each, not overlapping); `night`
// and `deblur` already in 0..1, at least one of them above 0.005.
void rescue_into(const std::uint8_t* in, std::uint32_t w, std::uint32_t h, float night,
                 float deblur, std::uint8_t* out);

// replace_background of the working image `fg` into `out` (w × h × 4 bytes each, not
// overlapping); `matte` holds w × h values, `depth` w × h values when present.
void replace_background_into(const std::uint8_t* fg, std::uint32_t w, std::uint32_t h,
                             const contracts::AiSceneSettings& s, std::span<const float> matte,
                             std::optional<std::span<const float>> depth, std::uint8_t* out);

}  // namespace zavren::scene_rescue_ai::detail
