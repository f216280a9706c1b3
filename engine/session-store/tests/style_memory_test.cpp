// The learned style memory: its stored row, learning, undo dislikes, the bias and the prompt block.
#include "zavren/session_store/style_memory.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "store_test_support.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ToolUsageEntry;
using test::RawDb;
using test::TempFolder;
using Profile = UserStyleMemoryProfile;

// A save has to match this byte for byte, so the order of the members and the way whole floats are
// written (32.0, not 32) are part of the stored format. The word true occurs just once, for
// enabled, and SaveResetAndSwitch counts on that.
constexpr char kDefaultText[] =
    "{\"enabled\":true,\"learnedPhotosCount\":0,\"manualAdjustmentsCount\":0,\"aiUndoneCount\":0,"
    "\"avgExposure\":0.0,\"avgContrast\":0.0,\"avgHighlights\":0.0,\"avgShadows\":0.0,"
    "\"avgWarmth\":0.0,\"avgTint\":0.0,\"avgVibrance\":0.0,\"avgClarity\":0.0,\"avgVignette\":0.0,"
    "\"avgSkinSmooth\":32.0,\"avgPreservePores\":88.0,\"avgEyeBrighten\":26.0,"
    "\"avgTeethWhiten\":24.0,\"avgDarkCircles\":28.0,\"avgBokeh\":30.0,\"avgRelight\":20.0,"
    "\"toolUsage\":[],\"dislikedActions\":[],\"lastLearnedPhotoKey\":null}";

// Sets two values and leaves the rest at their defaults. Tests that must teach something pass a
// nonzero exposure, because wholly default adjustments are ignored by learning.
PreviewAdjustments edit(float exposure, float warmth = 0.0f) {
  PreviewAdjustments a;
  a.exposure = exposure;
  a.warmth = warmth;
  return a;
}

// The store works on a real file so that raw() can read and damage the same row behind its back.
// store_ is declared after tmp_ and so is released before the folder object goes.
class StyleStore : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use store_ without a
  // null check.
  void SetUp() override {
    auto opened = SessionStore::open_file(tmp_ / "c.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
  }
  RawDb raw() { return RawDb(tmp_ / "c.db"); }
  // Puts a text in as the only row, bypassing the store's own writer, so that texts the store
  // would not write itself can be loaded. The old row goes first, which leaves stored_text() a
  // single row to read.
  void store_text(const std::string& text) {
    raw().exec("DELETE FROM user_style_memory");
    std::string quoted;
    for (char c : text) {
      quoted.push_back(c);
      // SQL escapes a quote inside a literal by doubling it; a single one would end the literal
      // early.
      if (c == '\'') quoted.push_back('\'');
    }
    raw().exec("INSERT INTO user_style_memory VALUES (1, '" + quoted + "', 1)");
  }
  std::string stored_text() { return raw().value("SELECT profile_json FROM user_style_memory"); }

  TempFolder tmp_;
  std::shared_ptr<SessionStore> store_;
};

