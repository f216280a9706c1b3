// Writing a file the studio owns without ever leaving it half written: the bytes go to a new
// temporary file in the target's folder, are flushed to the disk, and the temporary file is
// renamed over the target in one step; the folder is flushed after. A reader sees the old file
// or the whole new one, never a mix and never none. A write that fails removes its temporary
// file and leaves the target as it was.
//
// The temporary file is always created afresh (never opened through a file or a link already at
// its name) with the mode of the file's kind; a link at the target's name is replaced, never
// written through. Its name, ".<target's name>.zavren-tmp-<pid>-<16 random hex digits>", is
// hidden, cannot be guessed (so nobody can take the names first and make the save fail) and
// carries the process id that the sweep of leftovers (leftover_files.hpp) needs.
//
// Thread safety: plain file-system calls; every write has a temporary file of its own, so two
// writers of one target never mix their bytes and the last rename wins. One AtomicFile is used
// by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zavren/contracts/result.hpp"

namespace zavren::support {

struct AtomicWriteOptions {
  mode_t mode = 0600;  // before the umask: 0600 for private files, 0666/0644 for shared ones
};

// Which step failed, so a caller can word its message.
enum class AtomicWriteStep { Create, Write, Flush, Close, Rename };

struct AtomicWriteError {
  AtomicWriteStep step = AtomicWriteStep::Create;
  std::filesystem::path path;  // the temporary file, or the target for Rename
  int error = 0;               // errno
  // The system's text for `error`.
  std::string system_text() const;
};

// A temporary file being written that replaces its target on commit(); destroyed without a
// commit (or after a failed one) it removes its temporary file.
class AtomicFile {
 public:
  static Result<AtomicFile, AtomicWriteError> create(const std::filesystem::path& target,
                                                     AtomicWriteOptions options = {});
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }

  // Writes all of `bytes` (retrying short writes).
  Result<void, AtomicWriteError> write(std::span<const std::uint8_t> bytes);
  Result<void, AtomicWriteError> write(std::string_view text);
  // Starts writing to the disk what has been written so far and returns without waiting, so
  // that the flush of commit() finds little left when a large file is written in pieces while
  // the next piece is being made. Advice only: a system that does not offer it writes the
  // bytes out at the commit as usual.
  void flush_behind();
  // Flushes and closes the file, renames it over the target and flushes the folder.
  Result<void, AtomicWriteError> commit();
  // Closes and removes the temporary file now; the target stays as it was.
  void discard();

 private:
  AtomicFile(int fd, std::filesystem::path temp, std::filesystem::path target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  Result<void, AtomicWriteError> abandon(AtomicWriteStep step, const std::filesystem::path& path,
                                         int error);
  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes written so far
  std::uint64_t flushed_ = 0;  // of those, the ones flush_behind has sent on their way
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool done_ = false;
};

// Writes `bytes` through an AtomicFile in one go.
Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                     std::span<const std::uint8_t> bytes,
                                                     AtomicWriteOptions options = {});
Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                     std::string_view text,
                                                     AtomicWriteOptions options = {});

// Flushes a folder's entries (a rename in it) to the disk; a folder that cannot be opened is left.
void flush_folder(const std::filesystem::path& folder);

// Flushes a file already written and closed (a finished download or copy) to the disk.
void flush_file(const std::filesystem::path& path);

}  // namespace zavren::support
