// The develop sections of the adjustments record: the panel sections of the develop interface.
// Resetting a section (PreviewAdjustments::reset_section) puts exactly its members back to their
// defaults; every member of PreviewAdjustments belongs to exactly one section besides `All`.
//
// Command arguments and replies carry a section as its text ("light_tone", ...; the table
// json::EnumJson<DevelopSection>::names below); reading any other text fails with the
// unknown-variant error that lists all 22 texts.
//
// Thread safety: plain values and constant tables only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zavren::contracts {

enum class DevelopSection : std::uint8_t {
  All,               // the whole record
  LightTone,         // exposure, contrast, highlights, shadows, whites, blacks
  WhiteBalance,      // warmth, tint, vibrance, saturation, black and white
  ToneCurve,         // toneCurves
  HslMixer,          // hsl
  ColorWheels,       // colorWheels
  PresenceFinish,    // clarity, texture, dehaze, vignette, grain
  OpticsCrop,        // optics
  ColorMatch,        // colorMatch
  FreqSeparation,    // freqSep
  SkinLab,           // skinLab
  ManualMasks,       // manualMasks
  DodgeBurn,         // dodgeBurn
  HealClone,         // healClone
  ManualLiquify,     // manualLiquify
  Denoise,           // denoise
  EdgeExpand,        // edgeExpand
  AiPortrait,        // aiPortrait
  AiPostureClothes,  // aiPostureClothes
  AiSceneRescue,     // aiScene
  OpticsProfile,     // opticsProfile
  FiltersFx,         // filtersFx
};

inline constexpr std::size_t kDevelopSectionCount = 22;

}  // namespace zavren::contracts