// Loading reports no error: a text with one fault gives the whole default profile, not the members
// that could be read.
TEST_F(StyleStore, StoredTextsAndWhatLoads) {
  EXPECT_EQ(store_->load_style_memory(), Profile{});  // empty table
  Profile disabled;
  disabled.enabled = false;
  struct Case {
    const char* name;
    std::string text;
    Profile expected;
  };
  // Most faulty texts also carry enabled false. The default is true, so a loader that kept the
  // good members and skipped the bad one would return a disabled profile and fail here.
  const std::vector<Case> cases = {
      {"empty object", "{}", Profile{}},
      {"only enabled false", "{\"enabled\":false}", disabled},
      {"wrong type of one member", "{\"enabled\":false,\"avgWarmth\":\"warm\"}", Profile{}},
      {"null average", "{\"enabled\":false,\"avgWarmth\":null}", Profile{}},
      {"tool entry of three items", "{\"enabled\":false,\"toolUsage\":[[\"crop\",1,2]]}",
       Profile{}},
      {"negative count", "{\"enabled\":false,\"learnedPhotosCount\":-1}", Profile{}},
      {"text after the object", "{\"enabled\":false} x", Profile{}},
      {"not JSON", "garbage", Profile{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is swapped behind the open store, so each load has to read the table again instead
    // of answering from memory.
    store_text(c.text);
    EXPECT_EQ(store_->load_style_memory(), c.expected);
  }
}

TEST_F(StyleStore, SaveResetAndSwitch) {
  // Switching on an empty table stores a default profile with the flag.
  auto off = store_->set_style_memory_enabled(false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  std::string expected = kDefaultText;
  // The 4 is the length of "true"; the first match is the enabled member.
  expected.replace(expected.find("true"), 4, "false");
  EXPECT_EQ(stored_text(), expected);

  // Switching keeps what was learned.
  ASSERT_TRUE(store_->set_style_memory_enabled(true));
  // Gives the profile something to lose, so that the next switch shows whether the learned count
  // survives it.
  ASSERT_TRUE(store_->learn_style_from_edit("/a.jpg", edit(1.0f), "Exposure", false));
  auto off_again = store_->set_style_memory_enabled(false);
  ASSERT_TRUE(off_again);
  EXPECT_EQ(off_again->learned_photos_count, 1u);
  // The returned profile is the one that was stored, so callers need not load again.
  EXPECT_EQ(store_->load_style_memory(), *off_again);

  // A reset of a disabled profile stores the enabled default one, in table order.
  const std::string before = raw().value("SELECT updated_at_ms FROM user_style_memory");
  // Each write a millisecond after the one before, however fast they come.
  store_->set_clock([t = current_time_ms()]() mutable { return ++t; });
  auto reset = store_->reset_style_memory();
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, Profile{});
  EXPECT_EQ(stored_text(), kDefaultText);
  // A reset replaces the row and does not add a second one.
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM user_style_memory"), "1");
  // The raw values are text, so they are turned into numbers before they are compared.
  EXPECT_GT(std::stoll(raw().value("SELECT updated_at_ms FROM user_style_memory")),
            std::stoll(before));
}

// Loading may fall back to defaults, but a call that reads, changes and saves must not: it would
// replace a damaged row, and the 40 photos counted in it, with a nearly empty profile.
TEST_F(StyleStore, UnreadableStoredProfileIsNotOverwrittenByLearning) {
  const std::string damaged = "{\"learnedPhotosCount\":40,\"avgWarmth\":\"warm\"}";
  store_text(damaged);
  // All three calls run while this list is built. The loop only looks at their results, and the
  // check of the stored text after it covers all of them together.
  const std::vector<std::pair<const char*, StoreResult<Profile>>> calls = {
      {"learn", store_->learn_style_from_edit("/a.jpg", edit(1.0f), "Exposure", false)},
      {"undo", store_->record_ai_undo({"skin"})},
      {"switch", store_->set_style_memory_enabled(false)},
  };
  for (const auto& [name, result] : calls) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    // With start position 0, rfind can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(result.error().text().rfind("Stored style memory is unreadable: ", 0), 0u);
  }
  EXPECT_EQ(stored_text(), damaged);
  // Only an explicit reset replaces it.
  ASSERT_TRUE(store_->reset_style_memory());
  EXPECT_EQ(stored_text(), kDefaultText);

  // A read that fails is no "empty table" either.
  raw().exec("ALTER TABLE user_style_memory RENAME TO style_memory_elsewhere");
  // With the table renamed the query itself fails. Loading still gives defaults, while learning
  // has to tell this apart from a table without a row and pass SQLite's message on.
  EXPECT_EQ(store_->load_style_memory(), Profile{});
  auto learned = store_->learn_style_from_edit("/a.jpg", edit(1.0f), "Exposure", false);
  ASSERT_FALSE(learned);
  EXPECT_NE(learned.error().text().find("no such table"), std::string::npos);
}

// For a disabled profile both calls succeed and hand back the unchanged profile; being switched
// off is not an error. The learning call is an export, so exports get no exception.
TEST_F(StyleStore, DisabledProfileLearnsNothingAndIsNotSaved) {
  ASSERT_TRUE(store_->set_style_memory_enabled(false));
  const std::string text = stored_text();
  auto learned = store_->learn_style_from_edit("/a.jpg", edit(1.0f), "Exposure", true);
  ASSERT_TRUE(learned);
  EXPECT_EQ(learned->learned_photos_count, 0u);
  auto undone = store_->record_ai_undo({"skin"});
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->ai_undone_count, 0u);
  EXPECT_EQ(stored_text(), text);
}

