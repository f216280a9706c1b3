// SHA-256 (FIPS 180-4) as 64 lowercase hexadecimal digits: a streaming digest for data that
// arrives in pieces (downloads, sampled pixels) and the digest of a whole file.
//
// Thread safety: a Sha256 is used by one thread at a time; sha256_file may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::provider_onnx_local {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is not usable afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The file's digest, read in blocks of 65,536 bytes. Failures: Io "Cannot open model {} for
// SHA-256: {}" and "Read error hashing {}: {}" (the path, the system's error text).
Result<std::string, contracts::EngineError> sha256_file(const std::filesystem::path& path);

}  // namespace zavren::provider_onnx_local
