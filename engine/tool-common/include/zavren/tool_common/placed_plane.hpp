// Samples kept for one rectangle of a larger image (`area()`, in that image's coordinates),
// borrowed from the scratch pool and read through the image's coordinates: a face's masks, a
// blur's reach around a region. `view()` gives the positioned view kernels take.
//
// Thread safety: as Scratch; threads may write disjoint rows at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "zavren/contracts/placed_view.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"

namespace zavren::tool_common {

template <class T>
class PlacedPlane {
 public:
  PlacedPlane() = default;
  // `channels` samples a pixel over `area`, left as the pool hands them out.
  explicit PlacedPlane(contracts::Roi area, std::uint32_t channels = 1)
      : area_(area),
        channels_(channels),
        samples_(std::size_t{area.width} * area.height * channels) {}
  // The same, every sample set to `fill`.
  PlacedPlane(contracts::Roi area, std::uint32_t channels, const T& fill)
      : area_(area),
        channels_(channels),
        samples_(std::size_t{area.width} * area.height * channels, fill) {}
  // The samples handed in (a blur's output): area.width × area.height × channels of them.
  PlacedPlane(contracts::Roi area, std::uint32_t channels, Scratch<T> samples)
      : area_(area), channels_(channels), samples_(std::move(samples)) {}

  contracts::Roi area() const { return area_; }
  std::uint32_t channels() const { return channels_; }
  bool empty() const { return samples_.empty(); }
  // The samples, row after row of area().width × channels.
  Scratch<T>& samples() { return samples_; }
  const Scratch<T>& samples() const { return samples_; }
  // Hands new samples of the same layout in (a blur's output).
  void replace_samples(Scratch<T> samples) { samples_ = std::move(samples); }

  contracts::PlacedView<T> view() {
    return {packed_view(samples_.data(), area_.width, area_.height, channels_), area_.x, area_.y};
  }
  contracts::PlacedView<const T> view() const {
    return {packed_view(samples_.data(), area_.width, area_.height, channels_), area_.x, area_.y};
  }

  // Whether pixel (x, y) of the larger image lies in the area (never for an empty plane).
  bool covers(std::uint32_t x, std::uint32_t y) const {
    return !samples_.empty() && x - area_.x < area_.width && y - area_.y < area_.height;
  }
  // The first sample of pixel (x, y), which must lie in the area (unchecked: inner loops).
  T* pixel(std::uint32_t x, std::uint32_t y) {
    return samples_.data() + (std::size_t{y - area_.y} * area_.width + (x - area_.x)) * channels_;
  }
  const T* pixel(std::uint32_t x, std::uint32_t y) const {
    return samples_.data() + (std::size_t{y - area_.y} * area_.width + (x - area_.x)) * channels_;
  }
  // The first sample of pixel (x, y), T{} outside the area.
  T value_at(std::uint32_t x, std::uint32_t y) const { return covers(x, y) ? *pixel(x, y) : T{}; }

 private:
  contracts::Roi area_;
  std::uint32_t channels_ = 1;
  Scratch<T> samples_;
};

}  // namespace zavren::tool_common
