// Helpers of the provider tests: a private temporary folder, small files, module settings
// whose registry points at test files, and a 24 MP picture with a face in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/provider_onnx_local/module_registry.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::provider_onnx_local::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zavren-ai-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The SHA-256 of a run of floats' bytes (a tensor or a list of candidates).
inline std::string float_digest(std::span<const float> values) {
  support::Sha256 sha;
  sha.update(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()));
  return sha.finish_hex();
}

// A 6000 x 4000 photo: `portrait` enlarged six times by repeating its pixels, placed off centre on
// a gradient with fine noise (so that many of the reduced values fall close to a rounding
// boundary).
inline contracts::ImageRgba8 portrait_in_24mp(const contracts::ImageRgba8& portrait) {
  const std::uint32_t w = 6000, h = 4000, k = 6, left = 1900, top = 500;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      noise = noise * 1664525u + 1013904223u;
      const std::uint32_t sx = (x - left) / k, sy = (y - top) / k;
      if (x >= left && y >= top && sx < portrait.width() && sy < portrait.height()) {
        std::memcpy(p, portrait.data().data() + (std::size_t{sy} * portrait.width() + sx) * 4, 4);
      } else {
        p[0] = static_cast<std::uint8_t>(x * 200 / w + (noise >> 29));
        p[1] = static_cast<std::uint8_t>(y * 180 / h + (noise >> 26 & 7));
        p[2] = static_cast<std::uint8_t>(90 + (noise >> 23 & 15));
        p[3] = 255;
      }
    }
  }
  return std::move(contracts::ImageRgba8::from_raw(w, h, std::move(px))).value();
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A model file of `size` bytes whose content depends on `seed`.
inline std::string model_bytes(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i * 7));
  return s;
}

// The build's registry with every address and digest replaced; resource roots empty.
inline ModuleSourceSettings settings_without_sources() {
  ModuleSourceSettings s = ModuleSourceSettings::defaults();
  for (ModuleDefinition& d : s.registry) {
    d.download_url.reset();
    d.expected_sha256.reset();
  }
  s.resource_roots.clear();
  s.face_detector.download_url.reset();
  return s;
}

inline ModuleDefinition* find_definition(ModuleSourceSettings& s, const std::string& id) {
  for (ModuleDefinition& d : s.registry) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

}  // namespace zavren::provider_onnx_local::testing
