// Helpers of the generative engine tests: a temporary folder and small files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zavren::generative_engine::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zavren-gen-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the test program.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::size_t bytes, char fill = 'x') {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  // One 64 KiB block is reused, so 70000 bytes go out as 65536 and then 4464; a zero size leaves
  // an empty file.
  std::string block(65536, fill);
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, block.size());
    f.write(block.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace zavren::generative_engine::testing
