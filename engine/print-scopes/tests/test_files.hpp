// What the print and scopes tests share: a private folder per test, solid test pictures, small
// PNG files and the output of another program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::print_scopes::testing {

// Owns a fresh folder for the life of the object. The destructor deletes it with all its contents,
// so paths from file() and path() must not be used after that.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "print-scopes-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and returns the same buffer, hence the
    // writable local string, which path_ then copies.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code a failed removal is ignored. The other overload would throw out of a
    // destructor, which ends the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Only joins the names; the file itself is not created.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline contracts::ImageRgba8 solid(std::uint32_t w, std::uint32_t h,
                                   std::array<std::uint8_t, 3> rgb, std::uint8_t alpha = 255) {
  // The product is formed in std::size_t, so a large width and height do not overflow 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = rgb[0];
    px[i + 1] = rgb[1];
    px[i + 2] = rgb[2];
    px[i + 3] = alpha;
  }
  // The buffer holds exactly w x h x 4 bytes, the size that belongs to these dimensions, so the
  // result is unwrapped without a test.
  return std::move(contracts::ImageRgba8::from_raw(w, h, std::move(px))).value();
}

inline void set_pixel(contracts::ImageRgba8& image, std::uint32_t x, std::uint32_t y,
                      std::array<std::uint8_t, 3> rgb) {
  // Four bytes per pixel, row by row: (99, 49) in a picture 100 wide starts at byte (49 x 100 +
  // 99) x 4 = 19,996. The coordinates are not checked and must lie inside the picture. Alpha keeps
  // its value.
  std::uint8_t* p = image.pixels().data() + (std::size_t{y} * image.width() + x) * 4;
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
}

inline std::array<std::uint8_t, 3> pixel(const contracts::ImageRgba8& image, std::uint32_t x,
                                         std::uint32_t y) {
  const std::uint8_t* p = image.data().data() + (std::size_t{y} * image.width() + x) * 4;
  return {p[0], p[1], p[2]};
}

inline void write_png(const std::string& path, const contracts::ImageRgba8& image) {
  std::vector<std::uint8_t> rgb;
  // The encoder takes three bytes per pixel, so every fourth byte, the alpha, is left out.
  for (std::size_t i = 0; i < image.data().size(); i += 4) {
    rgb.insert(rgb.end(), image.data().begin() + i, image.data().begin() + i + 3);
  }
  auto png = raw_io::encode_png_rgb(rgb, image.width(), image.height());
  // A fatal assertion needs a function returning void. It leaves only this function, so the
  // calling test goes on without the file.
  ASSERT_TRUE(png);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), png->size());
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators deliver raw bytes without skipping white space. A file that cannot be
  // opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The standard output of a shell command.
inline std::string run(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that could not be opened looks the same to the caller as a command that printed
  // nothing. The exit status is not passed on either.
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace zavren::print_scopes::testing
