#include "atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zavren::provider_onnx_local::detail {

namespace {
bool fail(AtomicWriteFailure* failure, AtomicWriteStep step, int err) {
  if (failure != nullptr) *failure = AtomicWriteFailure{step, std::strerror(err)};
  return false;
}
}  // namespace

bool write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::span<const std::uint8_t> bytes, AtomicWriteFailure* failure) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(failure, AtomicWriteStep::Write, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(failure, AtomicWriteStep::Write, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(failure, AtomicWriteStep::Write, err);
  }
  if (::close(fd) != 0) return fail(failure, AtomicWriteStep::Write, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(failure, AtomicWriteStep::Rename, errno);
  }
  return true;
}

void flush_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace zavren::provider_onnx_local::detail
