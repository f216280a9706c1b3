/*
 * Clamps, judges and scales two colour tools: the eight-band mixer and the three wheels. The
 * mixer's per-band changes go through map_bands and kBands, and ColorWheels delegates to
 * ColorWheel. They treat hue differently: a band's hue is an amount that scales and must be near
 * zero to be neutral, while a wheel's hue is a direction that is wrapped, never scaled and ignored
 * by the neutral test. The scaled forms clamp nothing themselves; PreviewAdjustments::scaled
 * sanitizes the whole record afterwards.
 */
#include "zavren/contracts/color_mixers.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "section_scaling.hpp"
#include "zavren/contracts/color_mixers_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

namespace {

constexpr float kNeutralMagnitude = 1e-4f;

constexpr std::array<HslBand HslMixer::*, 8> kBands = {
    &HslMixer::red,  &HslMixer::orange, &HslMixer::yellow, &HslMixer::green,
    &HslMixer::aqua, &HslMixer::blue,   &HslMixer::purple, &HslMixer::magenta,
};

bool below_threshold(float v) {
  // The comparison is false for NaN, so a NaN amount makes its tool count as not neutral.
  return std::fabs(v) < kNeutralMagnitude;
}

// The truncating remainder by 360, moved into 0..360 when negative. fmod is exact, so only the
// final addition rounds. A hue that is not finite has no direction; it falls back to 0.
float wrap_hue(float hue) {
  if (!std::isfinite(hue)) return 0.0f;
  float r = std::fmod(hue, 360.0f);
  // -30 becomes 330. A tiny negative remainder can round up to exactly 360.
  if (r < 0.0f) r += 360.0f;
  return r;
}

template <class F>
HslMixer map_bands(const HslMixer& mixer, F f) {
  HslMixer out = mixer;
  for (auto band : kBands) out.*band = f(mixer.*band);
  return out;
}

}  // namespace

HslMixer HslMixer::clamped() const {
  return map_bands(*this, [](const HslBand& b) {
    HslBand out = b;
    clamp_ranges(out, b);
    return out;
  });
}

bool HslMixer::is_neutral() const {
  return std::all_of(kBands.begin(), kBands.end(), [this](auto band) {
    const HslBand& b = this->*band;
    return below_threshold(b.hue) && below_threshold(b.saturation) && below_threshold(b.luminance);
  });
}

HslMixer HslMixer::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  return map_bands(*this, [t](const HslBand& b) {
    return HslBand{b.hue * t, b.saturation * t, b.luminance * t};
  });
}

ColorWheel ColorWheel::sanitized() const {
  ColorWheel out = *this;
  clamp_ranges(out, *this);
  // Written after clamp_ranges, and from the stored hue, so that the wrapped value is the one
  // kept: 370 becomes 10.
  out.hue = wrap_hue(hue);
  return out;
}

ColorWheel ColorWheel::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  // Halving a hue of 200 would give 100, another colour, so only the amounts shrink.
  return ColorWheel{hue, saturation * t, luminance * t};
}

ColorWheels ColorWheels::sanitized() const {
  return ColorWheels{shadows.sanitized(), midtones.sanitized(), highlights.sanitized()};
}

bool ColorWheels::is_neutral() const {
  for (const ColorWheel* w : {&shadows, &midtones, &highlights}) {
    if (!below_threshold(w->saturation) || !below_threshold(w->luminance)) return false;
  }
  return true;
}

ColorWheels ColorWheels::scaled(float t) const {
  return ColorWheels{shadows.scaled(t), midtones.scaled(t), highlights.scaled(t)};
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<HslBand>;
template struct RecordIo<HslMixer>;
template struct RecordIo<ColorWheel>;
template struct RecordIo<ColorWheels>;

}  // namespace zavren::contracts::json
