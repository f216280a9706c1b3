// The two colour sections of the develop settings: the eight-band HSL mixer and the three
// colour-grading wheels (shadows, midtones, highlights).
//
// `HslBand` and `ColorWheel` have the same three members but clamp differently: a band's values
// are offsets in -100..100, a wheel's hue is an angle wrapped into 0..360 and its saturation a
// strength in 0..100. Reading JSON stores values as read; consumers work on the clamped or
// sanitized copies.
//
// Thread safety: plain values and pure functions; safe on any thread.
#pragma once

#include <array>

namespace zavren::contracts {

struct HslBand {
  float hue = 0.0f;         // hue shift of the band's colours
  float saturation = 0.0f;  // saturation change
  float luminance = 0.0f;   // brightness change

  bool operator==(const HslBand&) const = default;
};

// Bands in hue-circle order.
struct HslMixer {
  HslBand red{};
  HslBand orange{};
  HslBand yellow{};
  HslBand green{};
  HslBand aqua{};
  HslBand blue{};
  HslBand purple{};
  HslBand magenta{};

  // All 24 values clamped to -100..100 (NaN becomes 0).
  HslMixer clamped() const;
  // All 24 values below 1e-4 in magnitude.
  bool is_neutral() const;
  // All 24 values multiplied by t (applying the mixer at a reduced intensity; t is bounded to
  // 0..1, NaN counts as 0).
  HslMixer scaled(float t) const;

  bool operator==(const HslMixer&) const = default;
};

struct ColorWheel {
  float hue = 0.0f;         // tint direction in degrees
  float saturation = 0.0f;  // tint strength; 0 is no tint
  float luminance = 0.0f;   // brightness offset of the tonal range

  // hue wrapped into 0..360 by the truncating remainder (negative remainders get 360 added, so
  // -360 gives -0 and a tiny negative hue can round up to exactly 360); saturation clamped to
  // 0..100, luminance to -100..100. A NaN or infinite hue, and a NaN saturation or luminance,
  // become 0.
  ColorWheel sanitized() const;
  // The hue kept; saturation and luminance multiplied by t (bounded to 0..1, NaN counts as 0).
  ColorWheel scaled(float t) const;

  bool operator==(const ColorWheel&) const = default;
};

struct ColorWheels {
  ColorWheel shadows{};
  ColorWheel midtones{};
  ColorWheel highlights{};

  // Each wheel through `ColorWheel::sanitized`.
  ColorWheels sanitized() const;
  // Saturation and luminance of all three wheels below 1e-4 in magnitude; hues are ignored.
  bool is_neutral() const;
  // Each wheel through `ColorWheel::scaled`.
  ColorWheels scaled(float t) const;

  bool operator==(const ColorWheels&) const = default;
};

}  // namespace zavren::contracts
