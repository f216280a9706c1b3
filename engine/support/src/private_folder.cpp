#include "zavren/support/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace zavren::support {

using contracts::EngineError;

namespace {

std::string describe(const std::filesystem::path& path, std::string_view what, int error) {
  std::string text(what);
  text.append(" ").append(path.string()).append(": ").append(std::strerror(error));
  return text;
}

}  // namespace

Result<void, EngineError> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err(EngineError::Io(describe(dir, "cannot create folder", errno)));
  }
  // O_NOFOLLOW: a link in place of the folder is refused rather than followed; the checks and
  // the mode change act on the folder that was opened.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(EngineError::Io(describe(dir, "cannot open folder", errno)));
  struct stat st {};
  Result<void, EngineError> result{};
  if (::fstat(fd, &st) != 0) {
    result = Err(EngineError::Io(describe(dir, "cannot inspect folder", errno)));
  } else if (!S_ISDIR(st.st_mode)) {
    result = Err(EngineError::Io(dir.string() + " is not a folder"));
  } else if (st.st_uid != ::geteuid()) {
    result = Err(EngineError::Io(dir.string() + " belongs to another user"));
  } else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
    result = Err(EngineError::Io(describe(dir, "cannot make folder private", errno)));
  }
  ::close(fd);
  return result;
}

}  // namespace zavren::support
