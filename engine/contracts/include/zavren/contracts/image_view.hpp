// Typed, strided views of image pixels with a region of interest.
//
// A view names pixels that live elsewhere (an ImageRgbF32, an ImageRgba8, a single-channel plane
// or a plain pixel list):
// it holds a pointer to the first sample of its top-left pixel, its size, the number of samples
// per pixel and the row stride in samples. Kernels take views instead of whole buffers, so a tile
// with its halo, or the region a brush touched, is processed in place without copies:
//
//   ImageRgbF32 img = ...;
//   ImageView<float> all = view_of(img);
//   ImageView<float> tile = all.region({64, 64, 256, 256});  // clipped to the image
//   for (std::uint32_t y = 0; y < tile.height(); ++y) {
//     std::span<float> row = tile.row(y);                      // width × channels samples
//     ...
//   }
//
// A view never reaches outside the pixels it was made from: region() clips the rectangle to the
// view, row() and at() check their coordinates with an assertion that stays on in every build.
// `Sample` may be const (`ImageView<const float>`) for read-only views; a writable view converts
// to a read-only one.
//
// Thread safety: a view is a pointer and a size. Several threads may write through views of one
// image as long as their regions (or rows) do not overlap; see parallel_rows in
// zavren/support/parallel.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <type_traits>

#include "zavren/contracts/image.hpp"

namespace zavren::contracts {

// A rectangle of pixels: left, top, width, height.
struct Roi {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool empty() const { return width == 0 || height == 0; }
  friend bool operator==(const Roi&, const Roi&) = default;
};

// The part of `roi` that lies inside a width × height image (empty when none does).
inline Roi clip_roi(Roi roi, std::uint32_t width, std::uint32_t height) {
  if (roi.x >= width || roi.y >= height) return Roi{};
  const std::uint32_t w = roi.width < width - roi.x ? roi.width : width - roi.x;
  const std::uint32_t h = roi.height < height - roi.y ? roi.height : height - roi.y;
  return Roi{roi.x, roi.y, w, h};
}

namespace detail {
[[noreturn]] inline void view_bounds_failure(const char* what) {
  std::fprintf(stderr, "image view: %s outside the view\n", what);
  std::abort();
}
}  // namespace detail

template <class Sample>
class ImageView {
 public:
  using sample_type = Sample;

  ImageView() = default;
  // `data` points at the top-left pixel; `stride` counts samples from one row to the next and is
  // at least width × channels.
  ImageView(Sample* data, std::uint32_t width, std::uint32_t height, std::uint32_t channels,
            std::size_t stride)
      : data_(data), width_(width), height_(height), channels_(channels), stride_(stride) {
    if (stride < std::size_t{width} * channels) detail::view_bounds_failure("a row");
  }

  // A writable view converts to a read-only one.
  template <class Other, class = std::enable_if_t<std::is_same_v<const Other, Sample> &&
                                                  !std::is_same_v<Other, Sample>>>
  ImageView(const ImageView<Other>& other)
      : ImageView(other.data(), other.width(), other.height(), other.channels(), other.stride()) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t channels() const { return channels_; }
  std::size_t stride() const { return stride_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  Sample* data() const { return data_; }
  // Whether the rows follow one another without a gap.
  bool packed() const { return stride_ == std::size_t{width_} * channels_; }

  // Row y: width × channels samples.
  std::span<Sample> row(std::uint32_t y) const {
    if (y >= height_) detail::view_bounds_failure("row");
    return {data_ + std::size_t{y} * stride_, std::size_t{width_} * channels_};
  }
  // The samples of pixel (x, y).
  std::span<Sample> at(std::uint32_t x, std::uint32_t y) const {
    if (x >= width_ || y >= height_) detail::view_bounds_failure("pixel");
    return {data_ + std::size_t{y} * stride_ + std::size_t{x} * channels_, channels_};
  }
  // The part of this view inside `roi` (coordinates relative to this view), clipped to it.
  ImageView region(Roi roi) const {
    const Roi r = clip_roi(roi, width_, height_);
    if (r.empty()) return ImageView(data_, 0, 0, channels_, stride_);
    return ImageView(data_ + std::size_t{r.y} * stride_ + std::size_t{r.x} * channels_, r.width,
                     r.height, channels_, stride_);
  }

 private:
  Sample* data_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t channels_ = 0;
  std::size_t stride_ = 0;
};

using RgbF32View = ImageView<float>;
using ConstRgbF32View = ImageView<const float>;
using Rgba8View = ImageView<std::uint8_t>;
using ConstRgba8View = ImageView<const std::uint8_t>;
// Single-channel planes (masks, weights, luma): one sample per pixel.
using PlaneF32View = ImageView<float>;
using ConstPlaneF32View = ImageView<const float>;
using Plane8View = ImageView<std::uint8_t>;
using ConstPlane8View = ImageView<const std::uint8_t>;

// Whole-image views of the two buffers.
inline RgbF32View view_of(ImageRgbF32& img) {
  return {img.pixels().data(), img.width(), img.height(), 3, std::size_t{img.width()} * 3};
}
inline ConstRgbF32View view_of(const ImageRgbF32& img) {
  return {img.data().data(), img.width(), img.height(), 3, std::size_t{img.width()} * 3};
}
inline Rgba8View view_of(ImageRgba8& img) {
  return {img.pixels().data(), img.width(), img.height(), 4, std::size_t{img.width()} * 4};
}
inline ConstRgba8View view_of(const ImageRgba8& img) {
  return {img.data().data(), img.width(), img.height(), 4, std::size_t{img.width()} * 4};
}

// A width × height plane packed row after row at the start of `samples` (a std::vector or a
// scratch buffer), one sample per pixel; `samples` holding fewer is a bounds failure.
template <class Sample>
ImageView<Sample> plane_view(std::span<Sample> samples, std::uint32_t width, std::uint32_t height) {
  if (samples.size() / (width == 0 ? 1 : width) < height) detail::view_bounds_failure("a plane");
  return {samples.data(), width, height, 1, width};
}

// For kernels that walk a source and its output as one run of pixels: both packed RGBA views of
// one size, or a bounds failure naming `what`.
inline void require_packed_rgba_pair(ConstRgba8View from, Rgba8View to, const char* what) {
  if (!from.packed() || !to.packed() || from.channels() != 4 || to.channels() != 4 ||
      from.width() != to.width() || from.height() != to.height()) {
    detail::view_bounds_failure(what);
  }
}

}  // namespace zavren::contracts
