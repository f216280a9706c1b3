// Files the raw-io tests write: each test program writes into a folder of its own under the
// system's temporary folder, so test programs run side by side never share a file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace zavren::raw_io::testing {

// This test program's folder, created on first use and removed with what it holds when the
// program ends.
inline std::filesystem::path scratch_dir() {
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zavren_raw_io_tests_" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  std::filesystem::create_directories(folder.path);
  return folder.path;
}

// `bytes` written to `name` in scratch_dir(); returns the file's path.
inline std::filesystem::path write_temp(const std::string& name,
                                        const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path p = scratch_dir() / name;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return p;
}

}  // namespace zavren::raw_io::testing
