// Whole-file reading with a size cap, and writing through a temporary file renamed over the
// target, for the project and PSD files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::layers_engine::detail {

// The file's bytes; an Io error with the operating system's text (or naming the size cap).
Result<std::vector<std::uint8_t>, contracts::EngineError> read_whole_file(const std::string& path,
                                                                          std::uint64_t max_bytes);

// Writes `bytes` to a new temporary file in the target's folder, flushes it and renames it over
// `path`; on any failure the temporary file is removed and the target is left as it was.
Result<void, contracts::EngineError> write_file_replacing(const std::string& path,
                                                          std::span<const std::uint8_t> bytes);

}  // namespace zavren::layers_engine::detail
