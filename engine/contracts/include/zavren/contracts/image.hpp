// The image buffers that cross between engine components.
//
// ImageRgba8: 8-bit pixels, four bytes per pixel (red, green, blue, alpha), rows top to bottom,
// each row left to right. ImageRgbF32: linear 32-bit float pixels in the working space, three
// values per pixel (red, green, blue), same order.
//
// Both are built only through from_raw, which checks that the pixel list has exactly the length
// the size calls for and never copies or repairs it, so a value that exists always satisfies
// data().size() == width × height × channels. The pixels may be changed in place through
// pixels(), whose length is fixed; into_data() hands the pixel list back and leaves an empty
// 0 × 0 image behind. Both are plain values: copying copies the pixels, moving moves them (the
// moved-from image is the empty 0 × 0 image).
//
// Thread safety: plain values; distinct values may be used on distinct threads, one value may be
// read by several threads while nobody changes it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::contracts {

namespace detail {

// The pixel list and size shared by both image types; `Channels` values per pixel.
template <class Sample, unsigned Channels>
class ImageStorage {
 public:
  static constexpr unsigned kChannels = Channels;

  ImageStorage() = default;
  ImageStorage(const ImageStorage&) = default;
  ImageStorage& operator=(const ImageStorage&) = default;
  ImageStorage(ImageStorage&& other) noexcept
      : width_(other.width_), height_(other.height_), data_(std::move(other.data_)) {
    other.width_ = other.height_ = 0;
    other.data_.clear();
  }
  ImageStorage& operator=(ImageStorage&& other) noexcept {
    if (this != &other) {
      width_ = other.width_;
      height_ = other.height_;
      data_ = std::move(other.data_);
      other.width_ = other.height_ = 0;
      other.data_.clear();
    }
    return *this;
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool empty() const { return data_.empty(); }
  // All pixels, row by row.
  const std::vector<Sample>& data() const { return data_; }
  // The same pixels, writable; the length cannot change.
  std::span<Sample> pixels() { return data_; }
  // Hands the pixel list back; the image becomes 0 × 0.
  std::vector<Sample> into_data() && {
    std::vector<Sample> out = std::move(data_);
    data_.clear();
    width_ = height_ = 0;
    return out;
  }

  friend bool operator==(const ImageStorage&, const ImageStorage&) = default;

 protected:
  ImageStorage(std::uint32_t width, std::uint32_t height, std::vector<Sample>&& data)
      : width_(width), height_(height), data_(std::move(data)) {}

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<Sample> data_;
};

}  // namespace detail

class ImageRgba8 : public detail::ImageStorage<std::uint8_t, 4> {
 public:
  // An empty 0 × 0 image.
  ImageRgba8() = default;

  // Takes the pixel list whatever the outcome: it becomes the image's data, or is released when
  // its length is not width × height × 4 ("Buffer size mismatch: expected {} bytes, got {}") or
  // that byte count does not fit in 64 bits ("Image dimensions overflow"); both InvalidParameter.
  static Result<ImageRgba8, EngineError> from_raw(std::uint32_t width, std::uint32_t height,
                                                  std::vector<std::uint8_t>&& data);

  friend bool operator==(const ImageRgba8&, const ImageRgba8&) = default;

 private:
  using ImageStorage::ImageStorage;
};

class ImageRgbF32 : public detail::ImageStorage<float, 3> {
 public:
  // An empty 0 × 0 image.
  ImageRgbF32() = default;

  // As ImageRgba8::from_raw with three floats per pixel ("F32 buffer size mismatch: expected {}
  // floats, got {}", "F32 image dimensions overflow"). Lengths count floats, not bytes.
  static Result<ImageRgbF32, EngineError> from_raw(std::uint32_t width, std::uint32_t height,
                                                   std::vector<float>&& data);

  friend bool operator==(const ImageRgbF32&, const ImageRgbF32&) = default;

 private:
  using ImageStorage::ImageStorage;
};

}  // namespace zavren::contracts
