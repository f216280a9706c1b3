// The workflow commands through the dispatcher, on a state with the real engines and a catalogue.
#include "zavren/backend/workflow_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "studio_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/session_commands.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/recipes_engine/recipe.hpp"
#include "zavren/recipes_engine/recipe_json.hpp"
#include "zavren/recipes_engine/recipe_settings.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

// Fixture that sends each command as JSON text through a real Dispatcher and reads the reply back
// as JSON. The checks then look past the reply at the shared state in s(), at the store and at
// files under dir, so a command that answers well but leaves the wrong state still fails.
class WorkflowCommands : public testing::StudioStateTest {
 protected:
  void SetUp() override {
    StudioStateTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the dispatcher would be built on a state that is not ready.
    if (HasFatalFailure()) return;
    app_ = std::make_shared<AppHandle>(nullptr, dir / "config");
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{s(), nullptr, app_},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    // The dispatcher was handed the state, so it goes first, before the base class takes down what
    // it set up.
    dispatcher_.reset();
    StudioStateTest::TearDown();
  }

  // Delivers one command and blocks until the sink holds its reply, so a test can check the state
  // on the very next line. args_text has to be valid JSON, because its parsed value is used
  // straight after the check.
  json::Value call(std::string_view command, std::string_view args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }
  // Gives an empty string when the answer has no error and also when the error is not a string, so
  // comparing with "" means that no error text came back.
  static std::string error_of(const json::Value& answer) {
    const json::Value* error = answer.find("error");
    return error != nullptr && error->as_string() != nullptr ? *error->as_string() : "";
  }
  // Returns a reference into the answer, so the answer must outlive it. Tests that pass call(...)
  // directly copy the result into a Value, because the temporary answer is gone at the end of the
  // statement. A missing result records a failure with the command's error text and yields the
  // static empty value, which outlives the call.
  static const json::Value& result_of(const json::Value& answer) {
    static const json::Value none;
    const json::Value* result = answer.find("result");
    EXPECT_NE(result, nullptr) << error_of(answer);
    return result != nullptr ? *result : none;
  }
  // Binary mode keeps the bytes as given, and the temporary stream closes at the end of its
  // statement, so the file is complete before its path is returned. A name with a subfolder needs
  // that folder to exist already.
  fs::path write_text(const std::string& name, std::string_view text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  // Turns the path into a JSON string with its quotes and escapes, ready to be joined into
  // argument text. This matters for paths that hold quotes or backslashes.
  static std::string quoted(const fs::path& p) { return json::Value(p.string()).to_compact(); }

  // The lock lasts until the end of the return expression, so the caller gets a copy taken under
  // it and holds no lock afterwards.
  contracts::PreviewAdjustments adjustments() { return (*s()->document.lock())->adjustments; }
  std::string history_label() { return (*s()->document.lock())->history.current().label; }

  std::shared_ptr<AppHandle> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Names two settings, but the tests expect only the amount to arrive, as vignette -45. The text
// carries no title, so the recipe's name has to come from the file name.
constexpr std::string_view kVignettePreset =
    R"(<x:xmpmeta><rdf:RDF><rdf:Description crs:PostCropVignetteAmount="-45"
 crs:PostCropVignetteMidpoint="30"/></rdf:RDF></x:xmpmeta>)";

TEST_F(WorkflowCommands, PresetOnTheOpenPhotoChangesOnlyWhatItNamesAsOneUndoStep) {
  open_photo(testing::flat_photo(48, 32, 120));
  // These settings are written straight into the document and pushed to its history, which gives
  // the preset something other than defaults to preserve.
  contracts::PreviewAdjustments edited;
  edited.exposure = 1.2f;
  edited.contrast = 20.0f;
  (*s()->document.lock())->adjustments = edited;
  (*s()->document.lock())->history.push("Exposure", edited);

  const fs::path preset = write_text("Dark Vignette.xmp", kVignettePreset);
  const json::Value answer =
      call("xmp_import_lightroom_preset", "{\"path\":" + quoted(preset) + "}");
  // The answer is a pair: the saved recipe first, then a second element that is null when no photo
  // is open.
  const json::Value& pair = result_of(answer);
  ASSERT_NE(pair.as_array(), nullptr);
  ASSERT_EQ(pair.as_array()->size(), 2u);
  EXPECT_FALSE((*pair.as_array())[1].is_null());
  const json::Value& recipe = (*pair.as_array())[0];
  EXPECT_EQ(*recipe.find("name")->find("en")->as_string(), "Dark Vignette");

  // Exposure 1.2 and contrast 20 must survive, with only the vignette moving to -45. The
  // comparison uses the sanitized form because that is what the document is expected to hold.
  contracts::PreviewAdjustments expected = edited;
  expected.vignette = -45.0f;
  EXPECT_EQ(adjustments(), expected.sanitized());
  EXPECT_EQ(history_label(), "Preset: Dark Vignette");
  // The history entry has to match the live settings, or a later undo and redo would bring back
  // something other than what the preset produced.
  EXPECT_EQ((*s()->document.lock())->history.current().adjustments, expected.sanitized());

  // The recipe is listed with the others, in full (the preset's other settings at default).
  const json::Value list = result_of(call("list_recipes", "{}"));
  bool listed = false;
  for (const json::Value& r : *list.as_array()) {
    // The |= keeps an earlier match while the loop goes on over the remaining recipes.
    listed |= *r.find("name")->find("en")->as_string() == "Dark Vignette";
  }
  EXPECT_TRUE(listed);
}

// Covers three imports: one with no photo open, one whose recipe cannot be saved, and one whose
// file does not exist.
TEST_F(WorkflowCommands, PresetWithoutPhotoOrWithoutUsableNameLeavesTheSettings) {
  contracts::PreviewAdjustments edited;
  edited.exposure = 0.5f;
  (*s()->document.lock())->adjustments = edited;
  const fs::path preset = write_text("Soft.xmp", kVignettePreset);
  const json::Value pair =
      result_of(call("xmp_import_lightroom_preset", "{\"path\":" + quoted(preset) + "}"));
  ASSERT_EQ(pair.as_array()->size(), 2u);
  // With no photo open the recipe is still saved and returned, but the second element is null and
  // the document's settings stay as they were.
  EXPECT_TRUE((*pair.as_array())[1].is_null());
  EXPECT_EQ(adjustments(), edited);

  // A failed recipe save is reported, and nothing changes.
  open_photo(testing::flat_photo(16, 16, 90));
  // The file name without its extension is three spaces, which counts as an empty recipe name, so
  // the save is refused before the open photo is touched.
  const fs::path blank = write_text("   .xmp", kVignettePreset);
  // Taken after the photo is opened, so the comparison below covers the failed import alone.
  const auto before = adjustments();
  EXPECT_EQ(error_of(call("xmp_import_lightroom_preset", "{\"path\":" + quoted(blank) + "}")),
            "Saving the imported preset failed: Invalid parameter: Recipe name cannot be empty");
  EXPECT_EQ(adjustments(), before);
  // rfind with position 0 equal to 0 means "starts with". Only the fixed beginning of the message
  // is checked, not the details that follow it.
  EXPECT_EQ(
      error_of(call("xmp_import_lightroom_preset", "{\"path\":" + quoted(dir / "none.xmp") + "}"))
          .rfind("I/O error: Failed reading preset ", 0),
      0u);
}

// A preset import saves a new recipe: it never takes the place of the photographer's own recipe
// of the same name, nor of another pack's preset of the same file name.
TEST_F(WorkflowCommands, PresetImportNeverReplacesARecipeItDidNotMake) {
  // The photographer's recipe is saved first, so the name "Portrait" is already taken when the
  // imports begin.
  contracts::PreviewAdjustments mine;
  mine.exposure = 0.3f;
  mine.clarity = 15.0f;
  call("save_custom_one_click_recipe",
       R"({"name":"Portrait","category":"studio","childSafe":false,"adjustments":)" +
           json::to_json_text(mine) + "}");
  fs::create_directories(dir / "pack-a");
  fs::create_directories(dir / "pack-b");
  const fs::path first = write_text("pack-a/Portrait.xmp", kVignettePreset);
  const fs::path second = write_text("pack-b/Portrait.xmp", kVignettePreset);
  std::vector<std::string> names;
  for (const fs::path& preset : {first, second}) {
    const json::Value pair =
        result_of(call("xmp_import_lightroom_preset", "{\"path\":" + quoted(preset) + "}"));
    ASSERT_NE(pair.as_array(), nullptr);
    names.push_back(*(*pair.as_array())[0].find("name")->find("en")->as_string());
  }
  // The first import finds "Portrait" taken and becomes "Portrait (2)"; the second finds both
  // names taken and becomes "Portrait (3)". The order follows the loop over the two packs.
  EXPECT_EQ(names, (std::vector<std::string>{"Portrait (2)", "Portrait (3)"}));

  // The photographer's recipe is listed with its own settings, beside both imports.
  const json::Value list = result_of(call("list_recipes", "{}"));
  int portraits = 0;
  for (const json::Value& r : *list.as_array()) {
    const std::string& name = *r.find("name")->find("en")->as_string();
    // The prefix test lets through "Portrait" and its numbered copies, so the count of 3 below
    // shows that no recipe was replaced and none was added twice.
    if (name.rfind("Portrait", 0) != 0) continue;
    ++portraits;
    const json::Value& a = *r.find("adjustments");
    if (name == "Portrait") {
      // 0.3 has no exact float form and comes back as roughly 0.30000001, hence the tolerance. 15
      // and -45 are exact in a float and can be compared as doubles.
      EXPECT_NEAR(a.find("exposure")->as_number()->as_f64(), 0.3, 1e-6);
      EXPECT_DOUBLE_EQ(a.find("clarity")->as_number()->as_f64(), 15.0);
      // A recipe saved by hand has no list of changed settings, whereas an imported preset carries
      // one, as the next test shows.
      EXPECT_TRUE(r.find("changes")->is_null());
    } else {
      EXPECT_DOUBLE_EQ(a.find("vignette")->as_number()->as_f64(), -45.0);
    }
  }
  EXPECT_EQ(portraits, 3);
}

// "Dark Vignette 2" names only the vignette: applied later from the recipe list, or synced onto
// the session's photos, it keeps Exposure +0.8 and everything else; it is listed by its title.
TEST_F(WorkflowCommands, ImportedPresetAppliedLaterChangesOnlyWhatItNames) {
  // The title inside the preset wins over the file name: the recipe is called "Dark Vignette 2",
  // not "dark-vignette".
  const fs::path preset = write_text("dark-vignette.xmp", R"(<x:xmpmeta><rdf:RDF><rdf:Description
 crs:PostCropVignetteAmount="-45" crs:PostCropVignetteMidpoint="30">
 <crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Dark Vignette 2</rdf:li></rdf:Alt></crs:Name>
 </rdf:Description></rdf:RDF></x:xmpmeta>)");
  const json::Value pair =
      result_of(call("xmp_import_lightroom_preset", "{\"path\":" + quoted(preset) + "}"));
  const json::Value& recipe = (*pair.as_array())[0];
  EXPECT_EQ(*recipe.find("name")->find("en")->as_string(), "Dark Vignette 2");
  // The id, not the name, is what finds the recipe in the list and what the batch command takes.
  const std::string id = *recipe.find("id")->as_string();

  contracts::PreviewAdjustments edited;
  edited.exposure = 0.8f;
  edited.clarity = 20.0f;
  edited.vibrance = 15.0f;
  edited.saturation = -10.0f;
  // The recipe as the list hands it to the page, laid over the settings by the recipes engine
  // (the routine Batch › Sync runs too).
  std::optional<recipes_engine::OneClickRecipe> listed;
  const json::Value list = result_of(call("list_recipes", "{}"));
  for (const json::Value& r : *list.as_array()) {
    if (*r.find("id")->as_string() != id) continue;
    // Writing the entry out and reading it back into the engine's type also checks that the list
    // of changes survives the JSON form.
    auto read = json::read_json_text<recipes_engine::OneClickRecipe>(r.to_compact());
    ASSERT_TRUE(read.has_value());
    listed = std::move(*read);
  }
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->changes);
  // The midpoint in the preset does not appear here, so the vignette amount is the one setting
  // that applying the recipe may alter.
  EXPECT_EQ(*listed->changes, std::vector<std::string>{"vignette"});
  contracts::PreviewAdjustments expected = edited;
  expected.vignette = -45.0f;
  EXPECT_EQ(recipes_engine::apply_recipe(*listed, edited, 1.0f), expected.sanitized());
  // At half strength the vignette goes half of the way: -45 x 0.5 = -22.5. Exposure, clarity,
  // vibrance and saturation stay at their full edited values, because strength acts on the named
  // setting alone.
  expected.vignette = -22.5f;
  EXPECT_EQ(recipes_engine::apply_recipe(*listed, edited, 0.5f), expected.sanitized());

