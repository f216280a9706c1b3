#include "https_download.hpp"

#include "zavren/support/https_fetch.hpp"

namespace zavren::provider_onnx_local::detail {

using contracts::EngineError;

Result<std::string, EngineError> download_hashed(const std::string& url,
                                                 const std::filesystem::path& partial,
                                                 const DownloadOptions& options) {
  support::FetchOptions fetch;
  fetch.ca_file = options.ca_file;
  fetch.timeout_seconds = options.timeout_seconds;
  auto fetched = support::fetch_to_file(url, partial, fetch);
  if (fetched) return std::move(fetched->sha256);
  const support::FetchFailure& f = fetched.error();
  switch (f.stage) {
    case support::FetchStage::Request:
      return Err(EngineError::Io(
          "Failed downloading official ONNX pack (connect once to download, or use 'Import "
          ".onnx' offline): " +
          f.text));
    case support::FetchStage::CreateFile:
      return Err(EngineError::Io("Cannot create temp model file: " + f.text));
    case support::FetchStage::Interrupted:
      return Err(EngineError::Io("Download interrupted: " + f.text));
    case support::FetchStage::DiskWrite:
      break;
  }
  return Err(EngineError::Io("Disk write error: " + f.text));
}

}  // namespace zavren::provider_onnx_local::detail
