// Photo edits: the catalogue row and the sidecar file, on real files.
#include <limits>
#include <thread>

#include "sample_adjustments.hpp"
#include "store_test_support.hpp"
#include "zavren/contracts/edit_history_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::session_store {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ColorLabel;
using contracts::PhotoFlag;
using test::RawDb;
using test::TempFolder;
using test::warm;

std::vector<EditCommand> history_of(std::initializer_list<float> warmths) {
  std::vector<EditCommand> h;
  h.push_back({"Original", PreviewAdjustments{}});
  for (float w : warmths) h.push_back({"Warmth", warm(w)});
  return h;
}

class PhotoEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SessionStore::open_file(tmp_ / "zavren_sessions.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    photo_ = (tmp_ / "IMG_0001.CR3").string();
    sidecar_ = photo_ + ".sidecar.json";
    logs_.clear();
  }

  RawDb raw() { return RawDb(tmp_ / "zavren_sessions.db"); }

  PhotoSidecar load_ok(const std::string& photo) {
    auto loaded = store_->load_photo_edit(photo);
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_TRUE(loaded && loaded->has_value());
    return loaded && *loaded ? **loaded : PhotoSidecar{};
  }

  // Writes a sidecar file as another machine would have: the given record, as text.
  void write_sidecar(const PhotoSidecar& s) { test::write_text(sidecar_, s.write_json_text()); }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp") != std::string::npos || name.find("zavren-tmp") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }

  TempFolder tmp_;
  std::shared_ptr<SessionStore> store_;
  std::string photo_;
  std::string sidecar_;
  test::LogCollector& logs_ = *test::LogCollector::instance();
};

TEST_F(PhotoEdits, SaveAndLoadRoundTrip) {
  const PreviewAdjustments active = contracts::test::active_adjustments();
  PhotoCullingState culling{4, PhotoFlag::Pick, ColorLabel::Purple};
  std::vector<EditCommand> history = {{"Original", {}}, {"Look", active}};
  const std::int64_t before = current_time_ms();
  auto saved = store_->save_photo_edit(photo_, culling, active, history, 1);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->schema_version, 2u);
  EXPECT_EQ(saved->photo_filename, "IMG_0001.CR3");
  EXPECT_GE(saved->updated_at_ms, before);
  EXPECT_EQ(saved->culling, culling);
  EXPECT_EQ(saved->adjustments, active.sanitized());
  EXPECT_EQ(saved->history, history);
  EXPECT_EQ(saved->history_cursor, 1u);

  // The row, column by column.
  auto row = raw().rows(
      "SELECT photo_path, rating, flag, color_label, adjustments_json, history_json, "
      "history_cursor, updated_at_ms FROM photo_edits");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{
                        photo_, "4", "pick", "purple", json::to_json_text(active.sanitized()),
                        json::to_json_text(history), "1", std::to_string(saved->updated_at_ms)}));
  // The sidecar: the pretty document of the same record, and no temporary file left behind.
  EXPECT_EQ(test::read_text(sidecar_), saved->write_json_text());
  EXPECT_EQ(test::read_text(sidecar_).substr(0, 22), "{\n  \"schemaVersion\": 2");
  EXPECT_TRUE(leftovers().empty());

  EXPECT_EQ(load_ok(photo_), *saved);
  // Reopening the catalogue (a new run) gives the same state.
  store_.reset();
  auto reopened = SessionStore::open_file(tmp_ / "zavren_sessions.db");
  ASSERT_TRUE(reopened);
  auto loaded = (*reopened)->load_photo_edit(photo_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, *saved);
}

