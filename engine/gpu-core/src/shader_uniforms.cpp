/*
 * Packs develop and frequency-separation settings into the uniform records the shaders read. The
 * develop record is filled in two steps: make_develop_uniforms once per develop, then set_tile on
 * a copy for the tile at hand. The frequency-separation record is built whole for a tile.
 */
#include "shader_uniforms.hpp"

#include <algorithm>

namespace zavren::gpu_core::detail {

namespace {

Vec4 vec(const develop_params::Rgb& v) {
  return {v[0], v[1], v[2], 0.0f};
}

}  // namespace

DevelopUniforms make_develop_uniforms(const develop_params::GlobalDevelopParams& p) {
  DevelopUniforms u{};
  // The order inside the braces is the shader's layout; swapping two values would still compile.
  u.tone0 = {p.exposure, p.contrast, p.highlights, p.shadows};
  u.tone1 = {p.whites, p.blacks, p.warmth, p.tint};
  u.color0 = {p.vibrance, p.saturation, p.clarity, p.texture};
  u.finish0 = {p.dehaze, p.vignette, p.grain, p.black_and_white ? 1.0f : 0.0f};
  u.wheel_sh = vec(p.wheel_settings[0]);
  u.wheel_mid = vec(p.wheel_settings[1]);
  u.wheel_hi = vec(p.wheel_settings[2]);
  for (std::size_t i = 0; i < u.hsl.size(); ++i) u.hsl[i] = vec(p.hsl[i]);
  const float luminance_flag = p.match_luminance ? 1.0f : 0.0f;
  if (p.colour_match) {
    // The fourth slot carries the match weight, which is 0 in the branch without a match.
    u.cm_src_mean = {p.source.mean[0], p.source.mean[1], p.source.mean[2], p.match_weight};
    u.cm_src_std = {p.source.std[0], p.source.std[1], p.source.std[2], luminance_flag};
  } else {
    u.cm_src_mean = {50.0f, 0.0f, 0.0f, 0.0f};
    u.cm_src_std = {20.0f, 10.0f, 10.0f, luminance_flag};
  }
  u.cm_tgt_mean = vec(p.target.mean);
  u.cm_tgt_std = vec(p.target.std);
  return u;
}

void set_tile(DevelopUniforms& u, const TileRect& tile, std::uint32_t image_width,
              std::uint32_t image_height) {
  // The halo sizes are also the position of the tile's first output pixel within its input
  // texture.
  u.dims = {tile.width, tile.height, tile.halo_left, tile.halo_top};
  u.global_dims = {tile.x0, tile.y0, image_width, image_height};
}

float freq_sep_resolution_scale(std::uint32_t width, std::uint32_t height) {
  // The longer side decides: 2800 gives 2, while 600 is raised to 0.5 and 7000 lowered to 4.
  return std::clamp(static_cast<float>(std::max(width, height)) / 1400.0f, 0.5f, 4.0f);
}

FreqSepUniforms make_freq_sep_uniforms(const contracts::FreqSeparationSettings& f,
                                       float resolution_scale, const TileRect& tile) {
  FreqSepUniforms u{};
  u.params0 = {f.low_smooth / 100.0f, f.pore_preserve / 100.0f, f.texture_detail / 100.0f,
               f.radius};
  u.params1 = {f.skin_only ? 1.0f : 0.0f, kFreqSepDetailSigma, kFreqSepToneSigma, resolution_scale};
  u.dims = {tile.width, tile.height, tile.halo_left, tile.halo_top};
  u.in_dims = {tile.in_width, tile.in_height, 0, 0};
  return u;
}

}  // namespace zavren::gpu_core::detail
