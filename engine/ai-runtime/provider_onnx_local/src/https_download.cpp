/*
 * Downloads a model file through the shared fetch-and-install helper and translates the step at
 * which it failed into an engine error. The expected digest is handed to the helper with the
 * request, and on success the digest it reports is returned. A digest mismatch becomes
 * InvalidParameter, while every other failure becomes Io.
 */
#include "https_download.hpp"

#include "zavren/support/install_file.hpp"

namespace zavren::provider_onnx_local::detail {

using contracts::EngineError;

Result<std::string, EngineError> download_verified_model(const std::string& url,
                                                         const std::filesystem::path& destination,
                                                         std::string_view expected,
                                                         const DownloadOptions& options) {
  support::FetchOptions fetch;
  fetch.ca_file = options.ca_file;
  fetch.timeout_seconds = options.timeout_seconds;
  support::InstallChecks checks;
  checks.sha256 = std::string(expected);
  auto installed = support::fetch_and_install(url, destination, checks, fetch);
  if (installed) return std::move(installed->sha256);
  const support::InstallFailure& f = installed.error();
  // The texts match the list in the header, so a change here needs one there.
  switch (f.step) {
    case support::InstallStep::Request:
      return Err(EngineError::Io(
          "Failed downloading official ONNX pack (connect once to download, or use 'Import "
          ".onnx' offline): " +
          f.text));
    case support::InstallStep::Interrupted:
      return Err(EngineError::Io("Download interrupted: " + f.text));
    case support::InstallStep::Write:
      return Err(EngineError::Io("Disk write error: " + f.text));
    case support::InstallStep::Digest:
      return Err(EngineError::InvalidParameter(
          "SHA-256 verification FAILED after download! Expected " + f.expected + ", got " + f.got));
    case support::InstallStep::Commit:
      return Err(EngineError::Io("Cannot finalize verified ONNX model: " + f.text));
    // Steps without a case of their own are reported below as a failure to create the partial
    // file.
    default:
      break;
  }
  return Err(EngineError::Io("Cannot create temp model file: " + f.reason()));
}

}  // namespace zavren::provider_onnx_local::detail
