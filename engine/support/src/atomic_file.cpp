/*
 * Replaces a file's content in one step by writing a hidden temporary file beside the target and
 * renaming it over the target. An AtomicFile goes through create, any number of writes and then
 * commit; a failed step or a destructor before commit removes the temporary file and leaves the
 * target as it was. The descriptor and the done flag carry that state: a descriptor of -1 refuses
 * further writes and commits, and a set flag means there is no temporary file left to remove.
 */
#include "zavren/support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "temp_names.hpp"

namespace zavren::support {

namespace fs = std::filesystem;

namespace {

// Loops because getrandom may return fewer bytes than asked for or be interrupted by a signal.
// When it fails otherwise, the bytes gathered so far are dropped and the whole tag comes from the
// fallback generator, whose state the mutex guards.
std::uint64_t random_tag() {
  std::uint64_t tag = 0;
  std::size_t filled = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&tag);
  while (filled < sizeof tag) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof tag - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel source of randomness: the library's, which is seeded from the system.
      static std::mutex lock;
      static std::mt19937_64 fallback{std::random_device{}()};
      std::lock_guard guard(lock);
      return fallback();
    }
  }
  return tag;
}

}  // namespace

namespace detail {

fs::path temp_name_for(const fs::path& target) {
  // The temporary name adds about 40 bytes to the target's.
  std::string name = target.filename().string();
  // File systems commonly limit a name to 255 bytes: a 250-byte name plus about 40 would be
  // refused, while one cut to 200 ends near 240. The tag, not the kept part, makes the name
  // unique.
  if (name.size() > 200) name.resize(200);
  char tag[64];
  std::snprintf(tag, sizeof tag, "%ld-%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random_tag()));
  std::string temp = ".";
  temp.append(name).append(kTempMarker).append(tag);
  // The same folder as the target, since rename() cannot move a file across file systems.
  return target.parent_path() / temp;
}

}  // namespace detail

std::string AtomicWriteError::system_text() const {
  return std::strerror(error);
}

Result<AtomicFile, AtomicWriteError> AtomicFile::create(const fs::path& target,
                                                        AtomicWriteOptions options) {
  // The system calls end a path at its first NUL: such a path would name another file.
  if (target.native().find('\0') != std::string::npos) {
    return Err(AtomicWriteError{AtomicWriteStep::Create, target, EINVAL});
  }
  fs::path temp;
  for (int attempt = 0; attempt < 64; ++attempt) {
    temp = detail::temp_name_for(target);
    // A fresh file of our own: never one or a link that is already there.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd >= 0) return AtomicFile(fd, std::move(temp), target);
    // Only a name already taken is worth another try with a new tag; a missing folder or a denied
    // permission would fail the same way each time.
    if (errno != EEXIST) return Err(AtomicWriteError{AtomicWriteStep::Create, temp, errno});
  }
  return Err(AtomicWriteError{AtomicWriteStep::Create, temp, EEXIST});
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_),
      written_(other.written_),
      flushed_(other.flushed_),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      done_(other.done_) {
  other.fd_ = -1;
  // The moved-from object must neither close the descriptor nor unlink the temporary file, which
  // now belong to the new one.
  other.done_ = true;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_) ::unlink(temp_.c_str());
}

// `error` is taken by value, so the close and unlink in discard() cannot overwrite the errno being
// reported.
Result<void, AtomicWriteError> AtomicFile::abandon(AtomicWriteStep step, const fs::path& path,
                                                   int error) {
  discard();
  return Err(AtomicWriteError{step, path, error});
}

// May be called repeatedly: the second call finds no descriptor and the done flag set. After a
// commit it leaves the target alone.
void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!done_) ::unlink(temp_.c_str());
  done_ = true;
}

Result<void, AtomicWriteError> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Err(AtomicWriteError{AtomicWriteStep::Write, temp_, EBADF});
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(AtomicWriteStep::Write, temp_, errno);
    }
    // write() may take only part of the bytes, so the next round continues after those it took.
    done += static_cast<std::size_t>(n);
  }
  written_ += done;
  return {};
}

// Starts writing the new bytes to disk without waiting, which leaves less for commit's fsync to
// do; it promises no durability itself. With 12 MB written and 8 MB flushed, it covers the 4 MB
// from offset 8 MB. The early return matters: a length of zero would mean everything up to the end
// of the file.
void AtomicFile::flush_behind() {
  if (fd_ < 0 || written_ == flushed_) return;
#ifdef SYNC_FILE_RANGE_WRITE
  (void)::sync_file_range(fd_, static_cast<off_t>(flushed_),
                          static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
#endif
  flushed_ = written_;
}

Result<void, AtomicWriteError> AtomicFile::write(std::string_view text) {
  return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size()));
}

Result<void, AtomicWriteError> AtomicFile::commit() {
  if (fd_ < 0) return Err(AtomicWriteError{AtomicWriteStep::Close, temp_, EBADF});
  // The content reaches the disk before the name does, so a crash or power loss never leaves
  // the target's name on a file whose blocks were not written.
  if (::fsync(fd_) != 0) return abandon(AtomicWriteStep::Flush, temp_, errno);
  const int rc = ::close(fd_);
  // Cleared before the result is checked, as Linux releases the descriptor even when close()
  // fails; closing it again in discard() could hit another thread's file.
  fd_ = -1;
  if (rc != 0) return abandon(AtomicWriteStep::Close, temp_, errno);
  // rename() replaces the old file (or a link at its name) in one step.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return abandon(AtomicWriteStep::Rename, target_, errno);
  }
  // The temporary name no longer exists, so the destructor has nothing to unlink.
  done_ = true;
  // Makes the rename itself last through a power loss. A bare name such as "a.txt" has an empty
  // parent path, hence ".". A failure here is not reported, as the new content is already in
  // place.
  flush_folder(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
  return {};
}

Result<void, AtomicWriteError> write_file_atomically(const fs::path& target,
                                                     std::span<const std::uint8_t> bytes,
                                                     AtomicWriteOptions options) {
  auto file = AtomicFile::create(target, options);
  if (!file) return Err(std::move(file).error());
  // The failed write has already removed the temporary file.
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

Result<void, AtomicWriteError> write_file_atomically(const fs::path& target, std::string_view text,
                                                     AtomicWriteOptions options) {
  return write_file_atomically(target,
                               std::span<const std::uint8_t>(
                                   reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               options);
}

void flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Best effort, like flush_folder: a file that cannot be opened or flushed is passed over silently.
// A read-only descriptor is enough for fsync().
void flush_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace zavren::support
