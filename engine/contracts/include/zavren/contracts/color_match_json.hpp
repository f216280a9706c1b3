// The JSON form of the records of color_match.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/color_match.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<ColorMatchState> {
  static constexpr std::string_view name = "ColorMatchState";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&ColorMatchState::enabled>("enabled"),
      field<&ColorMatchState::reference_path>("referencePath"),
      field<&ColorMatchState::reference_name>("referenceName"),
      field<&ColorMatchState::target_mean_lab>("targetMeanLab").unbounded(),
      field<&ColorMatchState::target_std_lab>("targetStdLab").range(0.5f, 100.0f),
      field<&ColorMatchState::strength>("strength").slider("develop.colorMatchStrength", 0, 100),
      field<&ColorMatchState::match_luminance>("matchLuminance"),
  };
};

// Compiled once, in color_match.cpp.
extern template struct RecordIo<ColorMatchState>;

}  // namespace zavren::contracts::json
