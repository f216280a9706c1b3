/*
 * Checks search ranking and burst grouping on hand-made entries, without decoding any picture. A
 * small session in which each photo stands out in one statistic is queried in English, Spanish and
 * Polish, and the hits are compared by file name and order. Burst cases set hashes and sharpness
 * directly, so each expected group follows from counting bits.
 */
#include "zavren/semantic_search/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::semantic_search {
namespace {

// The mid values keep unrelated terms quiet: a saturation of 0 would add 8 × 0.14 = 1.12 to every
// photo in a monochrome query. A luma of 0.5 still leaves 0.5 for night queries.
SemanticIndexEntry entry(std::string filename) {
  SemanticIndexEntry e;
  // The path has to be built before the name is moved from.
  e.path = "/s/" + filename;
  e.filename = std::move(filename);
  e.mean_luma = 0.5f;
  e.mean_saturation = 0.3f;
  return e;
}

std::vector<std::string> filenames(const std::vector<SemanticSearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.filename);
  return out;
}

// A session of one photo strong in each statistic.
std::vector<SemanticIndexEntry> session() {
  std::vector<SemanticIndexEntry> index;
  index.push_back(entry("face.jpg"));
  index.back().skin_ratio = 0.3f;
  index.back().tags = {"portrait"};
  index.push_back(entry("beach.jpg"));
  index.back().sky_ratio = 0.5f;
  index.push_back(entry("sunset.jpg"));
  index.back().mean_warmth = 0.15f;
  index.push_back(entry("night.jpg"));
  index.back().mean_luma = 0.1f;
  index.back().dark_ratio = 0.8f;
  index.push_back(entry("mono.jpg"));
  index.back().mean_saturation = 0.01f;
  return index;
}

TEST(SemanticSearch, QueriesInThreeLanguages) {
  struct Row {
    std::string_view query;
    std::vector<std::string> hits;
  };
  // For "dark", night.jpg is capped at 1 and the other four tie at 1 − 0.5 = 0.5, so they follow
  // in index order. "blanco y negro" brings in face.jpg through the wedding group, 2 × 0.3 = 0.6.
  // "slub" without its accent matches nothing, and "mono" hits by file name alone.
  const Row rows[] = {
      {"beach", {"beach.jpg"}},
      {"playa", {"beach.jpg"}},
      {"PLAŻA", {"beach.jpg"}},
      {"sunset", {"sunset.jpg"}},
      {"atardecer", {"sunset.jpg"}},
      {"zachód słońca", {"sunset.jpg"}},
      {"dark", {"night.jpg", "face.jpg", "beach.jpg", "sunset.jpg", "mono.jpg"}},
      {"oscuro", {"night.jpg", "face.jpg", "beach.jpg", "sunset.jpg", "mono.jpg"}},
      {"ciemne", {"night.jpg", "face.jpg", "beach.jpg", "sunset.jpg", "mono.jpg"}},
      {"retrato", {"face.jpg"}},
      {"blanco y negro", {"mono.jpg", "face.jpg"}},
      {"   ", {}},
      {"", {}},
      {"slub", {}},
      {"mono", {"mono.jpg"}},
  };
  const auto index = session();
  for (const Row& row : rows) {
    EXPECT_EQ(filenames(search_semantic_index(index, row.query)), row.hits) << row.query;
  }
  EXPECT_TRUE(search_semantic_index({}, "beach").empty());
}

TEST(SemanticSearch, ScoresAreCappedAndReportEveryTag) {
  const auto hits = search_semantic_index(session(), "face");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
  EXPECT_EQ(hits[0].matched_tags, std::vector<std::string>{"portrait"});
  auto weak = session();
  // 4.2 × 0.05 = 0.21 is below 0.3. The query is "portrait" because "face" would also match the
  // file name and add a full point.
  weak[0].skin_ratio = 0.05f;
  EXPECT_TRUE(search_semantic_index(weak, "portrait").empty());
  EXPECT_EQ(
      contracts::json::to_json_text(hits[0]),
      R"({"path":"/s/face.jpg","filename":"face.jpg","score":1.0,"matchedTags":["portrait"]})");
}

TEST(BurstGrouping, MembersAreComparedWithTheSeedOnly) {
  struct Row {
    const char* what;
    std::vector<std::uint64_t> hashes;
    std::vector<float> sharpness;
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> best;
  };
  // Ten and eleven set bits, so their distances from a zero seed lie on either side of the limit.
  // The two differ from each other by one bit, yet the third photo still stays out.
  const std::uint64_t ten = 0x3FF, eleven = 0x7FF;
  // In the "not transitive" row neighbours differ by 6 bits, but the third hash has 12 bits set
  // and is too far from the seed. Its equal sharpness values also show that the later photo wins a
  // tie.
  const Row rows[] = {
      {"distance 10 joins, 11 does not",
       {0, ten, eleven},
       {1, 2, 3},
       {{"/s/0", "/s/1"}, {"/s/2"}},
       {"/s/1", "/s/2"}},
      {"not transitive",
       {0, 0x3F, 0x3F << 6 | 0x3F},
       {5, 5, 5},
       {{"/s/0", "/s/1"}, {"/s/2"}},
       {"/s/1", "/s/2"}},
      {"distant hashes stay apart",
       {0, ~0ull, 0xFFFF0000ull},
       {1, 1, 1},
       {{"/s/0"}, {"/s/1"}, {"/s/2"}},
       {"/s/0", "/s/1", "/s/2"}},
      {"sharpest wins", {0, 1, 2}, {9, 3, 4}, {{"/s/0", "/s/1", "/s/2"}}, {"/s/0"}},
      {"empty", {}, {}, {}, {}},
  };
  for (const Row& row : rows) {
    std::vector<SemanticIndexEntry> index;
    for (std::size_t i = 0; i < row.hashes.size(); ++i) {
      // Names are the positions, which gives the paths "/s/0", "/s/1" and so on used in the rows.
      index.push_back(entry(std::to_string(i)));
      index.back().dhash = row.hashes[i];
      index.back().sharpness = row.sharpness[i];
    }
    const auto groups = group_bursts(index);
    // Fatal on purpose: the loop below indexes the expected lists by group number.
    ASSERT_EQ(groups.size(), row.groups.size()) << row.what;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(groups[g].group_id, g + 1) << row.what;
      EXPECT_EQ(groups[g].member_paths, row.groups[g]) << row.what;
      EXPECT_EQ(groups[g].best_path, row.best[g]) << row.what;
    }
  }
}

}  // namespace
}  // namespace zavren::semantic_search
