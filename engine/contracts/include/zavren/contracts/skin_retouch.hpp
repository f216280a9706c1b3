// Settings of the two skin-retouch develop stages: frequency-separation smoothing and the Lab
// skin-colour corrections. Both are plain values held inside the adjustments record under
// "freqSep" and "skinLab"; they keep whatever values they are given, and the stages work on
// `clamped()` copies.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <string_view>

namespace zavren::contracts {

// Frequency-separation skin smoothing.
struct FreqSeparationSettings {
  bool enabled = false;
  float low_smooth = 0.0f;      // smoothing of the low-frequency layer, percent, 0..100
  float pore_preserve = 82.0f;  // share of pore-scale texture kept, percent, 0..100
  float texture_detail = 0.0f;  // high-frequency layer boost (+) or softening (-), -50..50
  float radius = 6.0f;          // base filter radius in pixels, 2..18
  bool skin_only = true;        // restrict to pixels detected as skin

  // Every slider brought into its range; a NaN slider takes its default. Switches are copied.
  FreqSeparationSettings clamped() const;
  // Enabled, and lowSmooth above 0.5 or textureDetail of a magnitude above 0.5.
  bool is_active() const;
  // The settings applied at `intensity` (bounded to 0..1, NaN counting as 0): lowSmooth and
  // textureDetail scaled, porePreserve, radius and skinOnly kept, enabled kept only above an
  // intensity of 0.01. The result is clamped.
  FreqSeparationSettings scaled(float intensity) const;

  bool operator==(const FreqSeparationSettings&) const = default;
};

// Lab skin-colour corrections.
struct SkinLabSettings {
  bool enabled = false;
  float redness_reduce = 0.0f;    // percent, 0..100
  float jaundice_reduce = 0.0f;   // percent, 0..100
  float green_bounce_fix = 0.0f;  // percent, 0..100
  float shine_reduce = 0.0f;      // percent, 0..100
  float tone_unify = 0.0f;        // percent, 0..100
  float skin_warmth = 0.0f;       // cooler (-) or warmer (+), -30..30

  // Every slider brought into its range; a NaN slider takes its default (0).
  SkinLabSettings clamped() const;
  // Enabled, and one of the five reductions above 0.5 or skinWarmth of a magnitude above 0.5.
  bool is_active() const;
  // The settings applied at `intensity` (bounded to 0..1, NaN counting as 0): the six amounts
  // scaled, enabled kept only above an intensity of 0.01. The result is clamped.
  SkinLabSettings scaled(float intensity) const;

  bool operator==(const SkinLabSettings&) const = default;
};

}  // namespace zavren::contracts
