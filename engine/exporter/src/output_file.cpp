#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zavren::exporter::detail {

namespace {
std::atomic<std::uint64_t> g_counter{0};
}

Result<OutputFile, std::string> OutputFile::create(const std::string& target) {
  if (target.find('\0') != std::string::npos) return Err(std::string(std::strerror(EINVAL)));
  const std::filesystem::path path(target);
  const std::string folder =
      path.has_parent_path() ? path.parent_path().string() + "/" : std::string();
  // A file marked read-only is not replaced (the rename would replace it regardless of its
  // permissions, as only the folder's matter).
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
    return Err(std::string(std::strerror(EACCES)));
  }
  // The temporary name adds about 30 bytes to the target's: a long target name is shortened in
  // it so that it stays within the file system's limit on a name.
  std::string name = path.filename().string();
  if (name.size() > 200) name.resize(200);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string temp = folder + "." + name + ".zavren-tmp-" + std::to_string(::getpid()) +
                             "-" + std::to_string(g_counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Err(std::string(std::strerror(errno)));
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return Err(std::string(std::strerror(err)));
    }
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    return OutputFile(file, temp, target);
  }
  return Err(std::string("no free temporary name"));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(other.file_),
      temp_path_(std::move(other.temp_path_)),
      target_(std::move(other.target_)),
      committed_(other.committed_) {
  other.file_ = nullptr;
  other.committed_ = true;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_) ::unlink(temp_path_.c_str());
}

Result<void, std::string> OutputFile::commit() {
  int err = 0;
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) err = errno;
  if (std::fclose(file_) != 0 && err == 0) err = errno;
  file_ = nullptr;
  if (err == 0 && std::rename(temp_path_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) return Err(std::string(std::strerror(err)));
  committed_ = true;
  return {};
}

}  // namespace zavren::exporter::detail