// The edit's steps travel in both copies; a culling update keeps them, a save without them (a
// batch sync) clears them, and a row whose steps are no JSON is a damaged row.
TEST_F(PhotoEdits, EditStepsAreKeptInRowAndSidecar) {
  auto steps = json::Value::parse(R"({"version": 1, "cursor": 1, "steps": [{"id": "op-a"}]})");
  ASSERT_TRUE(steps);
  ASSERT_TRUE(store_->save_photo_edit(photo_, {}, {}, {{"Original", {}}}, 0, *steps));
  EXPECT_EQ(raw().value("SELECT edit_steps_json FROM photo_edits"), steps->to_compact());
  auto in_file = PhotoSidecar::read_json_text(test::read_text(sidecar_));
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->edit_steps, *steps);
  EXPECT_EQ(load_ok(photo_).edit_steps, *steps);

  ASSERT_TRUE(store_->update_photo_culling(photo_, {3, PhotoFlag::Pick, ColorLabel::None}));
  EXPECT_EQ(load_ok(photo_).edit_steps, *steps);

  ASSERT_TRUE(store_->save_photo_edit(photo_, {}, {}, {}, 0));
  EXPECT_EQ(raw().value("SELECT edit_steps_json IS NULL FROM photo_edits"), "1");
  EXPECT_FALSE(load_ok(photo_).edit_steps);

  ASSERT_TRUE(store_->save_photo_edit(photo_, {}, {}, {{"Original", {}}}, 0, *steps));
  fs::remove(sidecar_);
  raw().exec("UPDATE photo_edits SET edit_steps_json = '{\"steps\": ['");
  auto damaged = store_->load_photo_edit(photo_);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().to_string().find("edit steps: "), std::string::npos)
      << damaged.error().to_string();
}

TEST_F(PhotoEdits, SavingClampsRatingAndAdjustmentsButNotTheHistory) {
  PreviewAdjustments wild;
  wild.exposure = 9.0f;
  wild.grain = -5.0f;
  std::vector<EditCommand> history = {{"Wild", wild}};
  auto saved =
      store_->save_photo_edit(photo_, {7, PhotoFlag::Reject, ColorLabel::Red}, wild, history, 5);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->culling.rating, 5);
  EXPECT_EQ(saved->adjustments.exposure, 4.0f);
  EXPECT_EQ(saved->adjustments.grain, 0.0f);
  EXPECT_EQ(saved->history[0].adjustments.exposure, 9.0f);
  // The cursor is saved as given...
  EXPECT_EQ(saved->history_cursor, 5u);
  EXPECT_EQ(raw().value("SELECT rating FROM photo_edits"), "5");
  auto in_file = PhotoSidecar::read_json_text(test::read_text(sidecar_));
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->culling.rating, 5);
  EXPECT_EQ(in_file->history_cursor, 5u);
  // ...and brought back inside the history where it is loaded.
  EXPECT_EQ(load_ok(photo_).history_cursor, 0u);
}

// An infinity in a history entry (read from a file whose number lies beyond the 32-bit range)
// cannot be written as JSON; the save brings that history into range instead of storing a copy
// that no later load can read.
TEST_F(PhotoEdits, HistoryWithAnInfinityIsSavedReadable) {
  PreviewAdjustments wild;
  wild.exposure = std::numeric_limits<float>::infinity();
  std::vector<EditCommand> history = {{"Original", {}}, {"Wild", wild}, {"Warmth", warm(5)}};
  auto saved =
      store_->save_photo_edit(photo_, {2, PhotoFlag::None, ColorLabel::None}, warm(5), history, 2);
  ASSERT_TRUE(saved) << saved.error().to_string();
  const PhotoSidecar loaded = load_ok(photo_);
  ASSERT_EQ(loaded.history.size(), 3u);
  EXPECT_EQ(loaded.history[1].adjustments.exposure, 4.0f);
  EXPECT_EQ(loaded.history[2].adjustments.warmth, 5.0f);
  EXPECT_TRUE(PhotoSidecar::read_json_text(test::read_text(sidecar_)));
  // A culling update saves the loaded edit again, just as readable.
  ASSERT_TRUE(store_->update_photo_culling(photo_, {4, PhotoFlag::Pick, ColorLabel::None}));
  EXPECT_EQ(load_ok(photo_).culling.rating, 4);
}

