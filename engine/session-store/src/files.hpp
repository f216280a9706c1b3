// File work of the store: private folders, replacing a file through a unique temporary file, and
// reading a whole file while telling a missing file from one that cannot be read.
//
// Thread safety: free functions; concurrent replacements of one file are safe in the sense that
// each rename is atomic (the last one wins), but callers serialise them to keep their order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::session_store::files {

// Creates a new folder with a unique name "<parent>/<prefix>XXXXXX", mode 0700; a Storage error
// with the system's reason when it cannot.
Result<std::filesystem::path, contracts::EngineError> make_unique_private_dir(
    const std::filesystem::path& parent, std::string_view prefix);

// Which step of a replacement failed.
enum class ReplaceStage { TempWrite, Rename };

struct ReplaceFailure {
  ReplaceStage stage;
  std::string message;  // the file-system error
  int error = 0;        // its errno, 0 when the failure is not the system's
};

// Writes `content` to a new file with a unique name beside `target` (the one writer's, created
// exclusively, never through a link), flushes it to the disk and renames it over `target`. At every
// moment `target` is either the old file or the complete new one. On failure the temporary file is
// removed and `target` is untouched.
Result<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                          std::string_view content);

// The outcome of reading a whole file.
struct ReadOutcome {
  bool missing = false;              // no such file (nothing to report)
  std::string content;               // the bytes, when read
  std::optional<std::string> error;  // the file exists but could not be read
};

ReadOutcome read_file(const std::filesystem::path& path);

}  // namespace zavren::session_store::files
