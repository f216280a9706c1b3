#include "file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "zavren/support/atomic_file.hpp"

namespace zavren::layers_engine::detail {

using contracts::EngineError;

namespace {

std::string errno_text(int e) {
  return std::strerror(e);
}

}  // namespace

Result<std::vector<std::uint8_t>, contracts::EngineError> read_whole_file(const std::string& path,
                                                                          std::uint64_t max_bytes) {
  // Not blocking on the open: a named pipe or a device would otherwise hold the read until some
  // other program answers; the check below refuses them, and regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err(EngineError::Io(errno_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return Err(EngineError::Io(errno_text(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(EngineError::Io("not a regular file"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Err(EngineError::Io(fmt::format("file of {} bytes is larger than the limit of {} bytes",
                                           st.st_size, max_bytes)));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return Err(EngineError::Io(errno_text(e)));
    }
    if (n == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

Result<void, contracts::EngineError> write_file_replacing(const std::string& path,
                                                          std::span<const std::uint8_t> bytes) {
  // Projects and PSD files are the photographer's documents, readable by others like any file
  // they save.
  auto written = support::write_file_atomically(path, bytes, {.mode = 0644});
  if (!written) return Err(EngineError::Io(written.error().system_text()));
  return {};
}

}  // namespace zavren::layers_engine::detail
