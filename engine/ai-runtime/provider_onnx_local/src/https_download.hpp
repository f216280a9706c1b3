// One model file from the network: an HTTPS GET whose body streams into the model's partial file
// while it is hashed, put in place only with the expected digest (support::fetch_and_install).
//
// Thread safety: each call uses its own transfer; calls may run on several threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::provider_onnx_local::detail {

struct DownloadOptions {
  std::string ca_file;         // empty: the system's certificates
  long timeout_seconds = 300;  // the whole exchange, connecting to the end of the body
};

// Downloads `url` (HTTPS only, certificates checked, redirects followed) and renames it over
// `destination` once its SHA-256 is `expected`; the digest. Failures:
//   Io "Failed downloading official ONNX pack (connect once to download, or use 'Import .onnx'
//    offline): {}"   no connection, error status, time limit before the body
//   Io "Cannot create temp model file: {}"
//   Io "Download interrupted: {}"   the body ended early, stalled past the time limit or broke
//   Io "Disk write error: {}"
//   InvalidParameter "SHA-256 verification FAILED after download! Expected {}, got {}"
//   Io "Cannot finalize verified ONNX model: {}"
// An interrupted body or a failed write leaves the partial file as it is; the next attempt
// replaces it.
Result<std::string, contracts::EngineError> download_verified_model(
    const std::string& url, const std::filesystem::path& destination, std::string_view expected,
    const DownloadOptions& options);

}  // namespace zavren::provider_onnx_local::detail
