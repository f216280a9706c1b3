#include "shader_uniforms.hpp"

#include <algorithm>

#include "zavren/preview_tone/cpu_develop.hpp"

namespace zavren::gpu_core::detail {

namespace {

Vec4 wheel(const contracts::ColorWheel& w) {
  return {w.hue, w.saturation, w.luminance, 0.0f};
}

Vec4 band(const contracts::HslBand& b) {
  return {b.hue, b.saturation, b.luminance, 0.0f};
}

}  // namespace

DevelopUniforms make_develop_uniforms(const contracts::PreviewAdjustments& a,
                                      const color_mgmt::LabStats& source) {
  DevelopUniforms u{};
  u.tone0 = {a.exposure, a.contrast, a.highlights, a.shadows};
  u.tone1 = {a.whites, a.blacks, a.warmth, a.tint};
  u.color0 = {a.vibrance, a.saturation, a.clarity, a.texture};
  u.finish0 = {a.dehaze, a.vignette, a.grain, a.black_and_white ? 1.0f : 0.0f};
  u.wheel_sh = wheel(a.color_wheels.shadows);
  u.wheel_mid = wheel(a.color_wheels.midtones);
  u.wheel_hi = wheel(a.color_wheels.highlights);
  u.hsl = {band(a.hsl.red),  band(a.hsl.orange), band(a.hsl.yellow), band(a.hsl.green),
           band(a.hsl.aqua), band(a.hsl.blue),   band(a.hsl.purple), band(a.hsl.magenta)};
  const contracts::ColorMatchState& cm = a.color_match;
  const float luminance_flag = cm.match_luminance ? 1.0f : 0.0f;
  if (preview_tone::colour_match_active(cm)) {
    u.cm_src_mean = {source.mean[0], source.mean[1], source.mean[2],
                     std::min(cm.strength / 100.0f, 1.0f)};
    u.cm_src_std = {source.std[0], source.std[1], source.std[2], luminance_flag};
  } else {
    u.cm_src_mean = {50.0f, 0.0f, 0.0f, 0.0f};
    u.cm_src_std = {20.0f, 10.0f, 10.0f, luminance_flag};
  }
  u.cm_tgt_mean = {cm.target_mean_lab[0], cm.target_mean_lab[1], cm.target_mean_lab[2], 0.0f};
  u.cm_tgt_std = {cm.target_std_lab[0], cm.target_std_lab[1], cm.target_std_lab[2], 0.0f};
  return u;
}

void set_tile(DevelopUniforms& u, const TileRect& tile, std::uint32_t image_width,
              std::uint32_t image_height) {
  u.dims = {tile.width, tile.height, tile.halo_left, tile.halo_top};
  u.global_dims = {tile.x0, tile.y0, image_width, image_height};
}

float freq_sep_resolution_scale(std::uint32_t width, std::uint32_t height) {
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