TEST_F(PhotoEdits, SavingTwiceKeepsOneRowWithTheSecondSave) {
  // Each write a millisecond after the one before, however fast they come.
  store_->set_clock([t = current_time_ms()]() mutable { return ++t; });
  ASSERT_TRUE(store_->save_photo_edit(photo_, {1, PhotoFlag::None, ColorLabel::None}, warm(5),
                                      history_of({5}), 1));
  auto second = store_->save_photo_edit(photo_, {3, PhotoFlag::Pick, ColorLabel::Blue}, warm(9),
                                        history_of({5, 9}), 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM photo_edits"), "1");
  EXPECT_EQ(raw().value("SELECT flag || ' ' || color_label || ' ' || history_cursor FROM "
                        "photo_edits"),
            "pick blue 2");
  EXPECT_EQ(test::read_text(sidecar_), second->write_json_text());
  EXPECT_EQ(load_ok(photo_), *second);
}

// Which copy a load returns when row and sidecar differ in age.
TEST_F(PhotoEdits, NewerOfRowAndSidecarWins) {
  struct Case {
    const char* name;
    std::int64_t sidecar_offset_ms;  // relative to the row's time
    bool expect_sidecar;
  };
  const std::vector<Case> cases = {
      {"sidecar edited elsewhere later", 1, true},
      {"same time keeps the row", 0, false},
      {"older sidecar", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = store_->save_photo_edit(photo_, {2, PhotoFlag::None, ColorLabel::None}, warm(10),
                                         history_of({10}), 1);
    ASSERT_TRUE(saved);
    PhotoSidecar other = *saved;
    other.updated_at_ms = saved->updated_at_ms + c.sidecar_offset_ms;
    other.culling.rating = 9;  // a sidecar's values are used as they are
    other.adjustments.warmth = 77.0f;
    write_sidecar(other);
    PhotoSidecar loaded = load_ok(photo_);
    EXPECT_EQ(loaded.adjustments.warmth, c.expect_sidecar ? 77.0f : 10.0f);
    EXPECT_EQ(loaded.culling.rating, c.expect_sidecar ? 9 : 2);
  }
}

TEST_F(PhotoEdits, SidecarWithoutRowComesFromAnotherMachine) {
  PhotoSidecar s;
  s.photo_filename = "IMG_0001.CR3";
  s.updated_at_ms = 1700000000000;
  s.culling = {5, PhotoFlag::Pick, ColorLabel::Green};
  s.adjustments = warm(20);
  s.history = history_of({20});
  s.history_cursor = 1;
  write_sidecar(s);
  EXPECT_EQ(load_ok(photo_), s);
  // A sidecar with an unknown extra key reads normally.
  std::string text = s.write_json_text();
  text.insert(1, "\n  \"comment\": \"from the laptop\",");
  test::write_text(sidecar_, text);
  EXPECT_EQ(load_ok(photo_), s);
  EXPECT_EQ(store_->load_photo_edit(photo_ + ".other").value(), std::nullopt);
}

// Sidecar texts that cannot be read: beside a readable row the row is used (and the damage
// logged); alone they are reported, and a culling update does not overwrite them.
TEST_F(PhotoEdits, UnreadableSidecarIsReportedNotTakenForNoEdit) {
  PhotoSidecar s;
  s.photo_filename = "IMG_0001.CR3";
  s.updated_at_ms = 1;
  s.history = history_of({});
  const std::string good = s.write_json_text();
  auto without_cursor = good;
  without_cursor.replace(without_cursor.find(",\n  \"historyCursor\": 0"),
                         std::string(",\n  \"historyCursor\": 0").size(), "");
  auto rating_float = good;
  rating_float.replace(rating_float.find("\"rating\": 0"), 11, "\"rating\": 3.0");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no historyCursor", without_cursor},
      {"rating written as 3.0", rating_float},
      {"text after the closing brace", good + " x"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"not UTF-8", "{\"photoFilename\": \"\xff\"}"},
      {"empty file", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    test::write_text(sidecar_, text);
    auto loaded = store_->load_photo_edit(photo_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text().rfind("Stored edit of " + photo_ + " is unreadable: ", 0), 0u)
        << loaded.error().text();
    auto culled = store_->update_photo_culling(photo_, {5, PhotoFlag::Pick, ColorLabel::None});
    ASSERT_FALSE(culled);
    EXPECT_EQ(culled.error(), loaded.error());
    EXPECT_EQ(test::read_text(sidecar_), text);
    EXPECT_EQ(raw().value("SELECT COUNT(*) FROM photo_edits"), "0");
  }

  // With a readable row beside it, the row decides and the damage is logged.
  ASSERT_TRUE(store_->save_photo_edit(photo_, {2, PhotoFlag::None, ColorLabel::None}, warm(3),
                                      history_of({3}), 1));
  test::write_text(sidecar_, good + " x");
  logs_.clear();
  EXPECT_EQ(load_ok(photo_).adjustments.warmth, 3.0f);
  auto warnings = logs_.messages("zavren_session_store");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Sidecar of \"" + photo_ + "\" is unreadable"), std::string::npos);
}

