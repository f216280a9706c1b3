#include "text_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zavren/contracts/utf8.hpp"

namespace zavren::macros_xmp::detail {

namespace {

constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string system_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

Result<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Err(system_error_text(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got > 0) {
      if (text.size() + got > kMaxTextBytes) return Err(std::string("file is larger than 64 MiB"));
      text.append(buffer, got);
    }
    if (got < sizeof buffer) {
      if (std::ferror(file.get())) return Err(system_error_text(errno));
      break;
    }
  }
  if (!contracts::is_valid_utf8(text))
    return Err(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace zavren::macros_xmp::detail