// Learning and undo each read the row, change it and write it back. If two threads could
// interleave between the read and the write, one change would vanish and a count would end below 4
// × 10 = 40.
TEST_F(StyleStore, ConcurrentLearningLosesNoUpdate) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other captures
    // are references, valid until the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every key is different, such as /p2-7, because a commit on the photo learned last would
        // not raise the photo count.
        const std::string key = "/p" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store_->learn_style_from_edit(key, edit(0.5f), "Exposure", false));
        // An undo without any texts still counts as one undo.
        EXPECT_TRUE(store_->record_ai_undo({}));
      }
    });
  }
  for (auto& t : threads) t.join();
  const Profile p = store_->load_style_memory();
  EXPECT_EQ(p.learned_photos_count, kThreads * kEach);
  EXPECT_EQ(p.ai_undone_count, kThreads * kEach);
  // Stops the test before the index below if the list is empty; all threads used one label, so one
  // entry must hold all 40 uses.
  ASSERT_EQ(p.tool_usage.size(), 1u);
  EXPECT_EQ(p.tool_usage[0].count, static_cast<std::uint32_t>(kThreads * kEach));
}

// ---- learning -----------------------------------------------------------------------------------

TEST(StyleLearning, FirstCommitOnEmptyProfile) {
  // An average moves as value × rate + old × (1 - rate), and the first photo has rate 0.32. From
  // zero, warmth 25 gives 8 and vignette -10 gives -3.2. The expectations repeat the float
  // arithmetic because they are compared exactly.
  Profile p;
  PreviewAdjustments a = edit(1.0f, 25.0f);
  a.vignette = -10.0f;
  ASSERT_EQ(learn_from_edit(p, "/a.jpg", a, "Exposure", false), StyleUpdate::Changed);
  EXPECT_EQ(p.learned_photos_count, 1u);
  EXPECT_EQ(p.manual_adjustments_count, 1u);
  EXPECT_EQ(p.avg_exposure, 1.0f * 0.32f + 0.0f * (1.0f - 0.32f));
  EXPECT_EQ(p.avg_warmth, 25.0f * 0.32f);
  EXPECT_EQ(p.avg_vignette, -10.0f * 0.32f);
  EXPECT_EQ(p.avg_skin_smooth, 32.0f);  // the portrait section is off
  EXPECT_EQ(p.last_learned_photo_key, "/a.jpg");
  EXPECT_EQ(p.tool_usage, (std::vector<ToolUsageEntry>{{"Exposure", 1}}));
}