  // Batch › Sync with the recipe: each photo keeps its own settings apart from the vignette.
  const fs::path photo = dir / "session.jpg";
  testing::write_jpeg(photo, testing::flat_photo(32, 24, 120));
  // The photo needs a stored edit before the sync, as this is the edit the recipe must be laid
  // over rather than replace.
  ASSERT_TRUE(store->save_photo_edit(photo.string(), {}, edited, {}, 0));
  const json::Value report = result_of(
      call("batch_sync_session_edits", R"({"targetPaths":[)" + quoted(photo) + R"(],"recipeId":")" +
                                           id + R"(","intensityPct":100})"));
  EXPECT_EQ(report.find("syncedCount")->as_number()->as_f64(), 1.0);
  auto stored = store->load_photo_edit(photo.string());
  // There are two layers to check: whether the load succeeded, then whether the photo has a stored
  // edit at all.
  ASSERT_TRUE(stored && *stored);
  // The half-strength check left expected at -22.5, while the sync ran at intensityPct 100, so the
  // full -45 goes back in.
  expected.vignette = -45.0f;
  EXPECT_EQ((*stored)->adjustments, expected.sanitized());
}

// A macro runs whole or not at all: two valid steps end as one labelled history entry, and one
// step that cannot run keeps the others from taking effect.
TEST_F(WorkflowCommands, MacroIsOneUndoStepAndStepsItCannotRunChangeNothing) {
  open_photo(testing::flat_photo(48, 32, 120));
  const json::Value frame = call("actions_run_macro_on_current", R"({"action":{
      "id":"editorial_bw_punch","name":"Editorial B&W Studio","steps":[
      {"type":"toggle_black_and_white","enabled":true},
      {"type":"adjust_tone","exposure":0.15,"contrast":28,"warmth":0,"saturation":0}]}})");
  // The answer carries an image as a data URL, so the failure message is cut to 200 characters to
  // stay readable.
  EXPECT_NE(result_of(frame).find("afterDataUrl"), nullptr) << frame.to_compact().substr(0, 200);
  EXPECT_TRUE(adjustments().black_and_white);
  EXPECT_FLOAT_EQ(adjustments().contrast, 28.0f);
  EXPECT_EQ(history_label(), "Action: Editorial B&W Studio");

  const auto before = adjustments();
  // The first step could run by itself and would raise exposure by 1. The unchanged settings and
  // label below show that nothing of it is kept once the second step is refused. The step number
  // in the message counts from 1.
  EXPECT_EQ(error_of(call("actions_run_macro_on_current", R"({"action":{"id":"w","name":"W",
      "steps":[{"type":"adjust_tone","exposure":1,"contrast":0,"warmth":0,"saturation":0},
      {"type":"set_watermark","text":"PROOF","opacity":0.4}]}})")),
            "Invalid parameter: Macro step 2 (set_watermark) cannot run on the open photo");
  EXPECT_EQ(adjustments(), before);
  EXPECT_EQ(history_label(), "Action: Editorial B&W Studio");
}

