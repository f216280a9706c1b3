// Views of the kernels' own working buffers (w × h pixels of `channels` interleaved samples,
// packed row after row at the start of a std::vector, a Scratch or a LargeBuffer), and copying
// between views.
//
// Thread safety: pure functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zavren/contracts/image_view.hpp"

namespace zavren::tool_common {

// `samples` holding fewer than w × h × channels is a bounds failure.
template <class Sample>
contracts::ImageView<Sample> packed_view(std::span<Sample> samples, std::uint32_t w,
                                         std::uint32_t h, std::uint32_t channels) {
  const std::size_t row = std::size_t{w} * channels;
  if (row != 0 && samples.size() / row < h) contracts::detail::view_bounds_failure("a plane");
  return {samples.data(), w, h, channels, row};
}

template <class Sample>
contracts::ImageView<Sample> packed_view(Sample* samples, std::uint32_t w, std::uint32_t h,
                                         std::uint32_t channels) {
  return packed_view(std::span<Sample>(samples, std::size_t{w} * h * channels), w, h, channels);
}

// packed_view of a single-channel plane; unlike contracts::plane_view, a plane 0 pixels wide
// (an image without pixels but with rows) is an empty view, not a bounds failure.
template <class Sample>
contracts::ImageView<Sample> packed_plane(std::span<Sample> samples, std::uint32_t w,
                                          std::uint32_t h) {
  return packed_view(samples, w, h, 1);
}

// dst = src, row by row (views of one size; a view of another size is a bounds failure).
template <class Sample>
void copy_pixels(contracts::ImageView<const Sample> src, contracts::ImageView<Sample> dst) {
  if (src.width() != dst.width() || src.height() != dst.height() ||
      src.channels() != dst.channels()) {
    contracts::detail::view_bounds_failure("copy_pixels: a view of another size");
  }
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    const std::span<const Sample> s = src.row(y);
    std::copy(s.begin(), s.end(), dst.row(y).begin());
  }
}

}  // namespace zavren::tool_common
