// Free-text search over the session index in English, Spanish and Polish, and burst grouping by
// difference hash.
//
// Thread safety: pure functions over the entries they are given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/semantic_search/session_index.hpp"

namespace zavren::semantic_search {

struct SemanticSearchHit {
  std::string path;
  std::string filename;
  float score = 0.0f;                     // 0.3..1
  std::vector<std::string> matched_tags;  // every tag of the entry
  bool operator==(const SemanticSearchHit&) const = default;
};

struct BurstGroup {
  std::uint32_t group_id = 0;  // from 1, in the order of the seeds
  std::string best_path;
  std::string best_filename;
  std::vector<std::string> member_paths;  // the seed first, then in index order
  float best_sharpness = 0.0f;
  bool operator==(const BurstGroup&) const = default;
};

// Burst members differ from their seed in at most this many hash bits.
inline constexpr int kBurstHashDistance = 10;

// Hits scoring at least 0.3, best first; equal scores keep index order. An empty or blank query
// gives nothing.
std::vector<SemanticSearchHit> search_semantic_index(const std::vector<SemanticIndexEntry>& index,
                                                     std::string_view query);

// Every entry in exactly one group; candidates are compared with the seed only.
std::vector<BurstGroup> group_bursts(const std::vector<SemanticIndexEntry>& index);

}  // namespace zavren::semantic_search

namespace zavren::contracts::json {

template <>
struct RecordJson<semantic_search::SemanticSearchHit> {
  using R = semantic_search::SemanticSearchHit;
  static constexpr std::string_view name = "SemanticSearchHit";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::path>("path"), field<&R::filename>("filename"),
                                        field<&R::score>("score"),
                                        field<&R::matched_tags>("matchedTags")};
};

template <>
struct RecordJson<semantic_search::BurstGroup> {
  using R = semantic_search::BurstGroup;
  static constexpr std::string_view name = "BurstGroup";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::group_id>("groupId"), field<&R::best_path>("bestPath"),
      field<&R::best_filename>("bestFilename"), field<&R::member_paths>("memberPaths"),
      field<&R::best_sharpness>("bestSharpness")};
};

// Compiled once, in search.cpp.
extern template struct RecordIo<semantic_search::SemanticSearchHit>;
extern template struct RecordIo<semantic_search::BurstGroup>;

}  // namespace zavren::contracts::json