TEST_F(PhotoEdits, DamagedRowFallsBackToItsSidecarOrIsReported) {
  auto saved = store_->save_photo_edit(photo_, {3, PhotoFlag::Pick, ColorLabel::None}, warm(15),
                                       history_of({15}), 1);
  ASSERT_TRUE(saved);
  raw().exec("UPDATE photo_edits SET adjustments_json = '{not json'");
  // The intact sidecar carries the state.
  logs_.clear();
  EXPECT_EQ(load_ok(photo_), *saved);
  EXPECT_EQ(logs_.messages("zavren_session_store").size(), 1u);

  // Without the sidecar, the damage is an error, and nothing is written over the row.
  fs::remove(sidecar_);
  auto loaded = store_->load_photo_edit(photo_);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text().find("adjustments: "), std::string::npos);
  EXPECT_FALSE(store_->update_photo_culling(photo_, {}));
  EXPECT_EQ(raw().value("SELECT adjustments_json FROM photo_edits"), "{not json");
  EXPECT_FALSE(fs::exists(sidecar_));

  raw().exec("UPDATE photo_edits SET adjustments_json = '{}', history_json = '[{\"label\": 1}]'");
  auto history_damaged = store_->load_photo_edit(photo_);
  ASSERT_FALSE(history_damaged);
  EXPECT_NE(history_damaged.error().text().find("history: "), std::string::npos);

  // A column of the wrong type is a storage error of the query itself.
  raw().exec("UPDATE photo_edits SET history_json = '[]', rating = 'high'");
  EXPECT_FALSE(store_->load_photo_edit(photo_));
}

TEST_F(PhotoEdits, RowValuesAreReadLeniently) {
  struct Case {
    const char* name;
    std::string rating, flag, label, cursor;
    std::uint8_t want_rating;
    PhotoFlag want_flag;
    ColorLabel want_label;
    std::uint64_t want_cursor;
  };
  const std::vector<Case> cases = {
      {"plain", "3", "reject", "yellow", "1", 3, PhotoFlag::Reject, ColorLabel::Yellow, 1},
      {"capitalised texts are none", "2", "Pick", "Red", "0", 2, PhotoFlag::None, ColorLabel::None,
       0},
      {"rating above 5", "9", "pick", "none", "0", 5, PhotoFlag::Pick, ColorLabel::None, 0},
      {"negative rating and cursor", "-4", "none", "blue", "-3", 0, PhotoFlag::None,
       ColorLabel::Blue, 0},
      {"cursor past the history", "1", "none", "none", "7", 1, PhotoFlag::None, ColorLabel::None,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec("DELETE FROM photo_edits");
    fs::remove(sidecar_);
    raw().exec(
        "INSERT INTO photo_edits (photo_path, rating, flag, color_label, "
        "adjustments_json, history_json, history_cursor, updated_at_ms) VALUES ('" +
        photo_ + "', " + c.rating + ", '" + c.flag + "', '" + c.label +
        "', '{\"exposure\": 1}', '[{\"label\": \"a\", \"adjustments\": "
        "{}}, {\"label\": \"b\", \"adjustments\": {}}]', " +
        c.cursor + ", 42)");
    PhotoSidecar s = load_ok(photo_);
    EXPECT_EQ(s.culling.rating, c.want_rating);
    EXPECT_EQ(s.culling.flag, c.want_flag);
    EXPECT_EQ(s.culling.color_label, c.want_label);
    EXPECT_EQ(s.history_cursor, c.want_cursor);
    EXPECT_EQ(s.adjustments.exposure, 1.0f);
    EXPECT_EQ(s.updated_at_ms, 42);
    EXPECT_EQ(s.photo_filename, "IMG_0001.CR3");
  }
}

TEST_F(PhotoEdits, CursorPastTheHistoryIsRepairedAndLogged) {
  PhotoSidecar s;
  s.updated_at_ms = 5;
  s.history_cursor = 99;  // an empty history
  write_sidecar(s);
  logs_.clear();
  EXPECT_EQ(load_ok(photo_).history_cursor, 0u);
  auto warnings = logs_.messages("zavren_session_store");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("History cursor 99 of the sidecar"), std::string::npos);

  s.history = history_of({1, 2});
  s.history_cursor = 18446744073709551615u;
  write_sidecar(s);
  EXPECT_EQ(load_ok(photo_).history_cursor, 2u);
  s.history_cursor = 2;
  write_sidecar(s);
  logs_.clear();
  EXPECT_EQ(load_ok(photo_).history_cursor, 2u);
  EXPECT_TRUE(logs_.messages("zavren_session_store").empty());
}

