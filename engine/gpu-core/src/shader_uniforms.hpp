// The uniform records of the two compute shaders, laid out as the shaders read them (std140:
// four-component vectors of 32-bit values), and how a pass fills them from the settings.
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tile_plan.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/develop_params/global_develop_params.hpp"

namespace zavren::gpu_core::detail {

using Vec4 = std::array<float, 4>;
using UVec4 = std::array<std::uint32_t, 4>;

// develop_global.comp, binding 0.
struct DevelopUniforms {
  Vec4 tone0;    // exposure, contrast, highlights, shadows
  Vec4 tone1;    // whites, blacks, warmth, tint
  Vec4 color0;   // vibrance, saturation, clarity, texture
  Vec4 finish0;  // dehaze, vignette, grain, black and white
  Vec4 wheel_sh;
  Vec4 wheel_mid;
  Vec4 wheel_hi;
  std::array<Vec4, 8> hsl;
  Vec4 cm_src_mean;
  Vec4 cm_src_std;
  Vec4 cm_tgt_mean;
  Vec4 cm_tgt_std;
  UVec4 dims;
  UVec4 global_dims;
};
static_assert(sizeof(DevelopUniforms) == 336);
static_assert(offsetof(DevelopUniforms, hsl) == 112);
static_assert(offsetof(DevelopUniforms, cm_src_mean) == 240);
static_assert(offsetof(DevelopUniforms, dims) == 304);

// freq_sep_bilateral.comp, binding 0.
struct FreqSepUniforms {
  Vec4 params0;  // lowSmooth 0..1, porePreserve 0..1, textureDetail −0.5..0.5, radius
  Vec4 params1;  // skin only, detail sigma, tone sigma, resolution scale
  UVec4 dims;
  UVec4 in_dims;
};
static_assert(sizeof(FreqSepUniforms) == 64);

inline constexpr float kFreqSepDetailSigma = 0.085f;
inline constexpr float kFreqSepToneSigma = 0.155f;

// The per-develop part of the develop record from the develop's prepared parameters (the sliders
// as stored: the shader does the scaling); `dims` and `global_dims` are left for set_tile.
DevelopUniforms make_develop_uniforms(const develop_params::GlobalDevelopParams& params);
void set_tile(DevelopUniforms& u, const TileRect& tile, std::uint32_t image_width,
              std::uint32_t image_height);

// max(width, height) / 1400 within 0.5..4.
float freq_sep_resolution_scale(std::uint32_t width, std::uint32_t height);
FreqSepUniforms make_freq_sep_uniforms(const contracts::FreqSeparationSettings& clamped,
                                       float resolution_scale, const TileRect& tile);

}  // namespace zavren::gpu_core::detail
