#include <string>
#include <vector>

#include "zavren/contracts/filters_fx.hpp"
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

}  // namespace

const LookPreset* search_look(std::string_view query) {
  const std::string q = support::to_lower_unicode(contracts::trim_white_space(query));
  if (q.empty()) return nullptr;
  if (const LookPreset* exact = find_look_preset(q)) return exact;
  const auto looks = look_presets();
  if (looks.empty()) return nullptr;
  std::vector<std::string_view> words;
  for (std::string_view w : support::split_at_non_word(q)) {
    if (w.size() >= 3) words.push_back(w);
  }
  const LookPreset* best = &looks.front();
  int best_score = -1;
  for (const LookPreset& look : looks) {
    const int s = score(q, words, look.id, look.name, look.tags);
    if (s >= best_score) {
      best = &look;
      best_score = s;
    }
  }
  return best_score > 0 ? best : nullptr;
}

}  // namespace zavren::filters_fx
