// Settings of the two skin-retouch develop stages: frequency-separation smoothing and the Lab
// skin-colour corrections. Both are plain values held inside the adjustments record under
// "freqSep" and "skinLab"; they keep whatever values they are given, and the stages work on
// `clamped()` copies.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/sanitize.hpp"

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

namespace zavren::contracts::json {

template <>
struct RecordJson<FreqSeparationSettings> {
  using R = FreqSeparationSettings;
  static constexpr std::string_view name = "FreqSeparationSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::low_smooth>("lowSmooth").slider("retouch.freqLowSmooth", 0, 100),
      field<&R::pore_preserve>("porePreserve").slider("retouch.freqPorePreserve", 0, 100),
      field<&R::texture_detail>("textureDetail").slider("retouch.freqTextureDetail", -50, 50),
      field<&R::radius>("radius").slider("retouch.freqRadius", 2, 18, 0.5),
      field<&R::skin_only>("skinOnly"),
  };
};

template <>
struct RecordJson<SkinLabSettings> {
  using R = SkinLabSettings;
  static constexpr std::string_view name = "SkinLabSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::redness_reduce>("rednessReduce").slider("retouch.skinRedness", 0, 100),
      field<&R::jaundice_reduce>("jaundiceReduce").slider("retouch.skinJaundice", 0, 100),
      field<&R::green_bounce_fix>("greenBounceFix").slider("retouch.skinGreenBounce", 0, 100),
      field<&R::shine_reduce>("shineReduce").slider("retouch.skinShine", 0, 100),
      field<&R::tone_unify>("toneUnify").slider("retouch.skinToneUnify", 0, 100),
      field<&R::skin_warmth>("skinWarmth").slider("retouch.skinWarmth", -30, 30),
  };
};

// Compiled once, in skin_retouch.cpp.
extern template struct RecordIo<FreqSeparationSettings>;
extern template struct RecordIo<SkinLabSettings>;

}  // namespace zavren::contracts::json
