#include "file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace zavren::layers_engine::detail {

namespace {

std::string errno_text(int e) {
  return std::strerror(e);
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path,
                                                               std::uint64_t max_bytes) {
  // Not blocking on the open: a named pipe or a device would otherwise hold the read until some
  // other program answers; the check below refuses them, and regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return Err(errno_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(std::string("not a regular file"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Err(fmt::format("file of {} bytes is larger than the limit of {} bytes", st.st_size,
                           max_bytes));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return Err(errno_text(e));
    }
    if (n == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

Result<void, std::string> write_file_replacing(const std::string& path,
                                               std::span<const std::uint8_t> bytes) {
  const std::filesystem::path target(path);
  std::random_device rd;
  const std::string temp =
      (target.parent_path() / fmt::format(".{}.{:08x}.tmp", target.filename().string(), rd()))
          .string();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Err(errno_text(errno));
  auto fail = [&](int e) -> Result<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return Err(errno_text(e));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Err(errno_text(e));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Err(errno_text(e));
  }
  return {};
}

}  // namespace zavren::layers_engine::detail
