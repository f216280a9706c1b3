#include "zavren/support/install_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fetch_into.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/leftover_files.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::support {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

Err<InstallFailure> failure(InstallStep step, std::string text = {}) {
  InstallFailure f;
  f.step = step;
  f.text = std::move(text);
  return Err(std::move(f));
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file of this user with no second name: what the studio itself makes.
bool is_own_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// The bytes at the start of the file open at `fd` equal `signature`.
bool begins_with(int fd, const std::string& signature) {
  std::string head(signature.size(), '\0');
  return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         head == signature;
}

// The partial file of one install, open and locked, removed on destruction unless kept.
class Partial {
 public:
  // Opens the partial file at `path` for writing, empty: an existing file of the studio's own
  // is reused once no other install holds it; anything else at the name is removed first.
  static Result<Partial, InstallFailure> open(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) {
      return failure(InstallStep::Partial, errno_text(EINVAL));
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd =
          ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0) {
        // A link at the name (O_NOFOLLOW) is replaced, never followed.
        if (errno == ELOOP && ::unlink(path.c_str()) == 0) continue;
        return failure(InstallStep::Partial, errno_text(errno));
      }
      Partial partial(fd, path);
      struct stat st {};
      if (::fstat(fd, &st) != 0) return failure(InstallStep::Partial, errno_text(errno));
      if (!is_own_file(st)) {
        // A pipe, a device, another user's file or a second name of some other file.
        if (::unlink(path.c_str()) != 0) {
          return failure(InstallStep::Partial, path.string() + " is not the studio's own file");
        }
        partial.keep();
        continue;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        partial.keep();
        if (errno == EWOULDBLOCK) return failure(InstallStep::Busy);
        return failure(InstallStep::Partial, errno_text(errno));
      }
      // Locked: no other install writes it now. It must still be the file at the name (the one
      // that held it before may have renamed or removed it in between).
      struct stat at {};
      if (::lstat(path.c_str(), &at) != 0 || !same_file(st, at)) {
        partial.keep();
        continue;
      }
      // What an earlier version left may have been made readable by others.
      if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        return failure(InstallStep::Partial, errno_text(errno));
      }
      return partial;
    }
    return failure(InstallStep::Partial, path.string() + " keeps being replaced");
  }

  Partial(Partial&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)),
        remove_(std::exchange(other.remove_, false)) {}
  Partial& operator=(Partial&&) = delete;
  ~Partial() {
    // Removed while still locked, so no other install has taken it over.
    if (remove_) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // The partial file stays when this goes.
  void keep() { remove_ = false; }

  // Checks the whole file against `checks` and renames it over `target`.
  Result<InstalledFile, InstallFailure> commit(const fs::path& target, const InstallChecks& checks,
                                               InstalledFile file) {
    if (file.bytes < checks.min_bytes) {
      InstallFailure f;
      f.step = InstallStep::TooSmall;
      f.bytes = file.bytes;
      return Err(std::move(f));
    }
    if (!checks.signature.empty() && !begins_with(fd_, checks.signature)) {
      return failure(InstallStep::Signature);
    }
    if (::fsync(fd_) != 0) return failure(InstallStep::Write, errno_text(errno));
    if (checks.inspect) {
      if (auto fits = checks.inspect(path_); !fits) {
        return failure(InstallStep::Refused, std::move(fits).error().text());
      }
    }
    if (checks.sha256 && lower(*checks.sha256) != file.sha256) {
      InstallFailure f;
      f.step = InstallStep::Digest;
      f.expected = lower(*checks.sha256);
      f.got = file.sha256;
      return Err(std::move(f));
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      keep();
      return failure(InstallStep::Commit, errno_text(errno));
    }
    keep();
    flush_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
    return file;
  }

 private:
  Partial(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  fs::path path_;
  bool remove_ = true;
};

// Opens a copy's source: a regular file, read without waiting on a pipe or a device.
Result<int, InstallFailure> open_source(const fs::path& source) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure(InstallStep::Source, errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(InstallStep::Source, "not a regular file");
  }
  return fd;
}

}  // namespace

std::string InstallFailure::reason() const {
  if (!text.empty()) return text;
  switch (step) {
    case InstallStep::Busy:
      return "another install of it is running";
    case InstallStep::TooSmall:
      return "it holds only " + std::to_string(bytes) + " bytes";
    case InstallStep::Signature:
      return "it does not begin as a file of its kind does";
    case InstallStep::Digest:
      return "its SHA-256 is " + got + ", expected " + expected;
    default:
      break;
  }
  return "it could not be put in place";
}

fs::path partial_path_for(const fs::path& target) {
  fs::path partial = target;
  partial += ".part";
  return partial;
}

Result<InstalledFile, InstallFailure> fetch_and_install(const std::string& url,
                                                        const fs::path& target,
                                                        const InstallChecks& checks,
                                                        const FetchOptions& options) {
  Partial partial = ZAVREN_TRY(Partial::open(partial_path_for(target)));
  auto fetched = fetch_into(url, partial.fd(), options);
  if (!fetched) {
    const FetchFailure& f = fetched.error();
    switch (f.stage) {
      case FetchStage::Request:
        return failure(InstallStep::Request, f.text);
      case FetchStage::Interrupted:
        partial.keep();
        return failure(InstallStep::Interrupted, f.text);
      case FetchStage::DiskWrite:
        break;
    }
    partial.keep();
    return failure(InstallStep::Write, f.text);
  }
  return partial.commit(target, checks, InstalledFile{fetched->sha256, fetched->bytes});
}

Result<InstalledFile, InstallFailure> copy_and_install(const fs::path& source,
                                                       const fs::path& target,
                                                       const InstallChecks& checks) {
  const int in = ZAVREN_TRY(open_source(source));
  // A source of another kind is refused before a byte is copied; the copy is checked again.
  if (!checks.signature.empty() && !begins_with(in, checks.signature)) {
    ::close(in);
    return failure(InstallStep::Signature);
  }
  auto partial = Partial::open(partial_path_for(target));
  if (!partial) {
    ::close(in);
    return Err(std::move(partial).error());
  }
  const bool hash = checks.sha256 || checks.report_digest;
  Sha256 sha;
  InstalledFile file;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(in);
      return failure(InstallStep::Write, errno_text(error));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t wrote = ::write(partial->fd(), buffer.data() + done, n - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        const int error = wrote < 0 ? errno : EIO;
        ::close(in);
        return failure(InstallStep::Write, errno_text(error));
      }
      done += wrote;
    }
    if (hash) sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    file.bytes += static_cast<std::uint64_t>(n);
  }
  ::close(in);
  if (hash) file.sha256 = sha.finish_hex();
  return partial->commit(target, checks, std::move(file));
}

bool remove_abandoned_partial(const fs::path& target, std::chrono::system_clock::time_point now) {
  const fs::path path = partial_path_for(target);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  struct stat at {};
  // Locked by the sweep, so no install starts on it while it goes.
  const bool abandoned =
      ::fstat(fd, &st) == 0 && is_own_file(st) &&
      std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + kLeftoverQuietTime <= now &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &at) == 0 && same_file(st, at);
  const bool removed = abandoned && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace zavren::support
