// The culling marks of one photo: a star rating, a pick or reject flag and a colour label.
//
// The catalogue keeps them in columns of their own; their JSON text is the "culling" member of the
// photo's sidecar. All three keys are required when reading; the flag and the label are written as
// their texts and read from the text or from the one-member object form {"pick": null}.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts {

enum class PhotoFlag : std::uint8_t { None, Pick, Reject };

enum class ColorLabel : std::uint8_t { None, Red, Yellow, Green, Blue, Purple };

struct PhotoCullingState {
  // Star rating; the text accepts 0..255 and nothing limits it further here.
  std::uint8_t rating = 0;
  PhotoFlag flag = PhotoFlag::None;
  ColorLabel color_label = ColorLabel::None;

  bool operator==(const PhotoCullingState&) const = default;
};

}  // namespace zavren::contracts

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
