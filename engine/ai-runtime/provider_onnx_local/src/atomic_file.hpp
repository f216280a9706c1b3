// Replacing a file the studio owns without ever leaving it half written: the bytes go to a
// temporary file beside it, are flushed to the disk, and the temporary file is renamed over the
// target in one step. A reader sees the old file or the new one, never a mix and never none.
//
// Thread safety: plain file-system calls; every write has a temporary file of its own, so two
// writers of one target never mix their bytes and the last rename wins.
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

// Writes `bytes` to a new file named after `temp` (with this process's id and a counter
// appended; created afresh, never through an existing file or link, owner-only), flushes it
// and renames it over `target`. On any failure the temporary file is removed and the target
// keeps its old content.
bool write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::span<const std::uint8_t> bytes, AtomicWriteFailure* failure);

// Removes the temporary files that writers which are no longer running left in `folder` (a
// save cut short by a kill); the files of running writers and every other file stay.
void remove_stale_temps(const std::filesystem::path& folder);

// Lets only the owner into a folder the provider made (a real folder, not a link to one).
void make_private_folder(const std::filesystem::path& folder);

// Flushes a file already written and closed (a finished download or copy) to the disk.
void flush_file(const std::filesystem::path& path);

}  // namespace zavren::provider_onnx_local::detail