// An amount of 0.5 or less leaves its average alone, as eye_brighten shows by staying at 26.
// Preserved pores follow skin smoothing instead: their 0 is learned and pulls 88 down to 59.84.
TEST(StyleLearning, PortraitAndSceneAmountsCountAboveHalf) {
  Profile p;
  PreviewAdjustments a = edit(0.2f);
  a.ai_portrait.enabled = true;
  a.ai_portrait.skin_smooth = 60.0f;
  a.ai_portrait.preserve_pores = 0.0f;  // learned with skin smoothing, whatever its value
  a.ai_portrait.eye_brighten = 0.5f;    // does not count
  a.ai_portrait.teeth_whiten = 40.0f;
  a.ai_scene.enabled = true;
  a.ai_scene.bokeh_strength = 50.0f;
  // NaN must not get into an average, where it would stay for good, since any later blend with NaN
  // gives NaN again.
  a.ai_scene.relight_strength = std::numeric_limits<float>::quiet_NaN();
  learn_from_edit(p, "/a.jpg", a, std::nullopt, false);
  const float r = 0.32f, keep = 1.0f - r;
  // 60 × 0.32 + 32 × 0.68 = 40.96.
  EXPECT_EQ(p.avg_skin_smooth, 60.0f * r + 32.0f * keep);
  EXPECT_EQ(p.avg_preserve_pores, 0.0f * r + 88.0f * keep);
  EXPECT_EQ(p.avg_eye_brighten, 26.0f);
  EXPECT_EQ(p.avg_teeth_whiten, 40.0f * r + 24.0f * keep);
  EXPECT_EQ(p.avg_dark_circles, 28.0f);
  EXPECT_EQ(p.avg_bokeh, 50.0f * r + 30.0f * keep);
  EXPECT_EQ(p.avg_relight, 20.0f);
  EXPECT_TRUE(p.tool_usage.empty());
}

// Tells three events apart: a repeated commit counts the label only, an export also moves the
// averages, and a photo differing from the last learned one raises the photo count too.
TEST(StyleLearning, SamePhotoCountsOnceExportsMoveAgain) {
  Profile p;
  learn_from_edit(p, "/a.jpg", edit(1.0f), "Exposure", false);
  const Profile after_first = p;
  // Another commit on the same photo: only the label is counted.
  ASSERT_EQ(learn_from_edit(p, "/a.jpg", edit(3.0f), "Warmth", false), StyleUpdate::Changed);
  EXPECT_EQ(p.learned_photos_count, 1u);
  EXPECT_EQ(p.manual_adjustments_count, 1u);
  EXPECT_EQ(p.avg_exposure, after_first.avg_exposure);
  EXPECT_EQ(p.tool_usage, (std::vector<ToolUsageEntry>{{"Exposure", 1}, {"Warmth", 1}}));
  // An export of it moves the averages again, at the export rate (1.5 / 2, capped at 0.45).
  learn_from_edit(p, "/a.jpg", edit(3.0f), "Export Master", true);
  EXPECT_EQ(p.learned_photos_count, 1u);
  EXPECT_EQ(p.manual_adjustments_count, 2u);
  // 3 × 0.45 + 0.32 × 0.55 = 1.526.
  EXPECT_EQ(p.avg_exposure, 3.0f * 0.45f + after_first.avg_exposure * (1.0f - 0.45f));
  EXPECT_EQ(p.tool_usage.back(), (ToolUsageEntry{"Export Master", 1}));
  // Photos A, B, A count three photos; the rate falls with the count (1 / 4 at three).
  learn_from_edit(p, "/b.jpg", edit(1.0f), std::nullopt, false);
  // Taken after photo B, whose own commit has already moved the average.
  const float before = p.avg_exposure;
  // Only the last learned key is remembered, so photo A counts as new again once B has come
  // between.
  learn_from_edit(p, "/a.jpg", edit(2.0f), std::nullopt, false);
  EXPECT_EQ(p.learned_photos_count, 3u);
  EXPECT_EQ(p.avg_exposure, 2.0f * 0.25f + before * (1.0f - 0.25f));
}