// A macro and a preset are each one step of the timeline that undo walks: the edit before them
// is one undo away, and redo brings them back whole.
TEST_F(WorkflowCommands, MacroAndPresetAreOneUndoStepAfterTheEditBefore) {
  open_photo(testing::flat_photo(48, 32, 120));
  contracts::PreviewAdjustments exposed;
  exposed.exposure = 1.0f;
  // This edit goes through the regular edit routine rather than a direct write to the document, so
  // it makes its own timeline entry for the undos below to reach.
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), exposed, "Exposure +1", std::nullopt));
  ASSERT_EQ(error_of(call("actions_run_macro_on_current", R"({"action":{
      "id":"editorial_bw_punch","name":"Editorial B&W Studio","steps":[
      {"type":"toggle_black_and_white","enabled":true},
      {"type":"adjust_tone","exposure":0.15,"contrast":28,"warmth":0,"saturation":0}]}})")),
            "");
  // Snapshots after the macro and after the preset give undo and redo exact states to be compared
  // with, rather than single fields.
  const contracts::PreviewAdjustments macro = adjustments();
  ASSERT_TRUE(macro.black_and_white);
  const fs::path preset = write_text("Dark Vignette.xmp", kVignettePreset);
  ASSERT_EQ(error_of(call("xmp_import_lightroom_preset", "{\"path\":" + quoted(preset) + "}")), "");
  const contracts::PreviewAdjustments vignetted = adjustments();
  ASSERT_FLOAT_EQ(vignetted.vignette, -45.0f);

  ASSERT_TRUE(undo_edit_blocking(s()));
  EXPECT_EQ(adjustments(), macro);
  // The first undo takes back the preset and this one the macro, both of its steps together, which
  // leaves the exposure edit alone.
  ASSERT_TRUE(undo_edit_blocking(s()));
  EXPECT_EQ(adjustments(), exposed.sanitized());
  ASSERT_TRUE(redo_edit_blocking(s()));
  EXPECT_EQ(adjustments(), macro);
  ASSERT_TRUE(redo_edit_blocking(s()));
  EXPECT_EQ(adjustments(), vignetted);
  // The exposure edit, the macro and the preset count one each. Walking back and forth through
  // them adds no entries.
  EXPECT_EQ(build_timeline_state(s()).total, 3u);
}

