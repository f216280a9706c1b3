// Helpers of the exporter tests: temporary folders, small images, a PNG writer for logos and
// readers of the written files.
#pragma once

#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"

namespace zavren::exporter::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // The process id separates test programs running at once, and the counter separates folders
    // within one program.
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("zavren_export_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // A process id can come round again, so a folder left by an earlier run is cleared first.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty vector, not an error, so check the size before
// indexing.
inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline contracts::ImageRgba8 gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // Dividing by w - 1 makes the last column exactly 255: for w = 640, x = 639 gives 639 * 255
      // / 639. A width of 1 divides by 1 instead of 0.
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      // Wraps to 0 after 255 along the diagonal, so neighbouring pixels differ even where the two
      // ramps stand still.
      p[2] = static_cast<std::uint8_t>((x + y) & 255);
      p[3] = alpha;
    }
  }
  return contracts::ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// The value goes into all four channels, alpha included: solid(w, h, 20) is nearly transparent.
inline contracts::ImageRgba8 solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return contracts::ImageRgba8::from_raw(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, v))
      .value();
}

// Writes an RGBA PNG (for logos with transparency).
inline void write_rgba_png(const std::string& path, const contracts::ImageRgba8& img) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, img.width(), img.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    // Rows are packed without padding, so the stride is width * 4.
    png_write_row(png, img.data().data() + std::size_t{y} * img.width() * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace zavren::exporter::testing