// The rate is 1 / (n + 1), or 1.5 / (n + 1) for an export, where n already includes this photo. It
// is kept within 0.08 to 0.32, or 0.14 to 0.45 for exports. With 2 learned before, n is 3 and the
// rate 1 / 4; with 20 before, 1 / 22 is raised to 0.08.
TEST(StyleLearning, RatesAreBoundedByTheCount) {
  struct Case {
    std::uint32_t learned_before;
    bool is_export;
    float rate;
  };
  const std::vector<Case> cases = {
      {0, false, 0.32f}, {2, false, 0.25f}, {20, false, 0.08f},
      {0, true, 0.45f},  {3, true, 0.3f},   {20, true, 0.14f},
  };
  for (const Case& c : cases) {
    Profile p;
    p.learned_photos_count = c.learned_before;
    learn_from_edit(p, "/new.jpg", edit(1.0f), std::nullopt, c.is_export);
    // The average starts at 0 and the exposure is 1, so the new average is the rate itself.
    EXPECT_EQ(p.avg_exposure, c.rate) << c.learned_before << " export " << c.is_export;
  }
}

// Untouched adjustments are dropped before anything is recorded: the label is not counted and the
// photo key is not remembered.
TEST(StyleLearning, NeutralEditsTeachNothing) {
  Profile p;
  EXPECT_EQ(learn_from_edit(p, "/a.jpg", PreviewAdjustments{}, "Exposure", false),
            StyleUpdate::Unchanged);
  EXPECT_EQ(p, Profile{});
}

// Labels are trimmed of Unicode white space too, here the ideographic space U+3000, and a blank
// one is ignored. Case matters, so Crop and crop are separate entries.
TEST(StyleLearning, ToolLabels) {
  Profile p;
  const auto a = edit(1.0f);
  learn_from_edit(p, "/a.jpg", a, "   ", false);
  learn_from_edit(p, "/a.jpg", a, "\u3000Crop\t", false);
  learn_from_edit(p, "/a.jpg", a, "Crop", false);
  learn_from_edit(p, "/a.jpg", a, "crop", false);
  EXPECT_EQ(p.tool_usage, (std::vector<ToolUsageEntry>{{"Crop", 2}, {"crop", 1}}));

  // A full list of labels used at least once never takes a new one.
  Profile full;
  // Twelve labels fill the list, with counts falling from 12 for tool0 to 1 for tool11.
  for (int i = 0; i < 12; ++i) {
    full.tool_usage.push_back({"tool" + std::to_string(i), static_cast<std::uint32_t>(12 - i)});
  }
  const auto before = full.tool_usage;
  learn_from_edit(full, "/a.jpg", a, "brand new", false);
  EXPECT_EQ(full.tool_usage, before);
  // A label that gains a count moves ahead of the labels it passes; equal counts keep order.
  learn_from_edit(full, "/a.jpg", a, "tool11", false);
  // tool11 goes from 1 to 2 and only draws level with tool10, so it stays behind it.
  EXPECT_EQ(full.tool_usage[10], (ToolUsageEntry{"tool10", 2}));
  EXPECT_EQ(full.tool_usage[11], (ToolUsageEntry{"tool11", 2}));
  learn_from_edit(full, "/a.jpg", a, "tool11", false);
  // At 3 it passes tool10 with 2 but merely equals tool9, so it lands between them.
  EXPECT_EQ(full.tool_usage[9], (ToolUsageEntry{"tool9", 3}));
  EXPECT_EQ(full.tool_usage[10], (ToolUsageEntry{"tool11", 3}));
  EXPECT_EQ(full.tool_usage[11], (ToolUsageEntry{"tool10", 2}));
}

// Counts stop at the largest value. Wrapping round to 0 would make a heavily trained profile look
// as if it had learned nothing, which switches the bias off.
TEST(StyleLearning, CountsSaturate) {
  Profile p;
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  p.learned_photos_count = max;
  p.manual_adjustments_count = max;
  p.ai_undone_count = max;
  p.tool_usage = {{"Crop", max}};
  learn_from_edit(p, "/a.jpg", edit(1.0f), "Crop", false);
  record_undo(p, {});
  EXPECT_EQ(p.learned_photos_count, max);
  EXPECT_EQ(p.manual_adjustments_count, max);
  EXPECT_EQ(p.ai_undone_count, max);
  EXPECT_EQ(p.tool_usage[0].count, max);
}

