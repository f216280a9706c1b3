#include "atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace zavren::provider_onnx_local::detail {

namespace {
bool fail(AtomicWriteFailure* failure, AtomicWriteStep step, int err) {
  if (failure != nullptr) *failure = AtomicWriteFailure{step, std::strerror(err)};
  return false;
}

// "<temp>.<process id>-<six hex digits>": no two writers, in this process or another, share it.
std::filesystem::path unique_temp(const std::filesystem::path& temp) {
  static std::atomic<std::uint32_t> counter{std::random_device{}()};
  char tag[32];
  std::snprintf(tag, sizeof tag, ".%ld-%06x", static_cast<long>(::getpid()),
                static_cast<unsigned>(counter.fetch_add(1) & 0xFFFFFFu));
  std::filesystem::path out = temp;
  out += tag;
  return out;
}
}  // namespace

bool write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::span<const std::uint8_t> bytes, AtomicWriteFailure* failure) {
  // A fresh name of our own, never a file or link that is already there, readable by the owner
  // only: the manifest and the cached analyses (faces) are nobody else's business.
  const std::filesystem::path mine = unique_temp(temp);
  const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(failure, AtomicWriteStep::Write, errno);
  const auto abandon = [&](AtomicWriteStep step, int err) {
    ::unlink(mine.c_str());
    return fail(failure, step, err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return abandon(AtomicWriteStep::Write, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return abandon(AtomicWriteStep::Write, err);
  }
  if (::close(fd) != 0) return abandon(AtomicWriteStep::Write, errno);
  if (::rename(mine.c_str(), target.c_str()) != 0) return abandon(AtomicWriteStep::Rename, errno);
  return true;
}

namespace {
// The process id of a temporary name "<name>.tmp.<pid>-<six hex digits>", else 0.
long temp_owner(const std::string& name) {
  const std::size_t dash = name.rfind('-');
  if (dash == std::string::npos || name.size() - dash != 7) return 0;
  for (std::size_t i = dash + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string::npos || dot < 4 || name.compare(dot - 4, 4, ".tmp") != 0) return 0;
  if (dot + 1 == dash || dash - dot > 11) return 0;
  long pid = 0;
  for (std::size_t i = dot + 1; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}
}  // namespace

void remove_stale_temps(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const long pid = temp_owner(it->path().filename().string());
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // A writer that is still running keeps its file; one that is gone left it behind.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);  // a link is removed, never followed
  }
}

void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
}

void flush_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace zavren::provider_onnx_local::detail
