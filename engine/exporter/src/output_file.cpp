#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zavren::exporter::detail {

using contracts::EngineError;

Result<OutputFile, EngineError> OutputFile::create(const std::string& target) {
  if (target.find('\0') != std::string::npos) return Err(EngineError::Io(std::strerror(EINVAL)));
  // A file marked read-only is not replaced (the rename would replace it regardless of its
  // permissions, as only the folder's matter).
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
    return Err(EngineError::Io(std::strerror(EACCES)));
  }
  // Exports are the photographer's pictures: the mode the umask gives any new file.
  auto on_disk = support::AtomicFile::create(target, {.mode = 0666});
  if (!on_disk) {
    if (on_disk.error().error == EEXIST) return Err(EngineError::Io("no free temporary name"));
    return Err(EngineError::Io(on_disk.error().system_text()));
  }
  // The stream writes through a descriptor of its own of the same open file, so closing it
  // leaves the atomic file's descriptor to flush and close on commit.
  const int fd = ::fcntl(on_disk->fd(), F_DUPFD_CLOEXEC, 0);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return Err(EngineError::Io(std::strerror(err)));
  }
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  return OutputFile(file, std::move(on_disk).value());
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(other.file_), file_on_disk_(std::move(other.file_on_disk_)) {
  other.file_ = nullptr;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<void, EngineError> OutputFile::commit() {
  int err = 0;
  if (std::fflush(file_) != 0) err = errno;
  if (std::fclose(file_) != 0 && err == 0) err = errno;
  file_ = nullptr;
  if (err != 0) {
    file_on_disk_.discard();
    return Err(EngineError::Io(std::strerror(err)));
  }
  auto committed = file_on_disk_.commit();
  if (!committed) return Err(EngineError::Io(committed.error().system_text()));
  return {};
}

}  // namespace zavren::exporter::detail