// ---- undo ---------------------------------------------------------------------------------------

TEST(StyleUndo, KeywordsLowerAveragesAndTextsAreListedOnce) {
  Profile p;
  record_undo(p, {"Smooth Skin a little", "  add bokeh and a vignette ", ""});
  EXPECT_EQ(p.ai_undone_count, 1u);
  EXPECT_EQ(p.avg_skin_smooth, 32.0f * 0.82f);
  EXPECT_EQ(p.avg_bokeh, 30.0f * 0.8f);
  EXPECT_EQ(p.avg_vignette, 0.0f);
  EXPECT_EQ(p.disliked_actions,
            (std::vector<std::string>{"Smooth Skin a little", "add bokeh and a vignette"}));
  // The same text again lowers the average again but is listed once.
  record_undo(p, {"Smooth Skin a little"});
  EXPECT_EQ(p.avg_skin_smooth, 32.0f * 0.82f * 0.82f);
  EXPECT_EQ(p.disliked_actions.size(), 2u);
  EXPECT_EQ(p.ai_undone_count, 2u);

  Profile v;
  v.avg_vignette = -20.0f;
  record_undo(v, {"Vi\u00d1ETA suave"});
  EXPECT_EQ(v.avg_vignette, -20.0f * 0.7f);  // toward 0
}

// Case is folded beyond ASCII, but accents are not removed and inner spaces are not closed up, so
// a word without its accents or split in two does not match.
TEST(StyleUndo, LowerCasingIsUnicode) {
  struct Case {
    const char* text;
    bool skin;
  };
  const std::vector<Case> cases = {
      {"WYG\u0141ADZ SK\u00d3R\u0118", true},  // the Polish word in capitals
      {"wygladz skore", false},                // without its accent
      {"PIEL", true},
      {"SKIN", true},
      {"sk in", false},
  };
  for (const Case& c : cases) {
    Profile p;
    record_undo(p, {c.text});
    // The average starts at 32 and a match multiplies it by 0.82, so any difference means that the
    // keyword was found.
    EXPECT_EQ(p.avg_skin_smooth != 32.0f, c.skin) << c.text;
  }
}

// The list keeps eight texts, the oldest in front and new ones added at the back.
TEST(StyleUndo, NinthDistinctTextDropsTheOldest) {
  Profile p;
  for (int i = 1; i <= 9; ++i) record_undo(p, {"action " + std::to_string(i)});
  ASSERT_EQ(p.disliked_actions.size(), 8u);
  EXPECT_EQ(p.disliked_actions.front(), "action 2");
  EXPECT_EQ(p.disliked_actions.back(), "action 9");
}

// ---- bias ---------------------------------------------------------------------------------------

TEST(StyleBias, WeightFollowsTheLearnedCount) {
  const std::vector<std::pair<std::uint32_t, float>> cases = {
      {1, 0.08f}, {2, 2.0f / 14.0f}, {4, 4.0f / 14.0f}, {7, 0.5f}, {8, 0.55f}, {100, 0.55f}};
  for (const auto& [count, w] : cases) {
    Profile p;
    p.learned_photos_count = count;
    p.avg_vibrance = 30.0f;
    PreviewAdjustments a;
    std::vector<std::string> notes;
    ASSERT_TRUE(bias_adjustments(p, a, notes));
    EXPECT_EQ(a.vibrance, 30.0f * (0.65f * w)) << count;
  }
}

