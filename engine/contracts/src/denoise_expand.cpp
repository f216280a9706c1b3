/*
 * Clamps and judges the denoise and edge-expand settings, and scales denoise by intensity. Edge
 * expansion has no scaled form here, in keeping with PreviewAdjustments::scaled, which leaves
 * canvas expansion at its defaults.
 */
#include "zavren/contracts/denoise_expand.hpp"

#include "section_scaling.hpp"
#include "zavren/contracts/denoise_expand_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

DenoiseSettings DenoiseSettings::clamped() const {
  DenoiseSettings out = *this;
  clamp_ranges(out, *this);
  return out;
}

bool DenoiseSettings::is_active() const {
  return enabled && (luminance > 0.5f || chroma > 0.5f || high_pass_sharpen > 0.5f);
}

DenoiseSettings DenoiseSettings::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  DenoiseSettings out = *this;
  // A low intensity can turn the switch off, but scaling never turns it on.
  out.enabled = enabled && detail::intensity_keeps_switches(t);
  out.luminance = luminance * t;
  out.chroma = chroma * t;
  out.high_pass_sharpen = high_pass_sharpen * t;
  return out.clamped();
}

EdgeExpandSettings EdgeExpandSettings::clamped() const {
  EdgeExpandSettings out = *this;
  clamp_ranges(out, *this);
  return out;
}

bool EdgeExpandSettings::is_active() const {
  // Each side is tested alone: 0.15 on all four sides stays inactive, although together they make
  // 0.6.
  return enabled && (top_pct > 0.2f || bottom_pct > 0.2f || left_pct > 0.2f || right_pct > 0.2f);
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<DenoiseSettings>;
template struct RecordIo<EdgeExpandSettings>;

}  // namespace zavren::contracts::json
