// The checks every decoder runs between reading a header and allocating pixels (see
// decode_budget.hpp), with the texts of their refusals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/raw_io/decode_budget.hpp"

namespace zavren::raw_io::detail {

// A size of no pixels, or beyond the pixel cap.
Result<void, contracts::EngineError> check_size(std::uint64_t w, std::uint64_t h,
                                                const DecodeLimits& limits);

// `data_bytes` of image data in a format that describes at most `pixels_per_byte` pixels with
// one byte (beyond `allowance` pixels, which any file may claim): refused as truncated when they
// cannot hold w × h pixels. "JPEG: image data is truncated (too short for 16000x16000 pixels)".
Result<void, contracts::EngineError> check_backing(std::string_view format, std::uint64_t w,
                                                   std::uint64_t h, std::uint64_t data_bytes,
                                                   std::uint64_t pixels_per_byte,
                                                   std::uint64_t allowance);

// The same for the formats without a bound of their own: kUnboundedPixelsPerByte beyond
// kPixelsWithoutBacking. "WebP: 38 bytes of image data are too few for 16383x16383 pixels (…)".
Result<void, contracts::EngineError> check_unbounded_backing(std::string_view format,
                                                             std::uint64_t w, std::uint64_t h,
                                                             std::uint64_t data_bytes);

// Before a decode of a file of `file_bytes` allocates `bytes` for a w × h picture: refused beyond
// max_decode_bytes or out of proportion to the file, else taken from the limits' share (waiting
// for room there).
Result<void, contracts::EngineError> reserve_decode(std::string_view format, std::uint64_t w,
                                                    std::uint64_t h, std::uint64_t bytes,
                                                    std::uint64_t file_bytes,
                                                    const DecodeLimits& limits);

// The refusal of a decode whose codec ran out of the memory it was allowed.
std::string decode_memory_refusal(std::string_view format, std::uint64_t w, std::uint64_t h,
                                  std::uint64_t limit_bytes);

}  // namespace zavren::raw_io::detail
