#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/support/atomic_file.hpp"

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

// The system calls end a path at its first NUL character, so a path holding one would name
// another file than the caller's (a photo path "a.txt\0x" would write its sidecar to "a.txt").
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

constexpr std::string_view kNulInPath = "the path contains a NUL character";

}  // namespace

Result<std::filesystem::path, contracts::EngineError> make_unique_private_dir(
    const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Err(contracts::EngineError::Storage(
        describe(parent, "cannot create a private folder in", errno)));
  }
  return std::filesystem::path(pattern);
}

Result<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                          std::string_view content) {
  auto fail = [](ReplaceStage stage, std::string message, int error = 0) {
    return Err(ReplaceFailure{stage, std::move(message), error});
  };
  if (holds_nul(target)) return fail(ReplaceStage::TempWrite, std::string(kNulInPath));
  // Sidecars and the other files of the store are this user's only. The temporary name carries
  // the process id, so a later run tells a leftover of a killed save from a live one's file.
  auto replaced = support::write_file_atomically(target, content);
  if (replaced) return {};
  const support::AtomicWriteError& e = replaced.error();
  switch (e.step) {
    case support::AtomicWriteStep::Create:
      return fail(ReplaceStage::TempWrite, describe(e.path, "cannot create", e.error), e.error);
    case support::AtomicWriteStep::Write:
      return fail(ReplaceStage::TempWrite, describe(e.path, "cannot write", e.error), e.error);
    case support::AtomicWriteStep::Flush:
      return fail(ReplaceStage::TempWrite, describe(e.path, "cannot flush", e.error), e.error);
    case support::AtomicWriteStep::Close:
      return fail(ReplaceStage::TempWrite, describe(e.path, "cannot close", e.error), e.error);
    case support::AtomicWriteStep::Rename:
      break;
  }
  return fail(ReplaceStage::Rename, describe(e.path, "cannot rename over", e.error), e.error);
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
