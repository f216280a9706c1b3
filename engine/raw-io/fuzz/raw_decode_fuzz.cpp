// Fuzz target of camera raw and DNG input: the raw road of the import (sensor data, else the
// embedded preview) on a file holding the input, as the studio opens a photo from disk.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "zavren/raw_io/photo_import.hpp"

namespace {

// One file per fuzzing process, rewritten with each input and removed at exit.
class InputFile {
 public:
  InputFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zavren-raw-fuzz-XXXXXX.dng").string();
    fd_ = ::mkstemps(pattern.data(), 4);
    if (fd_ < 0) __builtin_trap();
    path_ = pattern;
  }
  ~InputFile() {
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& write(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zavren::raw_io;
  static InputFile file;
  const std::filesystem::path& path = file.write(data, size);
  DecodeLimits limits;
  limits.max_pixels = 4'000'000;
  limits.max_file_bytes = 1'000'000;
  if (auto photo = decode_raw_linear(path, limits)) {
    const auto& img = photo->image;
    if (std::size_t{img.width()} * img.height() > limits.max_pixels) __builtin_trap();
  }
  return 0;
}
