// The offline index of a session's photos, measured from the pixels alone: scene statistics of a
// 64 × 64 copy, up to eight scene tags, a sharpness score and a 64-bit difference hash of a
// 9 × 8 grey copy. Kept in memory only.
//
// Thread safety: pure functions; build_semantic_index spreads the photos over the shared pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"

namespace zavren::semantic_search {

struct SemanticIndexEntry {
  std::string path;
  std::string filename;           // last component of path; empty when it has none
  std::vector<std::string> tags;  // in rule order: "portrait", "wedding_bride", ...
  std::uint64_t dhash = 0;
  float mean_luma = 0.0f;
  float mean_warmth = 0.0f;
  float mean_saturation = 0.0f;
  float skin_ratio = 0.0f;
  float sky_ratio = 0.0f;
  float green_ratio = 0.0f;
  float white_ratio = 0.0f;
  float dark_ratio = 0.0f;
  float sharpness = 0.0f;  // 0..100
  bool operator==(const SemanticIndexEntry&) const = default;
};

// The entry of a decoded picture (stored pixel order, no orientation applied).
SemanticIndexEntry tag_image(const contracts::ImageRgba8& image, std::string path);

// Decodes the file (ordinary image files; camera raw files and unknown extensions give nothing)
// and tags it; nothing when it cannot be read.
std::optional<SemanticIndexEntry> tag_photo(const std::string& path);

// One entry per decodable path, in the order of `paths`. `progress`, when given, is called after
// each photo with the number done so far (from any worker thread, never two at once).
std::vector<SemanticIndexEntry> build_semantic_index(
    const std::vector<std::string>& paths,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {});

}  // namespace zavren::semantic_search