TEST_F(PhotoEdits, CullingUpdate) {
  // A photo never saved: default adjustments and the "Original" history.
  auto first = store_->update_photo_culling(photo_, {4, PhotoFlag::Pick, ColorLabel::Green});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->adjustments, PreviewAdjustments{});
  ASSERT_EQ(first->history.size(), 1u);
  EXPECT_EQ(first->history[0].label, "Original");
  EXPECT_EQ(first->history[0].adjustments, PreviewAdjustments{});
  EXPECT_EQ(first->history_cursor, 0u);
  EXPECT_EQ(load_ok(photo_), *first);

  // A saved photo keeps its adjustments and history.
  auto edited = store_->save_photo_edit(photo_, first->culling, warm(30), history_of({30}), 1);
  ASSERT_TRUE(edited);
  auto culled = store_->update_photo_culling(photo_, {9, PhotoFlag::Reject, ColorLabel::None});
  ASSERT_TRUE(culled);
  EXPECT_EQ(culled->culling, (PhotoCullingState{5, PhotoFlag::Reject, ColorLabel::None}));
  EXPECT_EQ(culled->adjustments, edited->adjustments);
  EXPECT_EQ(culled->history, edited->history);
  EXPECT_EQ(culled->history_cursor, 1u);
  EXPECT_EQ(load_ok(photo_), *culled);
}

TEST_F(PhotoEdits, UnwritableSidecarOnlyWarns) {
  // The photo's folder does not exist (as on a medium that went away): the row is stored.
  const std::string photo = (tmp_ / "gone/IMG_0002.jpg").string();
  logs_.clear();
  auto saved =
      store_->save_photo_edit(photo, {1, PhotoFlag::None, ColorLabel::None}, warm(1), {}, 0);
  ASSERT_TRUE(saved);
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM photo_edits"), "1");
  EXPECT_FALSE(fs::exists(photo + ".sidecar.json"));
  auto warnings = logs_.messages("zavren_session_store");
  ASSERT_EQ(warnings.size(), 1u);
  // The folder is not there: no read-only medium is blamed.
  EXPECT_EQ(warnings[0].rfind("Could not write sidecar file (the photo's folder is not there); "
                              "edits remain safely persisted in SQLite WAL photo=\"" +
                                  photo + "\" error=\"" +
                                  "Session storage error: Sidecar temp write failed: ",
                              0),
            0u)
      << warnings[0];
  EXPECT_EQ(load_ok(photo), *saved);

  // A folder this user may not write to (even the superuser may not create files in /sys): its
  // cause, not a medium's.
  logs_.clear();
  ASSERT_TRUE(store_->save_photo_edit("/sys/IMG_0003.jpg", {}, warm(1), {}, 0));
  warnings = logs_.messages("zavren_session_store");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Could not write sidecar file (the photo's folder is not writable "
                              "for this user); edits remain safely persisted in SQLite WAL",
                              0),
            0u)
      << warnings[0];

  // The rename fails (a folder holds the sidecar's name): the temporary file is removed and the
  // folder is left alone.
  fs::create_directories(sidecar_ + "/keep");
  logs_.clear();
  ASSERT_TRUE(store_->save_photo_edit(photo_, {}, warm(2), {}, 0));
  warnings = logs_.messages("zavren_session_store");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Sidecar atomic rename failed: "), std::string::npos);
  EXPECT_TRUE(fs::exists(sidecar_ + "/keep"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PhotoEdits, ASaveThatWritesNeitherCopySaysSoInTheLog) {
  // The catalogue refuses the row (as on a full disk) and the sidecar's folder is gone.
  raw().exec(
      "CREATE TRIGGER refuse_row BEFORE INSERT ON photo_edits BEGIN "
      "SELECT RAISE(FAIL, 'database or disk is full'); END");
  const std::string photo = (tmp_ / "gone/IMG_0003.jpg").string();
  logs_.clear();
  auto saved = store_->save_photo_edit(photo, {}, warm(1), {}, 0);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().to_string().find("database or disk is full"), std::string::npos)
      << saved.error().to_string();
  const auto messages = logs_.messages("zavren_session_store");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Edit of \"" + photo +
                                  "\" not saved: the sidecar file could not be "
                                  "written (Session storage error: Sidecar temp write failed: ",
                              0),
            0u)
      << messages[0];
  EXPECT_NE(messages[0].find("database or disk is full"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("safely"), std::string::npos) << messages[0];
}