TEST_F(WorkflowCommands, ProofingRoundTripFlagsThePickedPhotos) {
  // No session folder is open yet, so the gallery command has no photos to work from and must
  // answer with an error.
  EXPECT_EQ(
      error_of(call("proofing_generate_html_gallery",
                    R"({"galleryTitle":"T","watermarkText":"W","outputPath":"/tmp/x.html"})")),
      "Open a session folder first to generate a Client Proofing Gallery");
  const fs::path shoot = dir / "shoot";
  fs::create_directories(shoot);
  testing::write_jpeg(shoot / "IMG_0001.jpg", testing::flat_photo(40, 30, 100));
  // This name begins with "IMG_0001", which the client picks below, so matching by prefix would
  // flag this photo as well.
  testing::write_jpeg(shoot / "IMG_00010.jpg", testing::flat_photo(40, 30, 140));
  // A file name holding a quote and markup characters has to be counted in the gallery and still
  // match when it comes back as a pick.
  testing::write_jpeg(shoot / "\"><img src=x onerror=alert(1)>.jpg",
                      testing::flat_photo(30, 40, 180));
  // A name that is not UTF-8 (Latin-1 "Sánchez"): once left out of the gallery without a word.
  testing::write_jpeg(shoot / "S\xE1nchez.jpg", testing::flat_photo(40, 30, 60));
  ASSERT_TRUE(open_session_folder_blocking(s(), shoot.string()));

  const fs::path page = dir / "gallery.html";
  const json::Value gallery =
      result_of(call("proofing_generate_html_gallery",
                     R"({"galleryTitle":"Smith <Wedding>","watermarkText":"PROOF","outputPath":)" +
                         quoted(page) + "}"));
  // All four photos count, including the one with markup characters in its name and the one whose
  // name is not UTF-8.
  EXPECT_EQ(gallery.find("photoCount")->as_number()->as_f64(), 4.0);
  EXPECT_EQ(gallery.find("fileSizeBytes")->as_number()->as_f64(),
            static_cast<double>(fs::file_size(page)));

  // The picks file starts with a UTF-8 byte order mark and holds three entries: a name without its
  // extension, an empty name, and a full file name with its extension.
  const fs::path picks = write_text(
      "client_selection.zavren-picks.json",
      "\xEF\xBB\xBF{\"galleryTitle\":\"Smith\",\"picks\":[{\"filename\":\"IMG_0001\",\"note\":null}"
      ","
      "{\"filename\":\"\",\"note\":null},{\"filename\":\"\\\"><img src=x "
      "onerror=alert(1)>.jpg\",\"note\":null}]}");
  const json::Value imported =
      result_of(call("proofing_import_client_picks", "{\"picksPath\":" + quoted(picks) + "}"));
  // The empty name is not counted as a request, so three entries give 2 requested, and both of
  // those find their photo in the session.
  EXPECT_EQ(imported.find("requestedPicks")->as_number()->as_f64(), 2.0);
  EXPECT_EQ(imported.find("matchedInSession")->as_number()->as_f64(), 2.0);
  EXPECT_TRUE(imported.find("failedPaths")->as_array()->empty());

  auto stored = store->load_photo_edit((shoot / "IMG_0001.jpg").string());
  ASSERT_TRUE(stored && *stored);
  // A client's pick is stored as a Pick flag together with a rating of 5.
  EXPECT_EQ((*stored)->culling.flag, contracts::PhotoFlag::Pick);
  EXPECT_EQ((*stored)->culling.rating, 5);
  auto untouched = store->load_photo_edit((shoot / "IMG_00010.jpg").string());
  ASSERT_TRUE(untouched);
  // A photo that was not picked may have no stored edit at all, so this passes both for no edit
  // and for an edit without the Pick flag.
  EXPECT_FALSE(*untouched && (*untouched)->culling.flag == contracts::PhotoFlag::Pick);

  EXPECT_EQ(error_of(call("proofing_import_client_picks",
                          "{\"picksPath\":" + quoted(dir / "none.json") + "}"))
                .rfind("I/O error: Read picks file failed: ", 0),
            0u);
}

