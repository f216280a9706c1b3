// Replacing a file the studio owns without ever leaving it half written: the bytes go to a
// temporary file beside it, are flushed to the disk, and the temporary file is renamed over the
// target in one step. A reader sees the old file or the new one, never a mix and never none.
//
// Thread safety: plain file-system calls; two writers of one target race and the last rename
// wins.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace zavren::provider_onnx_local::detail {

enum class AtomicWriteStep { Write, Rename };

struct AtomicWriteFailure {
  AtomicWriteStep step;
  std::string text;  // the system's error text
};

// Writes `bytes` to `temp` (created or truncated), flushes it and renames it over `target`.
// On a failed write the target is untouched (the temporary file may remain); on a failed rename
// the temporary file remains and the target keeps its old content.
bool write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::span<const std::uint8_t> bytes, AtomicWriteFailure* failure);

// Flushes a file already written and closed (a finished download or copy) to the disk.
void flush_file(const std::filesystem::path& path);

}  // namespace zavren::provider_onnx_local::detail