TEST_F(PhotoEdits, ConcurrentSavesOfOnePhotoLeaveRowAndSidecarAlike) {
  // Each thread saves its own states; whichever save came last must be in both copies, which
  // needs each save's row and file writes to run without another save of the photo in between.
  constexpr int kThreads = 6;
  constexpr int kSaves = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        PreviewAdjustments a = warm(static_cast<float>(t * 100 + i) / 10.0f);
        auto saved = store_->save_photo_edit(photo_, {}, a, {{"Step", a}}, 0);
        EXPECT_TRUE(saved);
        if (i % 5 == 0) {
          EXPECT_TRUE(store_->update_photo_culling(photo_, {3, {}, {}}));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto in_file = PhotoSidecar::read_json_text(test::read_text(sidecar_));
  ASSERT_TRUE(in_file);
  EXPECT_EQ(json::to_json_text(in_file->adjustments),
            raw().value("SELECT adjustments_json FROM photo_edits"));
  EXPECT_EQ(std::to_string(in_file->updated_at_ms),
            raw().value("SELECT updated_at_ms FROM photo_edits"));
  EXPECT_EQ(std::to_string(in_file->culling.rating), raw().value("SELECT rating FROM photo_edits"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PhotoEdits, RowThatCannotBeWrittenFailsTheSaveButNotTheSidecar) {
  ASSERT_TRUE(store_->save_photo_edit(photo_, {}, warm(10), history_of({10}), 1));
  store_->poison_db_lock_for_testing();
  auto failed = store_->save_photo_edit(photo_, {2, {}, {}}, warm(20), history_of({10, 20}), 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Session storage error: DB lock poisoned");
  auto in_file = PhotoSidecar::read_json_text(test::read_text(sidecar_));
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->adjustments.warmth, 20.0f);
  EXPECT_EQ(in_file->history.size(), 3u);
  EXPECT_EQ(in_file->culling.rating, 2u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PhotoEdits, OrderedSavesNeverGoBackToAnOlderState) {
  const std::uint64_t older = store_->next_save_ticket();
  const std::uint64_t newer = store_->next_save_ticket();
  EXPECT_LT(older, newer);
  auto written =
      store_->save_photo_edit_in_order(newer, photo_, {}, warm(20), history_of({10, 20}), 2);
  ASSERT_TRUE(written && written->has_value());
  auto dropped = store_->save_photo_edit_in_order(older, photo_, {}, warm(10), history_of({10}), 1);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->has_value());
  EXPECT_EQ(load_ok(photo_).adjustments.warmth, 20.0f);
  // Tickets order the saves of one photo only.
  const std::string other = (tmp_ / "IMG_0002.CR3").string();
  auto elsewhere = store_->save_photo_edit_in_order(older, other, {}, warm(5), history_of({5}), 1);
  ASSERT_TRUE(elsewhere && elsewhere->has_value());
  // A save after the newest is written.
  auto latest = store_->save_photo_edit_in_order(store_->next_save_ticket(), photo_, {}, warm(30),
                                                 history_of({10, 20, 30}), 3);
  ASSERT_TRUE(latest && latest->has_value());
  EXPECT_EQ(load_ok(photo_).adjustments.warmth, 30.0f);
}

TEST(PhotoFilename, FinalComponentOrUntitled) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/shoots/wedding/IMG_0001.CR3", "IMG_0001.CR3"},
      {"IMG_0001.CR3", "IMG_0001.CR3"},
      {"/shoots/wedding/", "wedding"},
      {"/shoots/wedding/.", "wedding"},
      {"/", "Untitled"},
      {"", "Untitled"},
      {"/shoots/..", "Untitled"},
      {"/shoots/caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
      {"/shoots/bad\xff.jpg", "Untitled"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(photo_filename_of(path), name) << path;
}

TEST(HasEdits, IsTheNegationOfNeutral) {
  EXPECT_FALSE(has_edits(PreviewAdjustments{}));
  EXPECT_TRUE(has_edits(warm(1)));
  EXPECT_TRUE(has_edits(contracts::test::active_adjustments()));
}

}  // namespace
}  // namespace zavren::session_store