TEST_F(WorkflowCommands, IndexSearchAndBursts) {
  // Searching before anything is indexed gives an empty list, while indexing with no session
  // folder open is an error.
  EXPECT_EQ(result_of(call("semantic_search_session", R"({"query":"beach"})")).to_compact(), "[]");
  EXPECT_EQ(error_of(call("semantic_index_current_session", "{}")),
            "Open a session folder first to index photos offline");
  const fs::path shoot = dir / "shoot";
  fs::create_directories(shoot);
  testing::write_jpeg(shoot / "night_1.jpg", testing::flat_photo(40, 30, 10));
  testing::write_jpeg(shoot / "night_2.jpg", testing::flat_photo(40, 30, 12));
  // This file cannot be decoded. It must be left out without failing the run, so three files in
  // the folder give an index count of 2.
  std::ofstream(shoot / "IMG_0002.CR2") << "not decodable";
  ASSERT_TRUE(open_session_folder_blocking(s(), shoot.string()));
  EXPECT_EQ(result_of(call("semantic_index_current_session", "{}")).to_compact(), "2");
  // The query is the Spanish word for night and has to find both photos, with night_1.jpg first.
  const json::Value hits = result_of(call("semantic_search_session", R"({"query":"noche"})"));
  ASSERT_EQ(hits.as_array()->size(), 2u);
  EXPECT_EQ(*(*hits.as_array())[0].find("filename")->as_string(), "night_1.jpg");
  const json::Value groups = result_of(call("semantic_group_bursts", "{}"));
  // The two nearly identical dark frames, at levels 10 and 12, form a single burst with both as
  // members.
  ASSERT_EQ(groups.as_array()->size(), 1u);
  EXPECT_EQ((*groups.as_array())[0].find("memberPaths")->as_array()->size(), 2u);
}

