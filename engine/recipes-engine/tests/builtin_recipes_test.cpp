/*
 * Checks the compiled-in recipe set against fixed ids, counts and values, and checks how a faulty
 * document is handled. The tests go through builtin_recipes() or, with altered texts, through
 * recipes_from_documents(). LogCapture hooks into the loggers for the length of a test, so that
 * both silence on good documents and the errors for bad ones can be asserted. It has to exist
 * before the call whose messages are wanted.
 */
#include "zavren/recipes_engine/builtin_recipes.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "zavren/support/logging.hpp"

namespace zavren::recipes_engine {
namespace {

// Collects the events logged while it lives: level, logger name and message.
class LogCapture {
 public:
  struct Event {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
  };

  LogCapture() : sink_(std::make_shared<Sink>()) { support::install_log_sink(sink_); }
  // Takes the sink out of every logger again, so that later tests do not go on feeding it.
  ~LogCapture() {
    for (std::size_t t = 0; t < support::kLogTargetCount; ++t) {
      auto& sinks = support::logger(static_cast<support::LogTarget>(t)).sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  // Returns a copy made under the lock, so the caller can walk it while logging goes on.
  std::vector<Event> events() const {
    std::lock_guard lock(sink_->events_mutex);
    return sink_->events;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    // base_sink holds its own mutex around sink_it_, but events() does not take that one, so the
    // list needs a lock that both sides share.
    mutable std::mutex events_mutex;
    std::vector<Event> events;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(events_mutex);
      // Name and payload are views that hold only during this call, hence the copies into strings.
      events.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                        std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

// The reference points into `set`, so callers keep the vector in a local variable while they use
// it.
const OneClickRecipe& by_id(const std::vector<OneClickRecipe>& set, std::string_view id) {
  auto it = std::find_if(set.begin(), set.end(), [&](const auto& r) { return r.id == id; });
  EXPECT_NE(it, set.end()) << id;
  return *it;
}

TEST(BuiltinRecipes, EveryDocumentReadsInTheOrderOfTheSet) {
  ASSERT_EQ(builtin_recipe_documents().size(), 42u);
  LogCapture log;
  auto set = builtin_recipes();
  // Stops the test on a wrong size, because fixed indexes are read below.
  ASSERT_EQ(set.size(), 42u);
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(set.front().id, "wedding-editorial");
  EXPECT_EQ(set[16].id, "children-vibrant-park");
  EXPECT_EQ(set.back().id, "rescue-kodak-portra400-film");
  std::set<std::string> ids;
  for (const auto& r : set) {
    EXPECT_FALSE(r.is_custom) << r.id;
    EXPECT_FALSE(r.id.starts_with("custom-")) << r.id;
    // insert() reports false in `second` when the id is already there, which is how a duplicate
    // shows.
    EXPECT_TRUE(ids.insert(r.id).second) << "duplicate " << r.id;
    EXPECT_FALSE(r.name.es.empty() || r.name.pl.empty() || r.description.en.empty() ||
                 r.description.es.empty() || r.description.pl.empty())
        << r.id;
    EXPECT_TRUE(r.accent_gradient.starts_with("radial-gradient(circle at ")) << r.id;
    // The documents are within range already: clamping changes nothing.
    EXPECT_EQ(r.adjustments, r.adjustments.sanitized()) << r.id;
  }
  EXPECT_EQ(builtin_recipes(), set);  // two calls give equal lists
}

TEST(BuiltinRecipes, GroupsAndFlagsMatchTheSet) {
  struct Group {
    int count = 0, child_safe = 0, requires_ai = 0;
  };
  std::map<std::string, Group> groups;
  std::set<std::string> tags;
  std::vector<std::string> black_and_white;
  for (const auto& r : builtin_recipes()) {
    auto& g = groups[r.category];
    ++g.count;
    // A bool adds 0 or 1, so these sums count the recipes with the flag set.
    g.child_safe += r.child_safe;
    g.requires_ai += r.requires_ai;
    tags.insert(r.tag);
    if (r.adjustments.black_and_white) black_and_white.push_back(r.id);
  }
  // The three numbers are recipes, child-safe ones and ones that require AI. The first column adds
  // up to 42, the size of the set.
  const std::map<std::string, std::array<int, 3>> expected = {
      {"weddings", {10, 0, 3}}, {"newborn", {6, 6, 0}}, {"children", {5, 5, 2}},
      {"family", {7, 7, 1}},    {"studio", {8, 0, 5}},  {"rescue", {6, 4, 3}},
  };
  // Comes before the loop because groups[category] would add a missing category with zeros. With
  // equal sizes and no expected count of 0, the categories must be the same.
  ASSERT_EQ(groups.size(), expected.size());
  for (const auto& [category, want] : expected) {
    EXPECT_EQ(groups[category].count, want[0]) << category;
    EXPECT_EQ(groups[category].child_safe, want[1]) << category;
    EXPECT_EQ(groups[category].requires_ai, want[2]) << category;
  }
  // 42 recipes carry 40 different tags, so a tag does not identify a recipe.
  EXPECT_EQ(tags.size(), 40u);
  EXPECT_EQ(black_and_white,
            (std::vector<std::string>{"wedding-timeless-bw", "newborn-bw-tiny-hands",
                                      "studio-silver-halide-bw"}));
}

TEST(BuiltinRecipes, AbsentMembersKeepTheirDefaults) {
  auto set = builtin_recipes();
  const auto& deblur = by_id(set, "rescue-motion-deblur-crisp");
  EXPECT_EQ(deblur.adjustments.exposure, 0.0f);
  EXPECT_EQ(deblur.adjustments.warmth, 0.0f);
  EXPECT_EQ(deblur.adjustments.highlights, 0.0f);
  // A value other than the default shows that the document's own adjustments were read, not just a
  // fresh record.
  EXPECT_EQ(deblur.adjustments.contrast, 10.0f);

  const auto& forest = by_id(set, "family-forest-emerald-calm");
  contracts::SkinLabSettings skin;
  skin.enabled = true;
  skin.green_bounce_fix = 54.0f;
  // Comparing the whole record also proves that the fields not set above kept their defaults.
  EXPECT_EQ(forest.adjustments.skin_lab, skin);
  contracts::HslMixer hsl;
  hsl.yellow = {-18.0f, -28.0f, -8.0f};
  hsl.green = {26.0f, -34.0f, -14.0f};
  EXPECT_EQ(forest.adjustments.hsl, hsl);

  const auto& carbon = by_id(set, "studio-low-key-carbon");
  EXPECT_EQ(carbon.adjustments.ai_scene.bg_replace_preset,
            contracts::BgReplacePreset::StudioCarbon);
  EXPECT_EQ(carbon.adjustments.ai_scene.relight_angle_deg, -48.0f);
  EXPECT_EQ(carbon.name.es, "Estudio Low-Key Carbón");
}

TEST(BuiltinRecipes, ABrokenDocumentIsLoggedAndLeftOut) {
  auto documents = builtin_recipe_documents();
  std::vector<std::string> texts(documents.begin(), documents.end());
  // Each replacement repeats the opening of the object and ends in a comma, so the members that
  // follow still fit and the text has only the one intended fault.
  const std::string broken_slider = R"("adjustments": {
    "exposure": "bright",)";
  const std::string twice = R"("adjustments": {
    "contrast": 1, "contrast": 2,)";
  const std::string unknown = R"("adjustments": {
    "sparkle": 7,)";
  for (std::size_t i : {3u, 5u, 7u}) {
    std::size_t at = texts[i].find("\"adjustments\": {");
    ASSERT_NE(at, std::string::npos);
    texts[i].replace(at, std::string("\"adjustments\": {").size(),
                     i == 3   ? broken_slider
                     : i == 5 ? twice
                              : unknown);
  }
  // Taken after the edits, since replace() can move a string's text and leave an earlier view
  // dangling.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  LogCapture log;
  auto set = recipes_from_documents(views);
  ASSERT_EQ(set.size(), 40u);  // the unknown key is skipped, the other two fail
  // Without documents 3 and 5 the rest close up: place 3 holds document 4, and place 5 holds
  // document 7, the one with the unknown key.
  EXPECT_EQ(set[3].id, "wedding-bridal-airy-film");
  EXPECT_EQ(set[5].id, "wedding-soft-veil-dream");
  auto events = log.events();
  // Two events for three altered documents: the unknown key is not even logged.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, spdlog::level::err);
    EXPECT_EQ(e.target, "zavren_recipes");
  }
  // The errors come in document order, the text in place of a number first, then the repeated
  // member.
  EXPECT_TRUE(events[0].message.starts_with("Built-in recipe parse error: invalid type"))
      << events[0].message;
  EXPECT_TRUE(events[1].message.starts_with("Built-in recipe parse error: duplicate field"))
      << events[1].message;
}

}  // namespace
}  // namespace zavren::recipes_engine
