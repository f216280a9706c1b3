// The JSON form of the records of denoise_expand.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/denoise_expand.hpp"
#include "zavren/contracts/json/tables.hpp"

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