// Replaces the session listing with an empty folder's when the first photo is indexed.
class SessionSwitchingEvents : public EventEmitter {
 public:
  explicit SessionSwitchingEvents(const AppEngineState& state) : state_(state) {}
  // The progress event arrives while the index command is still running, which makes it a fixed
  // point at which to change the session without relying on timing between threads.
  Result<void, std::string> emit(std::string_view event, std::string_view,
                                 const EventScope&) override {
    // exchange returns the previous value, so the first progress event alone makes the switch, and
    // later ones pass through.
    if (event == "zavren://semantic-index-progress" && !switched_.exchange(true)) {
      SessionFolderScan other;
      other.folder_path = "/elsewhere";
      **state_->workflow.session.lock() = std::move(other);
    }
    return {};
  }

 private:
  // Held by reference, so the state must outlive the emitter.
  const AppEngineState& state_;
  std::atomic<bool> switched_{false};
};

TEST_F(WorkflowCommands, IndexOfAFolderLeftMeanwhileIsNotKept) {
  const fs::path shoot = dir / "shoot";
  fs::create_directories(shoot);
  testing::write_jpeg(shoot / "night_1.jpg", testing::flat_photo(40, 30, 10));
  ASSERT_TRUE(open_session_folder_blocking(s(), shoot.string()));
  // The fixture's own app handle was made without an event emitter, so this test builds its own
  // handle and dispatcher on the same state to have the switch happen during indexing.
  auto events = std::make_shared<SessionSwitchingEvents>(s());
  auto app = std::make_shared<AppHandle>(events, dir / "config");
  Dispatcher dispatcher(Dispatcher::Services{s(), nullptr, app}, CommandHandlers::builtin(), 1, 1);
  auto sink = std::make_shared<testing::CollectingSink>();
  dispatcher.deliver(BridgeCall{"main", "semantic_index_current_session", json::Value::object(),
                                BridgeReply(sink, "1")});
  const auto answer = json::Value::parse(sink->wait_one());
  ASSERT_TRUE(answer.has_value());
  // The command must notice that the session is no longer the one it started on and refuse to
  // store its result, even though the photos themselves were read.
  EXPECT_EQ(error_of(*answer),
            "The session folder changed while it was being indexed; index it again");
  // The folder now open has no index of the one before: nothing is found in it.
  EXPECT_EQ(result_of(call("semantic_search_session", R"({"query":"noche"})")).to_compact(), "[]");
}

