// The video scopes: a waveform (one luma trace or an RGB parade) of 240 × 136 pixels, a
// vectorscope with graticule and skin-tone line of 168 × 168 pixels, and four statistics, from one
// pass over a sub-sampled grid of the picture (never more than 479 × 359 samples), so their cost
// does not grow with the photo.
//
// Thread safety: a pure function; runs on the calling thread.
#pragma once

#include <cstdint>

#include "zavren/contracts/image.hpp"

namespace zavren::print_scopes {

enum class WaveformMode : std::uint8_t { RgbParade, Luma };

struct ScopeStats {
  float avg_ire = 0.0f;                    // mean BT.709 luma × 100
  float clipped_highlights_pct = 0.0f;     // samples with a channel above 0.985
  float crushed_blacks_pct = 0.0f;         // samples with luma below 0.015
  float skin_line_alignment_pct = 100.0f;  // skin-quadrant samples within 14° of the skin line
  bool operator==(const ScopeStats&) const = default;
};

inline constexpr std::uint32_t kWaveformWidth = 240;
inline constexpr std::uint32_t kWaveformHeight = 136;
inline constexpr std::uint32_t kVectorscopeSize = 168;

struct ScopeBuffers {
  contracts::ImageRgba8 waveform;     // 240 × 136
  contracts::ImageRgba8 vectorscope;  // 168 × 168
  ScopeStats stats;
};

// Alpha is ignored.
ScopeBuffers build_scope_buffers(const contracts::ImageRgba8& image, bool luma_mode);

}  // namespace zavren::print_scopes
