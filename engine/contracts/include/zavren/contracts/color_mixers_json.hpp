// The JSON form of the records of color_mixers.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/color_mixers.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<HslBand> {
  static constexpr std::string_view name = "HslBand";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&HslBand::hue>("hue").slider("develop.hslHue", -100, 100),
      field<&HslBand::saturation>("saturation").slider("develop.hslSat", -100, 100),
      field<&HslBand::luminance>("luminance").slider("develop.hslLuma", -100, 100),
  };
};

template <>
struct RecordJson<HslMixer> {
  static constexpr std::string_view name = "HslMixer";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&HslMixer::red>("red"),       field<&HslMixer::orange>("orange"),
      field<&HslMixer::yellow>("yellow"), field<&HslMixer::green>("green"),
      field<&HslMixer::aqua>("aqua"),     field<&HslMixer::blue>("blue"),
      field<&HslMixer::purple>("purple"), field<&HslMixer::magenta>("magenta"),
  };
};

template <>
struct RecordJson<ColorWheel> {
  static constexpr std::string_view name = "ColorWheel";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      // A direction, wrapped into 0..360 by hand rather than clamped.
      field<&ColorWheel::hue>("hue"),
      field<&ColorWheel::saturation>("saturation").range(0.0f, 100.0f),
      field<&ColorWheel::luminance>("luminance").slider("develop.hslLuma", -100, 100),
  };
};

template <>
struct RecordJson<ColorWheels> {
  static constexpr std::string_view name = "ColorWheels";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&ColorWheels::shadows>("shadows"),
      field<&ColorWheels::midtones>("midtones"),
      field<&ColorWheels::highlights>("highlights"),
  };
};

// Compiled once, in color_mixers.cpp.
extern template struct RecordIo<HslBand>;
extern template struct RecordIo<HslMixer>;
extern template struct RecordIo<ColorWheel>;
extern template struct RecordIo<ColorWheels>;

}  // namespace zavren::contracts::json
