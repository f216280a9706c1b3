// The client proofing gallery: one self-contained HTML page with every photo embedded as a small
// JPEG, a watermark over each, and a script with which the client marks favourites and saves them
// as a picks file ("client_selection.zavren-picks.json").
//
// Every text the page embeds is escaped for where it lands: the title and the watermark in the
// markup as HTML text, the file names, title and watermark in the inline script as JSON whose
// "<", ">", "&" are written as \u escapes, so no file name can close the script. The cards are
// built from text nodes, never from markup.
//
// Thread safety: no shared state; runs on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::macros_xmp {

inline constexpr std::size_t kMaxProofingPhotos = 180;
inline constexpr std::uint32_t kProofingPreviewEdge = 720;

struct ProofingGallery {
  std::uint64_t photo_count = 0;      // photos embedded
  std::uint64_t file_size_bytes = 0;  // bytes of the page written
};

// Embeds the first 180 paths (a path that cannot be decoded is left out and still counts) fitted
// into 720 × 720 as quality-75 JPEG, and writes the page to `output` under a temporary name that
// is renamed over it. An empty list is InvalidParameter "Select at least 1 photo for client
// proofing"; a failed write is Export "Write gallery HTML failed: <reason>", and the previous
// file at `output` stays as it was.
Result<ProofingGallery, contracts::EngineError> build_client_proofing_gallery(
    const std::vector<std::string>& photo_paths, std::string_view title, std::string_view watermark,
    const std::filesystem::path& output);

// The page text for photo entries already encoded (file name, JPEG data URL); the part of the
// build that the tests read.
std::string proofing_page_html(const std::vector<std::pair<std::string, std::string>>& photos,
                               std::string_view title, std::string_view watermark);

}  // namespace zavren::macros_xmp
