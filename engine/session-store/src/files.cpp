#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "zavren/contracts/json/text_reader.hpp"

namespace zavren::session_store::files {

namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

std::string describe(const std::filesystem::path& path, std::string_view what, int error) {
  std::string text(what);
  text.append(" ").append(path.string()).append(": ").append(errno_text(error));
  return text;
}

// Closes a descriptor when it goes away.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's own error (a deferred write error shows up there).
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string suffix(6, 'a');
  for (char& c : suffix) c = kAlphabet[pick(engine)];
  return suffix;
}

// The system calls end a path at its first NUL character, so a path holding one would name
// another file than the caller's (a photo path "a.txt\0x" would write its sidecar to "a.txt").
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

constexpr std::string_view kNulInPath = "the path contains a NUL character";

}  // namespace

Result<std::filesystem::path, std::string> make_unique_private_dir(
    const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Err(describe(parent, "cannot create a private folder in", errno));
  }
  return std::filesystem::path(pattern);
}

Result<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                          std::string_view content) {
  auto fail = [](ReplaceStage stage, std::string message) {
    return Err(ReplaceFailure{stage, std::move(message)});
  };
  if (holds_nul(target)) return fail(ReplaceStage::TempWrite, std::string(kNulInPath));
  std::filesystem::path temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp = target;
    // The process id lets a later run tell a leftover of a killed save from a live one's file.
    temp += ".tmp." + std::to_string(::getpid()) + "-" + random_suffix();
    // Sidecars and the other files of the store are this user's only.
    raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw_fd < 0 && errno != EEXIST) {
      return fail(ReplaceStage::TempWrite, describe(temp, "cannot create", errno));
    }
  }
  if (raw_fd < 0) return fail(ReplaceStage::TempWrite, describe(temp, "cannot create", EEXIST));
  Fd fd(raw_fd);
  auto abandon = [&](ReplaceStage stage, std::string message) {
    ::unlink(temp.c_str());
    return fail(stage, std::move(message));
  };

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      return abandon(ReplaceStage::TempWrite, describe(temp, "cannot write", error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The content reaches the disk before the name does, so a crash or power loss never leaves
  // the sidecar name on a file whose blocks were not written.
  if (::fsync(fd.get()) != 0) {
    int error = errno;
    return abandon(ReplaceStage::TempWrite, describe(temp, "cannot flush", error));
  }
  if (fd.close_now() != 0) {
    int error = errno;
    return abandon(ReplaceStage::TempWrite, describe(temp, "cannot close", error));
  }
  // rename() replaces the old file atomically: readers see the old or the new content.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    return abandon(ReplaceStage::Rename, describe(target, "cannot rename over", error));
  }
  return {};
}

ReadOutcome read_file(const std::filesystem::path& path) {
  ReadOutcome outcome;
  if (holds_nul(path)) {
    outcome.error = std::string(kNulInPath);
    return outcome;
  }
  // O_NONBLOCK: opening a FIFO (or a link to one) put in place of the file would otherwise wait
  // for a writer forever. Only regular files are read; for them the flag changes nothing.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      outcome.missing = true;
    } else {
      outcome.error = describe(path, "cannot open", errno);
    }
    return outcome;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    outcome.error = describe(path, "cannot inspect", errno);
    return outcome;
  }
  if (!S_ISREG(st.st_mode)) {
    outcome.error = path.string() + " is not a regular file";
    return outcome;
  }
  // A stored text is never larger than the JSON reader accepts; a larger file (or a sparse one
  // of many gigabytes put in place of the sidecar) is refused before its bytes take memory.
  constexpr std::size_t kLimit = contracts::json::kMaxStoredTextBytes;
  if (static_cast<std::uint64_t>(st.st_size) > kLimit) {
    outcome.error =
        path.string() + ": " +
        contracts::json::stored_text_too_large_message(static_cast<std::size_t>(st.st_size));
    return outcome;
  }
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      outcome.error = describe(path, "cannot read", errno);
      outcome.content.clear();
      return outcome;
    }
    outcome.content.append(buffer, static_cast<std::size_t>(got));
    if (outcome.content.size() > kLimit) {  // the file grew while being read
      outcome.error = path.string() + ": " +
                      contracts::json::stored_text_too_large_message(outcome.content.size());
      outcome.content.clear();
      return outcome;
    }
  }
  return outcome;
}

}  // namespace zavren::session_store::files
