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
#include "zavren/support/sha256.hpp"

namespace zavren::provider_onnx_local {

// The streaming digest lives with the shared helpers; downloads and caches use the same one.
using support::Sha256;

// The file's digest, read in blocks of 65,536 bytes. Failures: Io "Cannot open model {} for
// SHA-256: {}" and "Read error hashing {}: {}" (the path, the system's error text).
Result<std::string, contracts::EngineError> sha256_file(const std::filesystem::path& path);

}  // namespace zavren::provider_onnx_local
