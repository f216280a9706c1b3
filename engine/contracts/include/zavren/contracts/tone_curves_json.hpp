// The JSON form of the records of tone_curves.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/tone_curves.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<ToneCurves> {
  static constexpr std::string_view name = "ToneCurves";
  static constexpr bool has_record_default = true;
  static std::optional<std::string> admit(ToneCurves& curves) {
    for (CurvePoints* c : {&curves.rgb, &curves.red, &curves.green, &curves.blue}) {
      *c = bounded_curve_points(std::move(*c));
    }
    return std::nullopt;
  }
  static constexpr std::array fields = {
      field<&ToneCurves::rgb>("rgb"),
      field<&ToneCurves::red>("red"),
      field<&ToneCurves::green>("green"),
      field<&ToneCurves::blue>("blue"),
  };
};

// Compiled once, in tone_curves.cpp.
extern template struct RecordIo<ToneCurves>;

}  // namespace zavren::contracts::json