// The index belongs to the folder it was made from: opening another folder drops it, and opening
// the same one again does not.
TEST_F(WorkflowCommands, AnotherFolderOpenedStartsWithoutTheIndexOfTheLast) {
  const fs::path night = dir / "night";
  const fs::path day = dir / "day";
  fs::create_directories(night);
  fs::create_directories(day);
  testing::write_jpeg(night / "night_1.jpg", testing::flat_photo(40, 30, 10));
  testing::write_jpeg(day / "day_1.jpg", testing::flat_photo(40, 30, 230));
  ASSERT_TRUE(open_session_folder_blocking(s(), night.string()));
  EXPECT_EQ(result_of(call("semantic_index_current_session", "{}")).to_compact(), "1");
  EXPECT_NE(result_of(call("semantic_search_session", R"({"query":"noche"})")).to_compact(), "[]");
  // Opening the same folder again (as the window does when it gains focus) keeps the index.
  ASSERT_TRUE(open_session_folder_blocking(s(), night.string()));
  EXPECT_NE(result_of(call("semantic_search_session", R"({"query":"noche"})")).to_compact(), "[]");
  ASSERT_TRUE(open_session_folder_blocking(s(), day.string()));
  // The day folder has not been indexed, so a hit here could only come from the night folder's
  // index.
  EXPECT_EQ(result_of(call("semantic_search_session", R"({"query":"noche"})")).to_compact(), "[]");
}

}  // namespace
}  // namespace zavren::backend
