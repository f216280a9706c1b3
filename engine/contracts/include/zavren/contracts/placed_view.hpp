// A view placed in a larger image: an ImageView holding the pixels of one rectangle (`area()`,
// in the larger image's coordinates) and read through those coordinates. A tool that keeps only
// the part of a mask or a working image it needs (a face, a brush's box, a blur's reach) reads it
// where it would read the whole image:
//
//   PlacedView<const float> skin{plane_view(values, r.width, r.height), r.x, r.y};
//   const float s = skin.covers(x, y) ? skin.at(x, y)[0] : 0.0f;
//
// at() and row() check their coordinates like ImageView's (an assertion that stays on).
//
// Thread safety: as ImageView.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "zavren/contracts/image_view.hpp"

namespace zavren::contracts {

template <class Sample>
class PlacedView {
 public:
  PlacedView() = default;
  // `view` holds the pixels of the rectangle whose top-left pixel is (x, y).
  PlacedView(ImageView<Sample> view, std::uint32_t x, std::uint32_t y)
      : view_(view), x_(x), y_(y) {}

  // A writable view converts to a read-only one.
  template <class Other, class = std::enable_if_t<std::is_same_v<const Other, Sample> &&
                                                  !std::is_same_v<Other, Sample>>>
  PlacedView(const PlacedView<Other>& other)
      : PlacedView(other.view(), other.area().x, other.area().y) {}

  const ImageView<Sample>& view() const { return view_; }
  Roi area() const { return Roi{x_, y_, view_.width(), view_.height()}; }
  bool empty() const { return view_.empty(); }

  // Whether pixel (x, y) of the larger image lies in the area.
  bool covers(std::uint32_t x, std::uint32_t y) const {
    return x - x_ < view_.width() && y - y_ < view_.height();  // unsigned: wraps when below
  }
  // The samples of pixel (x, y) of the larger image, which must lie in the area.
  std::span<Sample> at(std::uint32_t x, std::uint32_t y) const { return view_.at(x - x_, y - y_); }
  // Row y of the larger image across the area: area().width × channels samples from area().x.
  std::span<Sample> row(std::uint32_t y) const { return view_.row(y - y_); }

 private:
  ImageView<Sample> view_;
  std::uint32_t x_ = 0;
  std::uint32_t y_ = 0;
};

}  // namespace zavren::contracts
