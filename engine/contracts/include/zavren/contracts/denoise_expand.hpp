// Settings of the noise-reduction stage and of the canvas growth at the image edges. Both are
// plain values held inside the adjustments record under "denoise" and "edgeExpand"; they keep
// whatever values they are given, and the stages work on `clamped()` copies.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/sanitize.hpp"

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

namespace zavren::contracts::json {

template <>
struct RecordJson<DenoiseSettings> {
  using R = DenoiseSettings;
  static constexpr std::string_view name = "DenoiseSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::luminance>("luminance").slider("retouch.denoiseLuma", 0, 100),
      field<&R::chroma>("chroma").slider("retouch.denoiseChroma", 0, 100),
      field<&R::detail_preserve>("detailPreserve").slider("retouch.denoiseDetail", 0, 100),
      field<&R::high_pass_sharpen>("highPassSharpen").slider("retouch.highPassSharpen", 0, 100),
  };
};

template <>
struct RecordJson<EdgeExpandSettings> {
  using R = EdgeExpandSettings;
  static constexpr std::string_view name = "EdgeExpandSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::top_pct>("topPct").slider("expand.top", 0, 35),
      field<&R::bottom_pct>("bottomPct").slider("expand.bottom", 0, 35),
      field<&R::left_pct>("leftPct").slider("expand.left", 0, 35),
      field<&R::right_pct>("rightPct").slider("expand.right", 0, 35),
      field<&R::blend_feather>("blendFeather").slider("retouch.feather", 0, 100),
  };
};

// Compiled once, in denoise_expand.cpp.
extern template struct RecordIo<DenoiseSettings>;
extern template struct RecordIo<EdgeExpandSettings>;

}  // namespace zavren::contracts::json
