/*
 * Computes the SHA-256 of a file as hexadecimal text, reading it block by block so that memory use
 * stays the same however large the model is. Failures to open or read come back as Io errors
 * naming the path.
 */
#include "zavren/provider_onnx_local/sha256.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zavren::provider_onnx_local {

Result<std::string, contracts::EngineError> sha256_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return Err(contracts::EngineError::Io(std::string("Cannot open model ")
                                              .append(path.string())
                                              .append(" for SHA-256: ")
                                              .append(std::strerror(errno))));
  }
  Sha256 sha;
  std::vector<std::uint8_t> block(65536);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), f);
    if (n > 0) sha.update(std::span<const std::uint8_t>(block.data(), n));
    // A short block means end of file or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second, empty read to end.
    if (n < block.size()) {
      if (std::ferror(f)) {
        // Saved first, because fclose may change errno.
        const int err = errno;
        std::fclose(f);
        return Err(contracts::EngineError::Io(std::string("Read error hashing ")
                                                  .append(path.string())
                                                  .append(": ")
                                                  .append(std::strerror(err))));
      }
      break;
    }
  }
  std::fclose(f);
  return sha.finish_hex();
}

}  // namespace zavren::provider_onnx_local
