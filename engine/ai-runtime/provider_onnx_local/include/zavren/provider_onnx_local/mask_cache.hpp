// The mask cache: finished photo analyses kept on disk by photo fingerprint, so a photo that was
// analysed before with the same modules is answered without running a model.
//
// A cache file "<first 32 hex digits of the fingerprint>.zvmask.gz" holds one gzip member
// (level 1) of the compact JSON of one AiPhotoAnalysisResult. Files are written through the one
// writer (support::write_file_atomically: a temporary name, renamed over the target). Nothing
// expires; clearing removes every "gz" file of the folder.
//
// Thread safety: no lock; each operation is a few file-system calls. Two writers of one photo
// race and the last rename wins; a reader sees no file, the old one or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::provider_onnx_local {

struct MaskCacheStats {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

class MaskCache {
 public:
  // Creates the folder with its parents; Storage "Failed creating AI mask cache dir: {}".
  static Result<MaskCache, contracts::EngineError> create(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file_path(std::string_view fingerprint) const;

  // The stored analysis with fromCache true, or nothing when the file is missing or damaged,
  // or when it was stored for another fingerprint (its photoHash differs).
  std::optional<AiPhotoAnalysisResult> read(std::string_view fingerprint) const;
  // Storage "Mask cache serialize error: {}", "Mask cache gzip error: {}",
  // "Mask cache finish error: {}", "Mask cache write error: {}" or "Mask cache rename error: {}".
  Result<void, contracts::EngineError> write(std::string_view fingerprint,
                                             const AiPhotoAnalysisResult& result) const;
  // Removes every file with the extension "gz"; returns how many went.
  std::uint64_t delete_files() const;
  MaskCacheStats stats() const;

 private:
  explicit MaskCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// The hexadecimal digits of `text`, at most 32 of them, case kept.
std::string sanitize_cache_key(std::string_view text);

// SHA-256 over the width and height (4 bytes little-endian each), the key's bytes and the
// pixels: all of them up to 131,071 bytes, else the first 16 bytes of every run of
// 16 × floor(n / 65,536) bytes (at least 32).
std::string photo_fingerprint(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba, std::string_view cache_key);

}  // namespace zavren::provider_onnx_local