// Each group has its own rule. Warmth is added to, contrast is drawn towards a limited target at
// 0.65 × w, and the portrait amounts go the full w of the way: skin from 20 halfway to 60 is 40.
TEST(StyleBias, WarmthContrastAndPortrait) {
  Profile p;
  p.learned_photos_count = 7;  // w 0.5, s 0.325
  p.avg_warmth = 20.0f;
  p.avg_contrast = 80.0f;
  p.avg_skin_smooth = 60.0f;
  p.avg_preserve_pores = 100.0f;
  PreviewAdjustments a;
  a.warmth = 10.0f;
  a.contrast = 0.0f;
  a.exposure = 0.7f;
  a.ai_portrait.enabled = true;
  a.ai_portrait.skin_smooth = 20.0f;
  a.ai_portrait.preserve_pores = 90.0f;
  std::vector<std::string> notes = {"earlier"};
  ASSERT_TRUE(bias_adjustments(p, a, notes));
  EXPECT_FLOAT_EQ(a.warmth, 14.5f);             // gains 0.45 × 0.5 × 20
  EXPECT_FLOAT_EQ(a.contrast, 38.0f * 0.325f);  // toward 38, not 80
  // The learned exposure is still 0 here, and the edit's 0.7 is not pulled towards it.
  EXPECT_EQ(a.exposure, 0.7f);
  EXPECT_FLOAT_EQ(a.ai_portrait.skin_smooth, 40.0f);
  EXPECT_FLOAT_EQ(a.ai_portrait.preserve_pores, 95.0f);
  EXPECT_FLOAT_EQ(a.ai_portrait.eye_brighten, 13.0f);
  // The note is appended, so notes from earlier steps stay in front.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "earlier",
                       "Personal Style Memory applied (7 learned photos, warmth +20, skin 60%)"}));

  PreviewAdjustments hot;
  hot.warmth = 58.0f;
  ASSERT_TRUE(bias_adjustments(p, hot, notes));
  // 58 + 4.5 would be 62.5, so the sum is held at 60. This edit has its portrait section off, and
  // the portrait amounts stay as they were.
  EXPECT_EQ(hot.warmth, 60.0f);
  EXPECT_EQ(hot.ai_portrait.skin_smooth, PreviewAdjustments{}.ai_portrait.skin_smooth);

  PreviewAdjustments pores;
  pores.ai_portrait.enabled = true;
  pores.ai_portrait.preserve_pores = 10.0f;
  p.avg_preserve_pores = 0.0f;
  ASSERT_TRUE(bias_adjustments(p, pores, notes));
  // Halfway from 10 to the learned 0 would be 5; the result must be 55 instead.
  EXPECT_EQ(pores.ai_portrait.preserve_pores, 55.0f);
}

// The disabled profile has 5 photos and a warmth of 30, so it would visibly change the edit if its
// flag were ignored.
TEST(StyleBias, DisabledOrUnlearnedChangesNothing) {
  Profile unlearned;
  Profile disabled;
  disabled.enabled = false;
  disabled.learned_photos_count = 5;
  disabled.avg_warmth = 30.0f;
  for (const Profile& p : {unlearned, disabled}) {
    PreviewAdjustments a = edit(0.5f, 10.0f);
    std::vector<std::string> notes;
    EXPECT_FALSE(bias_adjustments(p, a, notes));
    EXPECT_EQ(a, edit(0.5f, 10.0f));
    EXPECT_TRUE(notes.empty());
  }
}

