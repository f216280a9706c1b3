// One HTTPS GET whose body streams into a file while it is hashed.
//
// Thread safety: each call uses its own transfer; calls may run on several threads.
#pragma once

#include <filesystem>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::provider_onnx_local::detail {

struct DownloadOptions {
  std::string ca_file;         // empty: the system's certificates
  long timeout_seconds = 300;  // the whole exchange, connecting to the end of the body
};

// Downloads `url` (HTTPS only, certificates checked, redirects followed) into `partial`, created
// at the first byte of the body, and returns the body's SHA-256. Failures (all Io):
//   "Failed downloading official ONNX pack (connect once to download, or use 'Import .onnx'
//    offline): {}"   no connection, error status, time limit before the body
//   "Cannot create temp model file: {}"
//   "Download interrupted: {}"   the body ended early, stalled past the time limit or broke
//   "Disk write error: {}"
// After a failure once the body has begun, the partial file stays as it is.
Result<std::string, contracts::EngineError> download_hashed(const std::string& url,
                                                            const std::filesystem::path& partial,
                                                            const DownloadOptions& options);

}  // namespace zavren::provider_onnx_local::detail
