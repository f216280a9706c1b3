// Helpers of the provider tests: a private temporary folder, small files, and module settings
// whose registry points at test files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zavren/provider_onnx_local/module_manager.hpp"
#include "zavren/provider_onnx_local/module_registry.hpp"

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
