#include <span>
#include <string>
#include <vector>

#include "zavren/contracts/filters_fx.hpp"
#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::filters_fx {

namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// How well `q` (normalised) names an entry with these texts.
int score(std::string_view q, const std::vector<std::string_view>& words, std::string_view id,
          const LocalizedName& name, std::string_view tags) {
  const std::string lid = support::to_lower_unicode(id);
  const std::string names[3] = {support::to_lower_unicode(name.en),
                                support::to_lower_unicode(name.es),
                                support::to_lower_unicode(name.pl)};
  if (q == lid || q == names[0] || q == names[1] || q == names[2]) return 1000;
  const std::string ltags = support::to_lower_unicode(tags);
  auto in_names = [&](std::string_view w) {
    return contains(names[0], w) || contains(names[1], w) || contains(names[2], w);
  };
  int total = contains(lid, q) || in_names(q) ? 120 : 0;
  for (std::string_view w : words) {
    if (in_names(w)) total += 35;
    if (contains(lid, w)) total += 25;
    if (contains(ltags, w)) total += 12;
  }
  return total;
}

// The best-scoring entry of `entries` for `query`, the later one on a tie; `find` is the exact
// id lookup of the table.
template <class Entry, class Find>
const Entry* search_table(std::string_view query, std::span<const Entry> entries, Find find) {
  const std::string q = support::to_lower_unicode(contracts::trim_white_space(query));
  if (q.empty()) return nullptr;
  if (const Entry* exact = find(q)) return exact;
  if (entries.empty()) return nullptr;
  std::vector<std::string_view> words;
  for (std::string_view w : support::split_at_non_word(q)) {
    if (w.size() >= 3) words.push_back(w);
  }
  const Entry* best = &entries.front();
  int best_score = -1;
  for (const Entry& entry : entries) {
    const int s = score(q, words, entry.id, entry.name, entry.tags);
    if (s >= best_score) {
      best = &entry;
      best_score = s;
    }
  }
  return best_score > 0 ? best : nullptr;
}

}  // namespace

const LookPreset* search_look(std::string_view query) {
  return search_table(query, look_presets(), find_look_preset);
}

const FxPreset* search_fx(std::string_view query) {
  return search_table(query, fx_presets(), find_fx_preset);
}

}  // namespace zavren::filters_fx
