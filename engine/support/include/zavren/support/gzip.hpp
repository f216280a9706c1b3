// Gzip compression and decompression (zlib) for the files and payloads the studio stores
// compressed: mask-cache entries, project files, the lens database.
//
// Decompression always takes a ceiling on the output size; a stream that would inflate beyond
// it (a decompression bomb) fails without its buffer ever growing past the ceiling. The buffer
// starts small and doubles as output arrives; the size the gzip trailer claims is never trusted.
// Concatenated gzip members decode as one stream, as the gzip format allows. Errors are Io errors
// whose text says what went wrong ("gzip data is truncated", …); running out of memory is such
// an error too, never an exception.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::support {

// zlib's default level (6).
inline constexpr int kGzipDefaultLevel = -1;

// The gzip stream of `bytes`; `level` 0 (store) … 9 (smallest), or kGzipDefaultLevel.
Result<std::vector<std::uint8_t>, contracts::EngineError> gzip_compress(
    std::span<const std::uint8_t> bytes, int level = kGzipDefaultLevel);
Result<std::vector<std::uint8_t>, contracts::EngineError> gzip_compress(
    std::string_view bytes, int level = kGzipDefaultLevel);

// The decompressed bytes of a whole gzip stream, at most `max_output` of them.
Result<std::vector<std::uint8_t>, contracts::EngineError> gzip_decompress(
    std::span<const std::uint8_t> compressed, std::size_t max_output);
// The same, as text (for compressed JSON).
Result<std::string, contracts::EngineError> gzip_decompress_text(
    std::span<const std::uint8_t> compressed, std::size_t max_output);

}  // namespace zavren::support
