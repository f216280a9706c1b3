#include "decode_checks.hpp"

#include <algorithm>

namespace zavren::raw_io {

using contracts::EngineError;

DecodeShare::~DecodeShare() {
  if (memory_ != nullptr && held_ > 0) memory_->release(held_);
}

void DecodeShare::need(std::uint64_t bytes) {
  if (memory_ == nullptr || bytes <= held_) return;
  // Never wait while holding: two tasks each holding part of the budget and waiting for more
  // would wait for each other.
  if (held_ > 0) memory_->release(held_);
  held_ = 0;
  memory_->acquire(bytes);
  held_ = bytes;
}

namespace detail {

namespace {

std::string size_text(std::uint64_t w, std::uint64_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

}  // namespace

Result<void, EngineError> check_size(std::uint64_t w, std::uint64_t h, const DecodeLimits& limits) {
  if (w == 0 || h == 0) return Err(EngineError::ImageDecode("image has no pixels"));
  if (w > 0xFFFFFFFFull || h > 0xFFFFFFFFull || w * h > limits.max_pixels) {
    return Err(EngineError::ImageDecode("image too large (" + size_text(w, h) + ", limit " +
                                        std::to_string(limits.max_pixels) + " pixels)"));
  }
  return {};
}

Result<void, EngineError> check_backing(std::string_view format, std::uint64_t w, std::uint64_t h,
                                        std::uint64_t data_bytes, std::uint64_t pixels_per_byte,
                                        std::uint64_t allowance) {
  // The sides are checked against the pixel cap first, so w × h stays far below 2^64.
  const std::uint64_t pixels = w * h;
  if (pixels <= allowance ||
      (pixels - allowance + pixels_per_byte - 1) / pixels_per_byte <= data_bytes) {
    return {};
  }
  return Err(EngineError::ImageDecode(std::string(format) +
                                      ": image data is truncated (too short for " +
                                      size_text(w, h) + " pixels)"));
}

Result<void, EngineError> check_unbounded_backing(std::string_view format, std::uint64_t w,
                                                  std::uint64_t h, std::uint64_t data_bytes) {
  if (check_backing(format, w, h, data_bytes, kUnboundedPixelsPerByte, kPixelsWithoutBacking)) {
    return {};
  }
  return Err(EngineError::ImageDecode(std::string(format) + ": " + std::to_string(data_bytes) +
                                      " bytes of image data are too few for " + size_text(w, h) +
                                      " pixels (beyond " +
                                      std::to_string(kPixelsWithoutBacking >> 20) +
                                      " megapixels a picture needs a byte for every " +
                                      std::to_string(kUnboundedPixelsPerByte) + " pixels)"));
}

std::string decode_memory_refusal(std::string_view format, std::uint64_t w, std::uint64_t h,
                                  std::uint64_t limit_bytes) {
  return std::string(format) + ": decoding " + size_text(w, h) +
         " pixels would take more than the limit of " + megabytes(limit_bytes) + " of memory";
}

Result<void, EngineError> reserve_decode(std::string_view format, std::uint64_t w, std::uint64_t h,
                                         std::uint64_t bytes, std::uint64_t file_bytes,
                                         const DecodeLimits& limits) {
  if (bytes > limits.max_decode_bytes) {
    return Err(
        EngineError::ImageDecode(decode_memory_refusal(format, w, h, limits.max_decode_bytes)));
  }
  if (w * h > kPixelsWithoutBacking && bytes / kDecodeBytesPerFileByte >= file_bytes) {
    return Err(EngineError::ImageDecode(
        std::string(format) + ": " + std::to_string(file_bytes) +
        " bytes of file are too few for " + size_text(w, h) + " pixels (decoding them would take " +
        megabytes(bytes) + "; beyond " + std::to_string(kPixelsWithoutBacking >> 20) +
        " megapixels a decode may take " + std::to_string(kDecodeBytesPerFileByte / 1024) +
        " KB for each byte of its file)"));
  }
  if (limits.share != nullptr) limits.share->need(bytes);
  return {};
}

}  // namespace detail

}  // namespace zavren::raw_io
