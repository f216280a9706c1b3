// Reading a whole file the user hands over (a preset, a picks list) as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::macros_xmp::detail {

// The file's bytes when they are valid UTF-8; otherwise an Io error with the system's description
// of the failure ("No such file or directory", "not a regular file", "file too large (...)") or
// "stream did not contain valid UTF-8". Only regular files are read (never a FIFO, device or
// folder), and at most 64 MiB: a longer file is refused rather than loaded.
Result<std::string, contracts::EngineError> read_utf8_file(const std::filesystem::path& path);

}  // namespace zavren::macros_xmp::detail
