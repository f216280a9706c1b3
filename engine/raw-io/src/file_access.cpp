/*
 * Loads regular files into memory, whole or up to a byte cap, and checks or repairs UTF-8 for path
 * text. Both readers open through open_regular, size their buffer from its fstat result, fill it
 * with read_all and close the descriptor before they look at the outcome. read_regular_file
 * refuses a file over the cap and says why, while read_file_prefix cuts at the cap and turns a
 * failure into nullopt.
 */
#include "zavren/raw_io/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zavren/contracts/utf8.hpp"

namespace zavren::raw_io {

using contracts::EngineError;
namespace {

// Opens without blocking (a FIFO would otherwise wait for a writer) and checks the opened file,
// not the name, so the check and the read see the same file.
int open_regular(const std::filesystem::path& path, struct stat& st, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    // The text is taken before close, which may overwrite errno.
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Fills `out` with exactly `n` bytes or fails, looping because one pread may return fewer than
// asked. With `n` zero it succeeds without reading.
bool read_all(int fd, std::uint8_t* out, std::uint64_t n, std::string& why) {
  std::uint64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    // End of file before `n` bytes means the file is now shorter than fstat said; failing keeps
    // the buffer's unread zeros from passing as content.
    if (got == 0) {
      why = "file shrank while reading";
      return false;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
  struct stat st {};
  std::string why;
  const int fd = open_regular(path, st, why);
  if (fd < 0) return std::nullopt;
  // A 10000-byte file with a cap of 4096 gives 4096 bytes; an empty file or a zero cap gives an
  // empty vector, not nullopt.
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes);
  std::vector<std::uint8_t> out(n);
  const bool ok = read_all(fd, out.data(), n, why);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

Result<std::vector<std::uint8_t>, EngineError> read_regular_file(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes) {
  struct stat st {};
  std::string why;
  const int fd = open_regular(path, st, why);
  if (fd < 0) return Err(EngineError::Io(why));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the buffer is allocated; a size equal to the limit passes.
  if (size > max_bytes) {
    ::close(fd);
    return Err(EngineError::Io("file too large (" + std::to_string(size) + " bytes, limit " +
                               std::to_string(max_bytes) + ")"));
  }
  std::vector<std::uint8_t> out(size);
  const bool ok = read_all(fd, out.data(), size, why);
  ::close(fd);
  if (!ok) return Err(EngineError::Io(why));
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    const unsigned c = p[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0 yet takes two bytes), surrogates and values past
    // the last code point.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    // Longest valid sequence starting here, 1..4 bytes.
    bool matched = false;
    for (std::size_t len = 1; len <= 4 && i + len <= s.size(); ++len) {
      if (is_valid_utf8(s.substr(i, len))) {
        out.append(s.substr(i, len));
        i += len;
        matched = true;
        break;
      }
    }
    if (!matched) {
      // One replacement mark per bad byte, then on by a single byte so that a valid character
      // right after it is kept: E2 82 41 becomes two marks and "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& path) {
  return contracts::utf8_path_text(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(contracts::path_from_utf8_text(text));
}

std::string path_display_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace zavren::raw_io
