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
