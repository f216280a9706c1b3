// Settings of the noise-reduction stage and of the canvas growth at the image edges. Both are
// plain values held inside the adjustments record under "denoise" and "edgeExpand"; they keep
// whatever values they are given, and the stages work on `clamped()` copies.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <string_view>

namespace zavren::contracts {

// Luminance and chroma noise reduction with detail protection and high-pass sharpening.
struct DenoiseSettings {
  bool enabled = false;
  float luminance = 0.0f;          // percent, 0..100
  float chroma = 0.0f;             // percent, 0..100
  float detail_preserve = 65.0f;   // protection of edges from the smoothing, percent, 0..100
  float high_pass_sharpen = 0.0f;  // sharpening after the reduction, percent, 0..100

  // Every slider in 0..100; a NaN slider takes its default. enabled is copied.
  DenoiseSettings clamped() const;
  // Enabled, and luminance, chroma or highPassSharpen above 0.5.
  bool is_active() const;
  // The settings applied at `intensity` (bounded to 0..1, NaN counting as 0): luminance, chroma
  // and highPassSharpen scaled, detailPreserve kept, enabled kept only above an intensity of
  // 0.01. The result is clamped.
  DenoiseSettings scaled(float intensity) const;

  bool operator==(const DenoiseSettings&) const = default;
};

// Growth of the canvas at its four edges, in percent of the image height (top, bottom) or
// width (left, right), with a feathered blend into the new border.
struct EdgeExpandSettings {
  bool enabled = false;
  float top_pct = 0.0f;         // 0..35
  float bottom_pct = 0.0f;      // 0..35
  float left_pct = 0.0f;        // 0..35
  float right_pct = 0.0f;       // 0..35
  float blend_feather = 50.0f;  // percent, 0..100

  // The percentages in 0..35 and blendFeather in 0..100; a NaN value takes its default.
  EdgeExpandSettings clamped() const;
  // Enabled, and at least one of the four percentages above 0.2.
  bool is_active() const;

  bool operator==(const EdgeExpandSettings&) const = default;
};

}  // namespace zavren::contracts
