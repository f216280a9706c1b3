/*
 * Ranks indexed photos against a typed query and gathers near-identical shots into bursts. A query
 * is normalised once and matched against the word table; each photo then sums the terms of the
 * matched groups, plus one point when its file name contains the query. Burst grouping is a greedy
 * pass in index order that compares the difference hashes stored in the entries. Neither function
 * looks at pixels or keeps state between calls, so results depend on the statistics already in the
 * index.
 */
#include "zavren/semantic_search/search.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::contracts::json {
// The header declares these two extern, so other translation units count on the definitions here.
// Dropping one can leave them with unresolved symbols at link time.
template struct RecordIo<semantic_search::SemanticSearchHit>;
template struct RecordIo<semantic_search::BurstGroup>;
}  // namespace zavren::contracts::json

namespace zavren::semantic_search {

namespace {

// A group of query words and the term it adds to a photo's score.
struct WordGroup {
  // Must be lower case, because they are looked up in the lowered query. They match as substrings,
  // so a stem covers its inflected forms: "ciem" is found in "ciemne".
  std::initializer_list<std::string_view> words;
  float (*term)(const SemanticIndexEntry&);
};

// Tested in this order; the park group comes before the sky group.
const WordGroup kGroups[] = {
    {{"retrato", "persona", "cara", "rostro", "bebe", "bebé", "niño", "portrait", "face", "person",
      "baby", "portret", "twarz", "osoba", "dziecko"},
     [](const SemanticIndexEntry& e) { return 4.2f * e.skin_ratio; }},
    {{"novia", "boda", "vestido", "blanco", "bride", "wedding", "dress", "ślub", "panna", "suknia"},
     [](const SemanticIndexEntry& e) { return 2.0f * e.skin_ratio + 2.2f * e.white_ratio; }},
    {{"parque", "bosque", "verde", "naturaleza", "árbol", "flor", "park", "forest", "nature",
      "green", "tree", "las", "natura", "zieleń"},
     [](const SemanticIndexEntry& e) { return 3.8f * e.green_ratio; }},
    {{"cielo", "playa", "mar", "azul", "exterior", "sky", "beach", "ocean", "blue", "outdoor",
      "niebo", "plaża", "morze"},
     [](const SemanticIndexEntry& e) { return 3.2f * e.sky_ratio; }},
    {{"atardecer", "dorado", "sol", "cálido", "sunset", "golden", "warm", "zachód", "złot"},
     [](const SemanticIndexEntry& e) { return std::max(5.0f * e.mean_warmth, 0.0f); }},
    {{"noche", "oscuro", "iglesia", "fiesta", "night", "dark", "evening", "noc", "ciem"},
     [](const SemanticIndexEntry& e) { return (1.0f - e.mean_luma) + 2.6f * e.dark_ratio; }},
    {{"blanco y negro", "b&n", "monocromo", "black and white", "b&w", "czarno"},
     [](const SemanticIndexEntry& e) {
       // Falls to zero at a mean saturation of 0.14 and above; 0.01 gives 8 × 0.13 = 1.04, a full
       // hit by itself.
       return std::max(8.0f * (0.14f - e.mean_saturation), 0.0f);
     }},
    {{"estudio", "claro", "fondo blanco", "studio", "bright", "jasn"},
     [](const SemanticIndexEntry& e) { return 0.6f * e.mean_luma + 2.5f * e.white_ratio; }},
};

constexpr float kHitScore = 0.3f;

}  // namespace

std::vector<SemanticSearchHit> search_semantic_index(const std::vector<SemanticIndexEntry>& index,
                                                     std::string_view query) {
  const std::string q = support::to_lower_unicode(contracts::trim_white_space(query));
  // An empty string is found in every file name, so without this return a blank query would give
  // each photo a full score.
  if (q.empty()) return {};
  std::vector<const WordGroup*> asked;
  for (const WordGroup& group : kGroups) {
    // A group is added once however many of its words occur, but several groups can be asked
    // together: "blanco y negro" selects both the wedding group, through "blanco", and the
    // monochrome group.
    if (std::any_of(group.words.begin(), group.words.end(),
                    [&](std::string_view w) { return q.find(w) != std::string::npos; })) {
      asked.push_back(&group);
    }
  }
  std::vector<SemanticSearchHit> hits;
  for (const SemanticIndexEntry& e : index) {
    // The whole query has to occur in the name; its words are not tried one by one.
    float score = support::to_lower_unicode(e.filename).find(q) != std::string::npos ? 1.0f : 0.0f;
    for (const WordGroup* group : asked) score += group->term(e);
    // The threshold sees the uncapped sum, while the stored score is capped at 1. Sums of 1.26 and
    // 2.98 therefore tie in the sort and stay in index order.
    if (score >= kHitScore) {
      hits.push_back(SemanticSearchHit{e.path, e.filename, std::min(score, 1.0f), e.tags});
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  return hits;
}

std::vector<BurstGroup> group_bursts(const std::vector<SemanticIndexEntry>& index) {
  std::vector<BurstGroup> groups;
  std::vector<std::uint8_t> assigned(index.size(), 0);
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (assigned[i]) continue;
    assigned[i] = 1;
    std::vector<std::size_t> members{i};
    for (std::size_t j = i + 1; j < index.size(); ++j) {
      // The XOR leaves a one for each differing bit. The comparison is with the seed `i`, not the
      // latest member, so a slow drift over many shots ends up split into several groups.
      if (!assigned[j] && std::popcount(index[i].dhash ^ index[j].dhash) <= kBurstHashDistance) {
        assigned[j] = 1;
        members.push_back(j);
      }
    }
    std::size_t best = members.front();
    for (std::size_t m : members) {
      // With >= the later of two equally sharp members wins.
      if (index[m].sharpness >= index[best].sharpness) best = m;
    }
    BurstGroup group;
    group.group_id = static_cast<std::uint32_t>(groups.size() + 1);
    group.best_path = index[best].path;
    group.best_filename = index[best].filename;
    group.best_sharpness = index[best].sharpness;
    for (std::size_t m : members) group.member_paths.push_back(index[m].path);
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace zavren::semantic_search