// Halves go to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14. The sign is taken from the
// unrounded value, so -0.4 prints as -0.
TEST(StyleBias, NoteRoundsHalfToEven) {
  const std::vector<std::tuple<float, float, std::string>> cases = {
      {-3.4f, 32.0f, "warmth -3, skin 32%"},
      {0.0f, 12.5f, "warmth +0, skin 12%"},
      {2.5f, 13.5f, "warmth +2, skin 14%"},
      {-0.4f, 0.0f, "warmth -0, skin 0%"},
  };
  for (const auto& [warmth, skin, tail] : cases) {
    Profile p;
    p.learned_photos_count = 1;
    p.avg_warmth = warmth;
    p.avg_skin_smooth = skin;
    PreviewAdjustments a;
    std::vector<std::string> notes;
    bias_adjustments(p, a, notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Personal Style Memory applied (1 learned photos, " + tail + ")");
  }
}

// ---- prompt block -------------------------------------------------------------------------------

constexpr char kNothingLearned[] =
    "LEARNED USER STYLE MEMORY: No prior sessions learned yet (use balanced natural photography "
    "defaults).";

TEST(StylePrompt, NothingLearnedOrDisabled) {
  EXPECT_EQ(prompt_block(Profile{}), kNothingLearned);
  Profile disabled;
  disabled.enabled = false;
  disabled.learned_photos_count = 9;
  EXPECT_EQ(prompt_block(disabled), kNothingLearned);
  // Counted tools alone are not enough; the block depends on the learned photo count.
  Profile busy_but_unlearned;
  busy_but_unlearned.tool_usage = {{"Crop", 4}};
  EXPECT_EQ(prompt_block(busy_but_unlearned), kNothingLearned);
}

// The first block is compared whole, which fixes wording, line order and the texts for empty
// lists. The second uses values that show rounding, signs and the limit on tools.
TEST(StylePrompt, WholeText) {
  Profile p;
  p.learned_photos_count = 1;
  EXPECT_EQ(prompt_block(p),
            "LEARNED PHOTOGRAPHER STYLE MEMORY (1 edited photos across sessions):\n"
            "- Preferred Develop taste: exposure +0.00 EV, contrast +0, highlights +0, shadows +0, "
            "warmth +0, tint +0, vibrance +0, clarity +0, vignette +0\n"
            "- Preferred Portrait taste: skinSmooth 32% (preservePores 88%), eyeBrighten 26%, "
            "teethWhiten 24%, darkCircles 28%, bokeh 30%\n"
            "- Favorite manual tools: none yet\n"
            "- Previously undone/avoided by user: none\n"
            "Adapt your tool choices & slider intensities to match this photographer's proven "
            "taste unless they explicitly ask for a different look!");

  p.learned_photos_count = 42;
  p.avg_exposure = 0.35f;
  p.avg_contrast = 12.5f;
  p.avg_highlights = 13.5f;
  p.avg_shadows = -8.0f;
  p.avg_warmth = -0.2f;
  p.avg_tint = -1.2f;
  p.avg_vibrance = 15.0f;
  p.avg_clarity = 99.5f;
  p.avg_vignette = -20.5f;
  p.avg_skin_smooth = 28.5f;
  // The digits 77 come from no other value in this profile, so finding them would mean that this
  // average had leaked into the text.
  p.avg_relight = 77.0f;
  // Seven tools are stored, but only the first five, t0 to t4, may appear.
  for (int i = 0; i < 7; ++i) {
    p.tool_usage.push_back({"t" + std::to_string(i), static_cast<std::uint32_t>(10 - i)});
  }
  p.disliked_actions = {"warmer skin", "more bokeh"};
  const std::string block = prompt_block(p);
  EXPECT_NE(block.find("(42 edited photos across sessions)"), std::string::npos);
  EXPECT_NE(block.find("exposure +0.35 EV, contrast +12, highlights +14, shadows -8, warmth -0, "
                       "tint -1, vibrance +15, clarity +100, vignette -20\n"),
            std::string::npos)
      << block;
  EXPECT_NE(block.find("skinSmooth 28% (preservePores 88%)"), std::string::npos);
  EXPECT_NE(block.find("- Favorite manual tools: t0 (10x), t1 (9x), t2 (8x), t3 (7x), t4 (6x)\n"),
            std::string::npos);
  EXPECT_NE(block.find("- Previously undone/avoided by user: warmer skin, more bokeh\n"),
            std::string::npos);
  EXPECT_EQ(block.find("77"), std::string::npos);  // the relight average is never shown
  // Five breaks make six lines, and the last one is left open for whatever the caller appends.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 5);
  EXPECT_NE(block.back(), '\n');
}

}  // namespace
}  // namespace zavren::session_store
