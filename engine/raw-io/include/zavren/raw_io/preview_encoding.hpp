// Histograms of rendered previews and the in-memory JPEG and PNG encoders whose bytes travel to
// the interface as data URLs.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::raw_io {

struct Histogram {
  std::uint32_t bins = 0;            // 32..256
  std::vector<float> r, g, b, luma;  // each `bins` long, square-root normalised to 0..1

  bool operator==(const Histogram&) const = default;
};

// Bins clamped to 32..256; at most 399,999 sampled pixels (every step-th, step = N / 200000);
// alpha ignored. Never fails.
Histogram compute_histogram(const contracts::ImageRgba8& image, std::uint32_t bins);

// JPEG file bytes of the image's colours (alpha dropped, not composited) at quality 1..100. An
// encoder failure is ImageDecode with the encoder's message.
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_jpeg_bytes(
    const contracts::ImageRgba8& image, std::uint8_t quality);
// 8-bit RGB PNG file bytes (alpha dropped).
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_rgb_image_bytes(
    const contracts::ImageRgba8& image);

// "data:image/jpeg;base64," + the base64 text of the bytes.
std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg);

}  // namespace zavren::raw_io

namespace zavren::contracts::json {

template <>
struct RecordJson<raw_io::Histogram> {
  using R = raw_io::Histogram;
  static constexpr std::string_view name = "Histogram";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::bins>("bins"), field<&R::r>("r"),       field<&R::g>("g"),
      field<&R::b>("b"),       field<&R::luma>("luma"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<raw_io::Histogram>;

}  // namespace zavren::contracts::json
