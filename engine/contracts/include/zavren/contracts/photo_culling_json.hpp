// The JSON form of the records of photo_culling.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/photo_culling.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<PhotoFlag> {
  static constexpr std::string_view name = "PhotoFlag";
  static constexpr std::array<std::string_view, 3> names = {"none", "pick", "reject"};
};

template <>
struct EnumJson<ColorLabel> {
  static constexpr std::string_view name = "ColorLabel";
  static constexpr std::array<std::string_view, 6> names = {"none",  "red",  "yellow",
                                                            "green", "blue", "purple"};
};

template <>
struct RecordJson<PhotoCullingState> {
  static constexpr std::string_view name = "PhotoCullingState";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&PhotoCullingState::rating>("rating", Presence::Required),
      field<&PhotoCullingState::flag>("flag", Presence::Required),
      field<&PhotoCullingState::color_label>("colorLabel", Presence::Required),
  };
};

// Compiled once, in photo_culling.cpp.
extern template struct RecordIo<PhotoCullingState>;

}  // namespace zavren::contracts::json
