#include "zavren/contracts/denoise_expand.hpp"

#include "section_scaling.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

DenoiseSettings DenoiseSettings::clamped() const {
  const DenoiseSettings d{};
  DenoiseSettings out = *this;
  out.luminance = clamp_or_default(luminance, 0.0f, 100.0f, d.luminance);
  out.chroma = clamp_or_default(chroma, 0.0f, 100.0f, d.chroma);
  out.detail_preserve = clamp_or_default(detail_preserve, 0.0f, 100.0f, d.detail_preserve);
  out.high_pass_sharpen = clamp_or_default(high_pass_sharpen, 0.0f, 100.0f, d.high_pass_sharpen);
  return out;
}

bool DenoiseSettings::is_active() const {
  return enabled && (luminance > 0.5f || chroma > 0.5f || high_pass_sharpen > 0.5f);
}

DenoiseSettings DenoiseSettings::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  DenoiseSettings out = *this;
  out.enabled = enabled && detail::intensity_keeps_switches(t);
  out.luminance = luminance * t;
  out.chroma = chroma * t;
  out.high_pass_sharpen = high_pass_sharpen * t;
  return out.clamped();
}

EdgeExpandSettings EdgeExpandSettings::clamped() const {
  const EdgeExpandSettings d{};
  EdgeExpandSettings out = *this;
  out.top_pct = clamp_or_default(top_pct, 0.0f, 35.0f, d.top_pct);
  out.bottom_pct = clamp_or_default(bottom_pct, 0.0f, 35.0f, d.bottom_pct);
  out.left_pct = clamp_or_default(left_pct, 0.0f, 35.0f, d.left_pct);
  out.right_pct = clamp_or_default(right_pct, 0.0f, 35.0f, d.right_pct);
  out.blend_feather = clamp_or_default(blend_feather, 0.0f, 100.0f, d.blend_feather);
  return out;
}

bool EdgeExpandSettings::is_active() const {
  return enabled && (top_pct > 0.2f || bottom_pct > 0.2f || left_pct > 0.2f || right_pct > 0.2f);
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<DenoiseSettings>;
template struct RecordIo<EdgeExpandSettings>;

}  // namespace zavren::contracts::json
