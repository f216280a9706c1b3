// The session commands through the dispatcher, on copies of the shared photos in a temporary
// folder with a catalogue of their own.
#include "zavren/backend/session_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/batch_closures.hpp"
#include "zavren/backend/culling_command.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/leftover_files.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

class SessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-session-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    shoot_ = root_ / "shoot";
    fs::create_directories(shoot_);
    auto opened = session_store::SessionStore::open_file(root_ / "catalogue.db");
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
    app_ = std::make_shared<AppHandle>(nullptr, root_ / "config");
    state_.emplace(AppEngineState::create(start_engines(store_), RenderGraph::develop_chain()));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, app_},
                                               CommandHandlers::builtin(), 2, 2);
  }
  void TearDown() override {
    dispatcher_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path copy_in(const fs::path& fixture, const std::string& name) {
    fs::copy_file(kFixtures / fixture, shoot_ / name);
    return shoot_ / name;
  }
  fs::path write_in(const std::string& name, const std::string& bytes) {
    std::ofstream(shoot_ / name, std::ios::binary) << bytes;
    return shoot_ / name;
  }

  json::Value call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one(60));
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }
  static const json::Value& ok(const json::Value& answer) {
    const json::Value* v = answer.find("result");
    EXPECT_NE(v, nullptr) << answer.to_compact();
    static const json::Value none;
    return v != nullptr ? *v : none;
  }
  static std::string error_of(const json::Value& answer) {
    const json::Value* error = answer.find("error");
    return error != nullptr && error->as_string() != nullptr ? *error->as_string() : "";
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->as_string() != nullptr ? *m->as_string() : "<null>";
  }
  static double num(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->as_number() != nullptr ? m->as_number()->as_f64() : -1;
  }
  static bool has_edits(const json::Value& item) {
    const json::Value* m = item.find("hasEdits");
    return m != nullptr && m->as_bool() != nullptr && *m->as_bool();
  }
  std::string quoted(const fs::path& p) { return json::Value(p.string()).to_compact(); }
  // The report's failures as "path: error" lines, in the report's order.
  static std::vector<std::pair<std::string, std::string>> failures(const json::Value& report) {
    std::vector<std::pair<std::string, std::string>> out;
    const json::Value* list = report.find("failures");
    if (list == nullptr || list->as_array() == nullptr) return out;
    for (const json::Value& f : *list->as_array())
      out.emplace_back(text(f, "path"), text(f, "error"));
    return out;
  }

  fs::path root_, shoot_;
  std::shared_ptr<session_store::SessionStore> store_;
  std::shared_ptr<AppHandle> app_;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// A folder full of junk: empty files under photo names and files of other kinds. Only the
// photos count, so the answer stays the size of the photos' listing.
TEST_F(SessionCommands, OpenCountsOnlyPhotosInAFolderFullOfJunk) {
  copy_in("photos/astronaut.png", "a.png");
  copy_in("photos/storm_road_sky_1920x1280.jpg", "b.jpg");
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    std::ofstream(shoot_ / ("junk_" + n + (i % 2 == 0 ? ".jpg" : ".CR2")));
    std::ofstream(shoot_ / ("cache_" + n + ".dat")) << "x";
  }
  const auto sink = std::make_shared<testing::CollectingSink>();
  dispatcher_->deliver(BridgeCall{"main", "open_session_folder",
                                  testing::parse(R"({"folderPath":)" + quoted(shoot_) + "}"),
                                  BridgeReply(sink, "1")});
  const std::string answer = sink->wait_one(120);
  EXPECT_LT(answer.size(), std::size_t{1} << 20);
  const json::Value scan = ok(*json::Value::parse(answer));
  std::vector<std::string> names;
  for (const json::Value& item : *scan.find("items")->as_array())
    names.push_back(text(item, "filename"));
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.jpg"}));
  EXPECT_EQ(num(scan, "totalCount"), 2);
  EXPECT_EQ(num(scan, "errorCount"), 0);
  EXPECT_EQ(num(scan, "omittedCount"), 0);
}

TEST_F(SessionCommands, OpenListsPhotosInNameOrderAndIsolatesBrokenFiles) {
  copy_in("photos/storm_road_sky_1920x1280.jpg", "b.jpg");
  copy_in("raw/canon_eos30d.cr2", "A.CR2");
  copy_in("photos/astronaut.png", "a.png");
  write_in("broken.nef", "this is no picture at all");
  write_in("truncated.jpg", "\xFF\xD8\xFF\xE0 cut short");
  write_in("notes.txt", "not a photo");
  write_in("b.jpg.sidecar.json", "{}");
  fs::create_directories(shoot_ / "shots.jpg");
  fs::create_symlink(shoot_ / "b.jpg", shoot_ / "link.jpg");

  // A rating stored earlier comes back with the listing; neutral settings are no edit.
  contracts::PhotoCullingState marks;
  marks.rating = 4;
  marks.flag = contracts::PhotoFlag::Pick;
  ASSERT_TRUE(update_photo_culling_blocking(*state_, (shoot_ / "a.png").string(), marks));

  const json::Value scan =
      ok(call("open_session_folder", R"({"folderPath":)" + quoted(shoot_) + "}"));
  EXPECT_EQ(text(scan, "folderName"), "shoot");
  const json::Value* items = scan.find("items");
  ASSERT_NE(items, nullptr);
  std::vector<std::string> names;
  for (const json::Value& item : *items->as_array()) names.push_back(text(item, "filename"));
  EXPECT_EQ(names, (std::vector<std::string>{"A.CR2", "a.png", "b.jpg", "broken.nef", "link.jpg",
                                             "truncated.jpg"}));
  EXPECT_EQ(num(scan, "totalCount"), 6);
  EXPECT_EQ(num(scan, "rawCount"), 2);
  EXPECT_EQ(num(scan, "errorCount"), 2);

  const auto& list = *items->as_array();
  EXPECT_EQ(text(list[0], "thumbnailDataUrl").rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_GT(num(list[0], "width"), 0);
  EXPECT_EQ(num(*list[1].find("culling"), "rating"), 4);
  EXPECT_FALSE(has_edits(list[1]));
  for (std::size_t broken : {3u, 5u}) {
    EXPECT_NE(text(list[broken], "error"), "<null>");
    EXPECT_EQ(text(list[broken], "thumbnailDataUrl"), "<null>");
    EXPECT_EQ(num(list[broken], "width"), 0);
  }
  EXPECT_EQ(text(list[2], "error"), "<null>");

  // The listing is kept as the current session.
  const json::Value current = ok(call("get_current_session_folder", "{}"));
  EXPECT_EQ(num(current, "totalCount"), 6);
}

// A folder and a photo whose names are Latin-1 bytes, not UTF-8 ("Sesión", "María"): the
// listing's path text opens the photo, and its edit is kept in a sidecar beside it, not beside
// a name with U+FFFD that names no file.
TEST_F(SessionCommands, AFolderWithALatin1NameListsOpensAndKeepsItsSidecarBesideThePhoto) {
  const fs::path folder = root_ / "Sesi\xF3n";
  fs::create_directories(folder);
  const fs::path photo = folder /
                         "Mar\xED"
                         "a.jpg";
  fs::copy_file(kFixtures / "photos/storm_road_sky_1920x1280.jpg", photo);
  fs::copy_file(kFixtures / "photos/storm_road_sky_1920x1280.jpg", folder / "plain.jpg");

  const json::Value listing =
      ok(call("open_session_folder",
              R"({"folderPath":)" +
                  json::Value(contracts::utf8_path_text(folder.native())).to_compact() + "}"));
  const json::Value* items = listing.find("items");
  ASSERT_TRUE(items != nullptr && items->as_array() != nullptr) << listing.to_compact();
  ASSERT_EQ(items->as_array()->size(), 2u);
  const json::Value& item = (*items->as_array())[0];
  EXPECT_EQ(text(item, "error"), "<null>") << item.to_compact();
  EXPECT_EQ(text(item, "filename"), "Untitled");
  const std::string listed = text(item, "path");
  EXPECT_EQ(contracts::path_from_utf8_text(listed), photo.native());
  EXPECT_EQ(text((*items->as_array())[1], "path"),
            contracts::utf8_path_text((folder / "plain.jpg").native()));

  const json::Value opened =
      call("open_image_file", R"({"path":)" + json::Value(listed).to_compact() + "}");
  ASSERT_EQ(error_of(opened), "") << opened.to_compact();
  const json::Value rated = call(
      "update_photo_culling", R"({"photoPath":)" + json::Value(listed).to_compact() +
                                  R"(,"culling":{"rating":4,"flag":"none","colorLabel":"none"}})");
  ASSERT_EQ(error_of(rated), "") << rated.to_compact();
  const json::Value edited = call("apply_preview_adjustments",
                                  R"({"adjustments":{"exposure":0.5},"commitLabel":"Exposure"})");
  ASSERT_EQ(error_of(edited), "") << edited.to_compact();
  EXPECT_TRUE(fs::exists(photo.native() + ".sidecar.json"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Mar\xED"
                                             "a.jpg",
                                             "Mar\xED"
                                             "a.jpg.sidecar.json",
                                             "plain.jpg"}));
  // Opened again, the listing finds its edit and rating.
  const json::Value again =
      ok(call("open_session_folder",
              R"({"folderPath":)" +
                  json::Value(contracts::utf8_path_text(folder.native())).to_compact() + "}"));
  const json::Value& kept = (*again.find("items")->as_array())[0];
  EXPECT_TRUE(has_edits(kept)) << kept.to_compact();
  EXPECT_EQ(num(*kept.find("culling"), "rating"), 4.0);
}

// A path as the JSON text of its reversible path text, as the listing and the dialogs give it.
std::string as_text(const fs::path& p) {
  return json::Value(contracts::utf8_path_text(p.native())).to_compact();
}

// The listing's path texts of photos in a Latin-1 folder name the photos wherever the page
// hands them back: the batch export and sync, the merges, the compare view, the loupe and the
// contact sheet reach the files, and what they write keeps the file system's names.
TEST_F(SessionCommands, PhotosOfALatin1FolderGoThroughBatchMergeLoupeAndTheContactSheet) {
  const fs::path folder = root_ / "Sesi\xF3n";
  fs::create_directories(folder);
  const fs::path maria = folder /
                         "Mar\xED"
                         "a.jpg";
  const fs::path jose = folder / "Jos\xE9.jpg";
  for (const fs::path& p : {maria, jose})
    fs::copy_file(kFixtures / "photos/storm_road_sky_1920x1280.jpg", p);
  const json::Value listing =
      ok(call("open_session_folder", R"({"folderPath":)" + as_text(folder) + "}"));
  ASSERT_EQ(listing.find("items")->as_array()->size(), 2u);
  const std::string both = "[" + as_text(jose) + "," + as_text(maria) + "]";

  // The batch export into a Latin-1 folder: each output is named after its photo.
  const fs::path out = root_ /
                       "Entregas d\xED"
                       "a 1";
  const json::Value report =
      ok(call("batch_export_session_photos",
              R"({"targetPaths":)" + both + R"(,"outputDir":)" + as_text(out) +
                  R"(,"settingsTemplate":{"outputPath":"","format":"jpg",)"
                  R"("jpegQuality":80,"iccProfile":"srgb","dpi":300}})"));
  EXPECT_EQ(num(report, "exportedCount"), 2) << report.to_compact();
  EXPECT_TRUE(fs::is_regular_file(out / "Mar\xED"
                                        "a_zavren.jpg"));
  EXPECT_TRUE(fs::is_regular_file(out / "Jos\xE9_zavren.jpg"));

  {
    auto adj = (*state_)->document.lock();
    ASSERT_TRUE(adj);
    (*adj)->adjustments.exposure = 1.0f;
  }
  const json::Value synced =
      ok(call("batch_sync_session_edits", R"({"targetPaths":)" + both + R"(,"intensityPct":100})"));
  EXPECT_EQ(num(synced, "syncedCount"), 2) << synced.to_compact();
  EXPECT_TRUE(fs::exists(maria.native() + ".sidecar.json"));

  struct Case {
    const char* command;
    std::string args;
  };
  const Case cases[] = {
      {"merge_hdr_files", R"({"paths":)" + both + R"(,"options":{}})"},
      {"merge_focus_stack_files", R"({"paths":)" + both + R"(,"options":{}})"},
      {"restore_merge_multishot", R"({"paths":)" + both + "}"},
      {"load_compare_preview", R"({"path":)" + as_text(maria) + "}"},
      {"load_loupe_1to1", R"({"path":)" + as_text(maria) +
                              R"(,"centerX":0.5,"centerY":0.5,"viewportW":200,"viewportH":100})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const json::Value answer = call(c.command, c.args);
    EXPECT_EQ(error_of(answer), "") << answer.to_compact();
  }

  // The contact sheet places the photo (a sheet of a missing one is an empty frame).
  auto sheet = [&](const fs::path& photo, const fs::path& pdf) {
    const json::Value written =
        call("print_export_contact_sheet_pdf",
             R"({"photoPaths":[)" + as_text(photo) +
                 R"(],"title":"Proof","cols":1,"rows":1,"outputPath":)" + as_text(pdf) + "}");
    EXPECT_EQ(error_of(written), "") << written.to_compact();
    std::error_code ec;
    return fs::file_size(pdf, ec);
  };
  const std::uint64_t placed = sheet(maria, folder /
                                                "Hoja d\xED"
                                                "a.pdf");
  const std::uint64_t empty = sheet(folder / "missing.jpg", folder / "empty.pdf");
  EXPECT_GT(placed, empty + 10000);
}

// A single file or folder the page names by a Latin-1 path text (a dialog's pick, a listed
// photo's folder) is the file itself for every command that reads or writes one, and the
// answers name it by the same text.
TEST_F(SessionCommands, EachCommandTakingAPathReachesALatin1NamedFile) {
  const fs::path folder = root_ / "Bod\xE1";
  fs::create_directories(folder);
  const fs::path photo = folder / "Novia.jpg";
  fs::copy_file(kFixtures / "photos/storm_road_sky_1920x1280.jpg", photo);
  const fs::path icc = folder / "Pantalla \xE9.icc";
  const fs::path dcp = folder / "C\xE1mara.dcp";
  const fs::path cube = folder / "Look \xE9.cube";
  fs::copy_file(kFixtures / "icc/sRGB2014.icc", icc);
  fs::copy_file(kFixtures / "dcp/canon_eos_20d.dcp", dcp);
  fs::copy_file(kFixtures / "cube/kdenlive_cinematic_16.cube", cube);
  const json::Value opened = call("open_image_file", R"({"path":)" + as_text(photo) + "}");
  ASSERT_EQ(error_of(opened), "") << opened.to_compact();

  const fs::path exported = folder /
                            "Novia d\xED"
                            "a.jpg";
  const json::Value written =
      ok(call("export_current_photo",
              R"({"adjustments":{},"settings":{"outputPath":)" + as_text(exported) +
                  R"(,"format":"jpg","jpegQuality":80,"iccProfile":"srgb","dpi":300}})"));
  EXPECT_EQ(text(written, "outputPath"), contracts::utf8_path_text(exported.native()));
  EXPECT_TRUE(fs::is_regular_file(exported));

  const fs::path tiff = folder / "Impresi\xF3n.tif";
  const fs::path project = folder / "Proyecto \xE9.zavren";
  const fs::path psd = folder / "Capas \xE9.psd";
  const fs::path sheet = folder / "Hoja \xE9.pdf";
  struct Case {
    const char* command;
    std::string args;
    fs::path written;  // the file it writes, if any
  };
  const Case cases[] = {
      {"print_export_cmyk_tiff",
       R"({"profile":"iso_coated_v2_fogra39","dpi":300,"outputPath":)" + as_text(tiff) + "}", tiff},
      {"layers_save_zavren", R"({"path":)" + as_text(project) + "}", project},
      {"layers_load_zavren", R"({"path":)" + as_text(project) + "}", {}},
      {"layers_export_psd", R"({"path":)" + as_text(psd) + "}", psd},
      {"layers_import_psd", R"({"path":)" + as_text(psd) + "}", {}},
      {"layers_add_image_from_file", R"({"path":)" + as_text(exported) + "}", {}},
      {"load_custom_monitor_icc", R"({"path":)" + as_text(icc) + "}", {}},
      {"optics_load_dcp_profile", R"({"path":)" + as_text(dcp) + "}", {}},
      {"optics_load_cube_lut", R"({"path":)" + as_text(cube) + "}", {}},
      {"print_export_contact_sheet_pdf",
       R"({"photoPaths":[)" + as_text(photo) +
           R"(],"title":"Proof","cols":1,"rows":1,)"
           R"("outputPath":)" +
           as_text(sheet) + "}",
       sheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const json::Value answer = call(c.command, c.args);
    EXPECT_EQ(error_of(answer), "") << answer.to_compact().substr(0, 400);
    if (!c.written.empty()) {
      EXPECT_TRUE(fs::is_regular_file(c.written));
    }
  }
  // A custom backdrop listed from a Latin-1 folder is placed from its file; a custom sky at a
  // Latin-1 name is read (this one is no picture, so it is refused rather than painted over).
  const fs::path backdrops = root_ / "Fondos \xE9";
  fs::create_directories(backdrops);
  fs::copy_file(kFixtures / "photos/forest_path_2560x1600.jpg", backdrops / "Playa \xE9.jpg");
  const json::Value listed =
      ok(call("backdrops_list_catalog", R"({"customFolder":)" + as_text(backdrops) + "}"));
  std::string custom;
  for (const json::Value& e : *listed.as_array())
    if (text(e, "category") == "custom") custom = text(e, "customPath");
  EXPECT_EQ(custom, contracts::utf8_path_text((backdrops / "Playa \xE9.jpg").native()));
  const json::Value placed = call("apply_autonomous_custom_backdrop",
                                  R"({"backdropPath":)" + json::Value(custom).to_compact() + "}");
  EXPECT_EQ(error_of(placed), "") << placed.to_compact().substr(0, 400);
  const fs::path sky = folder / "Cielo \xE9.jpg";
  std::ofstream(sky) << "not a picture";
  const json::Value skied =
      call("sky_apply_replacement",
           R"({"settings":{"preset":"custom_file","customSkyPath":)" + as_text(sky) + "}}");
  EXPECT_EQ(error_of(skied).rfind("Invalid parameter: Custom sky ", 0), 0u) << skied.to_compact();

  const json::Value kind = ok(call("inspect_path_kind", R"({"path":)" + as_text(folder) + "}"));
  EXPECT_EQ(kind.find("isDirectory")->to_compact(), "true") << kind.to_compact();
  EXPECT_EQ(text(kind, "path"), contracts::utf8_path_text(folder.native()));
}

// What an export killed mid-write left in a folder whose name is not UTF-8 is swept by the next
// export into that folder, as in any other folder; the old picture there stays whole until the
// new one replaces it.
TEST_F(SessionCommands, AKilledExportsTemporaryInALatin1FolderIsSweptByTheNextExport) {
  const fs::path folder = root_ /
                          "Entregas d\xED"
                          "a";
  fs::create_directories(folder);
  const fs::path photo = copy_in("photos/storm_road_sky_1920x1280.jpg", "Novia.jpg");
  ASSERT_EQ(error_of(call("open_image_file", R"({"path":)" + as_text(photo) + "}")), "");
  const fs::path killed = folder / ".Novia_zavren.jpg.zavren-tmp-999999999-4";
  std::ofstream(killed) << "half a picture";
  ASSERT_TRUE(support::leftover_owner_pid(killed.filename().string()));
  const fs::path exported = folder / "Novia_zavren.jpg";
  const json::Value written =
      ok(call("export_current_photo",
              R"({"adjustments":{},"settings":{"outputPath":)" + as_text(exported) +
                  R"(,"format":"jpg","jpegQuality":80,"iccProfile":"srgb","dpi":300}})"));
  EXPECT_TRUE(fs::is_regular_file(exported)) << written.to_compact();
  EXPECT_FALSE(fs::exists(killed));
}

// A raw cut short in a copy: the listing marks it (its metadata names the camera's embedded
// preview, as the open photo's will), and the batch export delivers it from that preview and says
// so by name, beside the intact raw it exports as usual.
TEST_F(SessionCommands, ACutShortRawIsMarkedAndNamedInTheBatchReport) {
  const fs::path whole = copy_in("raw/canon_eos30d.cr2", "IMG_1.CR2");
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const fs::path cut = write_in("IMG_2.CR2", bytes.substr(0, 1500000));
  const json::Value scan =
      ok(call("open_session_folder", R"({"folderPath":)" + quoted(shoot_) + "}"));
  const auto& list = *scan.find("items")->as_array();
  ASSERT_EQ(list.size(), 2u);
  const std::string preview = "Embedded RAW Preview (sRGB)";
  EXPECT_NE(text(*list[0].find("exif"), "inputIccProfile"), preview);
  EXPECT_EQ(text(*list[1].find("exif"), "inputIccProfile"), preview);
  EXPECT_EQ(text(list[1], "thumbnailDataUrl").rfind("data:image/jpeg;base64,", 0), 0u);

  const fs::path out = root_ / "out";
  const std::string args = R"({"targetPaths":[)" + quoted(whole) + "," + quoted(cut) +
                           R"(],"outputDir":)" + quoted(out) +
                           R"(,"settingsTemplate":{"outputPath":"","format":"jpg",)"
                           R"("jpegQuality":80,"iccProfile":"srgb","dpi":300}})";
  const json::Value report = ok(call("batch_export_session_photos", args));
  EXPECT_EQ(num(report, "exportedCount"), 2);
  const json::Value* named = report.find("fromEmbeddedPreview");
  ASSERT_NE(named, nullptr);
  ASSERT_EQ(named->as_array()->size(), 1u);
  EXPECT_EQ(*(*named->as_array())[0].as_string(), cut.string());
}

TEST_F(SessionCommands, OpenFailuresAndAnEmptyFolder) {
  const fs::path file = write_in("x.jpg", "x");
  struct Case {
    fs::path folder;
    std::string error;
  };
  for (const Case& c :
       {Case{root_ / "missing",
             "I/O error: Folder does not exist or is not a "
             "directory: " +
                 (root_ / "missing").string()},
        Case{file, "I/O error: Folder does not exist or is not a directory: " + file.string()}}) {
    EXPECT_EQ(error_of(call("open_session_folder", R"({"folderPath":)" + quoted(c.folder) + "}")),
              c.error);
  }
  EXPECT_EQ(ok(call("get_current_session_folder", "{}")).to_compact(), "null");

  fs::create_directories(root_ / "empty");
  const json::Value scan =
      ok(call("open_session_folder", R"({"folderPath":)" + quoted(root_ / "empty") + "}"));
  EXPECT_EQ(num(scan, "totalCount"), 0);
  EXPECT_EQ(ok(call("get_current_session_folder", "{}")).find("items")->as_array()->size(), 0u);
}

TEST_F(SessionCommands, OpenPassesOverFifosDevicesAndLinkLoops) {
  copy_in("photos/storm_road_sky_1920x1280.jpg", "a.jpg");
  copy_in("photos/astronaut.png", "new\nline.png");
  copy_in("photos/astronaut.png", "bad\xFF.png");
  ASSERT_EQ(::mkfifo((shoot_ / "fifo.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", shoot_ / "zero.jpg");
  fs::create_symlink(shoot_ / "loop2.jpg", shoot_ / "loop1.jpg");
  fs::create_symlink(shoot_ / "loop1.jpg", shoot_ / "loop2.jpg");
  fs::create_symlink(shoot_, shoot_ / "self.jpg");

  const json::Value scan =
      ok(call("open_session_folder", R"({"folderPath":)" + quoted(shoot_) + "}"));
  EXPECT_EQ(num(scan, "totalCount"), 3);
  EXPECT_EQ(num(scan, "errorCount"), 0);
  std::vector<std::string> names;
  for (const json::Value& item : *scan.find("items")->as_array())
    names.push_back(text(item, "filename"));
  // A name that is not valid text sorts as the empty name, first.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "Untitled");
  EXPECT_EQ(names[1], "a.jpg");
  EXPECT_EQ(names[2], "new\nline.png");
}

TEST_F(SessionCommands, SyncCountsDuplicatesOnceSavedAndMarksTheListing) {
  const fs::path a = copy_in("photos/storm_road_sky_1920x1280.jpg", "a.jpg");
  const fs::path b = write_in("broken.jpg", "x");
  write_in("broken.jpg.sidecar.json", "{ not json");
  ok(call("open_session_folder", R"({"folderPath":)" + quoted(shoot_) + "}"));

  EXPECT_EQ(error_of(call("batch_sync_session_edits",
                          R"({"targetPaths":[],"recipeId":"","intensityPct":50})")),
            "Recipe '' not found");

  {
    auto adj = (*state_)->document.lock();
    ASSERT_TRUE(adj);
    (*adj)->adjustments.exposure = 1.0f;
  }
  const std::string args = R"({"targetPaths":[)" + quoted(a) + "," + quoted(a) + "," + quoted(b) +
                           R"(],"intensityPct":150})";
  const json::Value report = ok(call("batch_sync_session_edits", args));
  EXPECT_EQ(num(report, "totalRequested"), 3);
  EXPECT_EQ(num(report, "syncedCount"), 2);
  EXPECT_EQ(num(report, "failedCount"), 1);

  auto stored = store_->load_photo_edit(a.string());
  ASSERT_TRUE(stored && *stored);
  EXPECT_FLOAT_EQ((*stored)->adjustments.exposure, 1.0f);
  std::ifstream sidecar(b.string() + ".sidecar.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sidecar), {}), "{ not json");

  const json::Value current = ok(call("get_current_session_folder", "{}"));
  for (const json::Value& item : *current.find("items")->as_array())
    EXPECT_TRUE(has_edits(item)) << text(item, "path");
}

// Stored edits put in place by someone else: too deep, out of range, a FIFO, a device, a link to
// a file elsewhere. None of them hangs or crashes the sync, an unreadable one is left as it is,
// and nothing is written through a link.
TEST_F(SessionCommands, SyncSurvivesHostileStoredEdits) {
  std::vector<fs::path> photos;
  for (const char* name : {"deep.jpg", "huge.jpg", "fifo.jpg", "zero.jpg", "linked.jpg"})
    photos.push_back(copy_in("photos/storm_road_sky_1920x1280.jpg", name));
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  write_in("deep.jpg.sidecar.json", deep);
  const std::string huge =
      R"({"adjustments":{"exposure":1e999999,"contrast":-1e400},"culling":{"rating":1e30}})";
  write_in("huge.jpg.sidecar.json", huge);
  ASSERT_EQ(::mkfifo((shoot_ / "fifo.jpg.sidecar.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", shoot_ / "zero.jpg.sidecar.json");
  const fs::path elsewhere = root_ / "elsewhere.json";
  std::ofstream(elsewhere) << "{}";
  fs::create_symlink(elsewhere, shoot_ / "linked.jpg.sidecar.json");

  std::string list;
  for (const fs::path& p : photos) list += (list.empty() ? "" : ",") + quoted(p);
  const json::Value report = ok(
      call("batch_sync_session_edits", R"({"targetPaths":[)" + list + R"(],"intensityPct":100})"));
  EXPECT_EQ(num(report, "totalRequested"), 5);
  auto content = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(content(shoot_ / "deep.jpg.sidecar.json"), deep);
  EXPECT_EQ(content(elsewhere), "{}");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(shoot_ / "fifo.jpg.sidecar.json")));
  // The listing of the folder still opens.
  EXPECT_EQ(num(ok(call("open_session_folder", R"({"folderPath":)" + quoted(shoot_) + "}")),
                "totalCount"),
            5);
}

// Targets and output folders that are not what they seem: the command answers, counts the
// failures and never writes over a photo.
TEST_F(SessionCommands, ExportCountsFifosDevicesAndAReadOnlyFolderAsFailures) {
  const fs::path a = copy_in("photos/storm_road_sky_1920x1280.jpg", "a.jpg");
  ASSERT_EQ(::mkfifo((shoot_ / "fifo.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", shoot_ / "zero.jpg");
  // A photo already named like an output stays untouched, and so does the source.
  const fs::path twin = copy_in("photos/astronaut.png", "a_zavren.jpg");
  const std::string twin_bytes = [&] {
    std::ifstream in(twin, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::string settings =
      R"({"outputPath":"","format":"jpg","jpegQuality":80,"iccProfile":"srgb","dpi":300})";
  auto args = [&](const fs::path& out) {
    return R"({"targetPaths":[)" + quoted(a) + "," + quoted(shoot_ / "fifo.jpg") + "," +
           quoted(shoot_ / "zero.jpg") + R"(],"outputDir":)" + quoted(out) +
           R"(,"settingsTemplate":)" + settings + "}";
  };
  const json::Value into_shoot = ok(call("batch_export_session_photos", args(shoot_)));
  EXPECT_EQ(num(into_shoot, "exportedCount"), 1);
  EXPECT_EQ(num(into_shoot, "failedCount"), 2);
  EXPECT_TRUE(fs::is_regular_file(shoot_ / "a_zavren (2).jpg"));
  {
    std::ifstream in(twin, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), twin_bytes);
  }

  if (::geteuid() != 0) {
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const json::Value refused = ok(call("batch_export_session_photos", args(locked)));
    EXPECT_EQ(num(refused, "exportedCount"), 0);
    EXPECT_EQ(num(refused, "failedCount"), 3);
    fs::permissions(locked, fs::perms::owner_all);
  }
  EXPECT_EQ(error_of(call("batch_export_session_photos", args(shoot_ / "fifo.jpg")))
                .rfind("Cannot create batch export directory: ", 0),
            0u);
}

TEST_F(SessionCommands, ExportWritesUniqueNamesAndCountsFailures) {
  const fs::path a = copy_in("photos/storm_road_sky_1920x1280.jpg", "IMG_1.jpg");
  const fs::path png = copy_in("photos/astronaut.png", "IMG_1.png");
  const fs::path junk = write_in("junk.jpg", "not a picture");
  // A stored edit that cannot be read: exporting the photo without it would deliver an unedited
  // picture as if it were the edit, so the photo fails instead.
  const fs::path unreadable = copy_in("photos/storm_road_sky_1920x1280.jpg", "edited.jpg");
  write_in("edited.jpg.sidecar.json", "{ not json");
  const fs::path out = root_ / "out" / "deep";
  const std::string settings =
      R"({"outputPath":"","format":"jpg","jpegQuality":80,"iccProfile":"srgb","dpi":300})";
  const std::string args = R"({"targetPaths":[)" + quoted(a) + "," + quoted(png) + "," + quoted(a) +
                           "," + quoted(junk) + "," + quoted(root_ / "gone.jpg") + "," +
                           quoted(unreadable) + R"(],"outputDir":)" + quoted(out) +
                           R"(,"settingsTemplate":)" + settings + "}";
  const json::Value report = ok(call("batch_export_session_photos", args));
  EXPECT_EQ(text(report, "outputDir"), out.string());
  EXPECT_EQ(num(report, "totalRequested"), 6);
  EXPECT_EQ(num(report, "exportedCount"), 3);
  EXPECT_EQ(num(report, "failedCount"), 3);
  // Each photo that failed, in the order asked, with its own reason.
  const auto failed = failures(report);
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[0].first, junk.string());
  EXPECT_EQ(failed[1].first, (root_ / "gone.jpg").string());
  EXPECT_EQ(failed[2].first, unreadable.string());
  for (const auto& [path, error] : failed) EXPECT_FALSE(error.empty()) << path;
  EXPECT_NE(failed[1].second.find("No such file or directory"), std::string::npos)
      << failed[1].second;
  EXPECT_EQ(failed[2].second.rfind("Its stored edit cannot be read: ", 0), 0u) << failed[2].second;
  EXPECT_FALSE(fs::exists(out / "edited_zavren.jpg"));
  EXPECT_GT(num(report, "totalBytes"), 0);

  // The next export into the folder sweeps what a killed export left there.
  const fs::path killed = out / ".IMG_9_zavren.jpg.zavren-tmp-999999999-4";
  std::ofstream(killed) << "half a picture";
  ASSERT_TRUE(support::leftover_owner_pid(killed.filename().string()));
  EXPECT_EQ(
      num(ok(call("batch_export_session_photos", R"({"targetPaths":[],"outputDir":)" + quoted(out) +
                                                     R"(,"settingsTemplate":)" + settings + "}")),
          "exportedCount"),
      0);
  EXPECT_FALSE(fs::exists(killed));
  for (const char* name : {"IMG_1_zavren.jpg", "IMG_1_zavren (2).jpg", "IMG_1_zavren (3).jpg"})
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  EXPECT_FALSE(fs::exists(fs::path("_zavren.jpg")));

  // Nothing to export still makes the folder; a file in the way fails the whole command.
  const std::string empty = R"({"targetPaths":[],"outputDir":)" + quoted(root_ / "none") +
                            R"(,"settingsTemplate":)" + settings + "}";
  EXPECT_EQ(num(ok(call("batch_export_session_photos", empty)), "exportedCount"), 0);
  EXPECT_TRUE(fs::is_directory(root_ / "none"));
  const std::string blocked = R"({"targetPaths":[],"outputDir":)" + quoted(a / "sub") +
                              R"(,"settingsTemplate":)" + settings + "}";
  EXPECT_EQ(error_of(call("batch_export_session_photos", blocked))
                .rfind("Cannot create batch export directory: ", 0),
            0u);
}

// A disk that fills up: every write past the first few kilobytes fails, as on a full disk.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = saved_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(SessionCommands, ExportToAFullDiskSaysForEachPhotoWhyItFailed) {
  const fs::path a = copy_in("photos/storm_road_sky_1920x1280.jpg", "a.jpg");
  const fs::path b = copy_in("photos/astronaut.png", "b.png");
  const fs::path out = root_ / "full";
  fs::create_directories(out);
  const std::string args = R"({"targetPaths":[)" + quoted(a) + "," + quoted(b) +
                           R"(],"outputDir":)" + quoted(out) +
                           R"(,"settingsTemplate":{"outputPath":"","format":"jpg",)"
                           R"("jpegQuality":90,"iccProfile":"srgb","dpi":300}})";
  json::Value report;
  {
    FileSizeCap full(4096);
    report = ok(call("batch_export_session_photos", args));
  }
  EXPECT_EQ(num(report, "exportedCount"), 0);
  EXPECT_EQ(num(report, "failedCount"), 2);
  const auto failed = failures(report);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].first, a.string());
  EXPECT_EQ(failed[1].first, b.string());
  for (const auto& [path, error] : failed)
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << path << ": " << error;
  // Nothing half-written is left in the folder.
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(SessionCommands, ExportKeepsFullSizePicturesWithinItsMemoryBudget) {
  std::vector<std::string> photos;
  for (int i = 0; i < 4; ++i)
    photos.push_back(
        copy_in("photos/storm_road_sky_1920x1280.jpg", "p" + std::to_string(i) + ".jpg").string());
  const std::uint64_t share = estimated_export_bytes(photos[0]);
  EXPECT_EQ(share, 1920ull * 1280 * 20);
  // Room for one photo and a half: never two at once, and still every photo is exported.
  MemoryBudget budget(share + share / 2);
  exporter::ExportSettings settings;
  settings.format = exporter::ExportFormat::Jpg;
  auto totals = export_photos(*state_, photos, (root_ / "out").string(), settings, &budget);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->exported, 4u);
  EXPECT_EQ(budget.peak(), share);

  // With room for every photo, no more than batch_photos_in_flight() are worked on at once.
  std::vector<std::string> many;
  for (std::uint32_t i = 0; i < batch_photos_in_flight() + 4; ++i)
    many.push_back(
        copy_in("photos/storm_road_sky_1920x1280.jpg", "m" + std::to_string(i) + ".jpg").string());
  MemoryBudget ample(share * 1000);
  auto all = export_photos(*state_, many, (root_ / "out3").string(), settings, &ample);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->exported, many.size());
  EXPECT_LE(ample.peak(), share * batch_photos_in_flight());

  // A camera raw file's first share is its sensor data, two bytes for each pixel its size allows
  // (at least 3/4 byte a pixel); a PNG's share follows its header.
  const fs::path raw = copy_in("raw/canon_eos30d.cr2", "IMG_1.CR2");
  EXPECT_EQ(estimated_export_bytes(raw), fs::file_size(raw) * 4 / 3 * 2);
  const fs::path png = copy_in("photos/astronaut.png", "a.png");
  EXPECT_EQ(estimated_export_bytes(png), 512ull * 512 * 20);

  // A photo larger than the whole budget still runs, alone.
  MemoryBudget tiny(1);
  auto alone = export_photos(*state_, {photos[0]}, (root_ / "out2").string(), settings, &tiny);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->exported, 1u);
}

TEST_F(SessionCommands, RawPhotosUnpackSideBySideAndDevelopWithinTheBudget) {
  std::vector<std::string> raws;
  for (int i = 0; i < 3; ++i)
    raws.push_back(copy_in("raw/canon_eos30d.cr2", "IMG_" + std::to_string(i) + ".CR2").string());
  const std::uint64_t sensor = estimated_export_bytes(raws[0]);
  const std::uint64_t develop = raw_develop_bytes(3522ull * 2348);
  ASSERT_GT(develop, 4 * sensor);
  exporter::ExportSettings settings;
  settings.format = exporter::ExportFormat::Jpg;
  // Room for the sensor data of two photos but for no develop beside it: each photo grows past
  // the budget in turn, while the others wait with their sensor data unpacked.
  MemoryBudget budget(4 * sensor);
  auto totals = export_photos(*state_, raws, (root_ / "raw").string(), settings, &budget);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->exported, raws.size());
  EXPECT_TRUE(totals->failures.empty());
  EXPECT_GE(budget.peak(), develop / 2);
  EXPECT_LT(budget.peak(), 2 * develop) << "two develops at once";
}

}  // namespace
}  // namespace zavren::backend

namespace zavren::backend {
namespace {

// A stored edit whose replaced picture its tool refuses to make again (a handed-over sidecar
// with a warp of more pins than the tool takes): the photo opens as its file holds it, the
// stored edit is left as it is, the opening says so, and an edit is refused rather than written
// over it.
TEST_F(SessionCommands, APhotoWhoseStoredReplacedPictureCannotBeMadeAgainStillOpens) {
  const fs::path photo = copy_in("photos/storm_road_sky_1920x1280.jpg", "warped.jpg");
  std::string pins;
  for (int i = 0; i < 129; ++i)
    pins += std::string(i ? "," : "") + R"(["p",[0.5,0.5],[0.6,0.5],0.2])";
  const fs::path sidecar = write_in(
      "warped.jpg.sidecar.json",
      R"({"schemaVersion":2,"photoFilename":"warped.jpg","updatedAtMs":9999999999999,)"
      R"("culling":{"rating":3,"flag":"none","colorLabel":"none"},"adjustments":{"exposure":0.5},)"
      R"("history":[{"label":"Original","adjustments":{}}],"historyCursor":0,"editSteps":)"
      R"({"version":1,"base":{},"cursor":0,"steps":[],"pictures":[{"puppetWarp":{"pins":[)" +
          pins + R"(],"stiffness":0.5}}]}})");
  const auto bytes_of = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string stored = bytes_of(sidecar);
  const json::Value opened = call("open_image_file", R"({"path":)" + quoted(photo) + "}");
  ASSERT_EQ(error_of(opened), "") << opened.to_compact().substr(0, 300);
  // The photographer is told that the stored edit was left out.
  const json::Value* notices = ok(opened).find("openNotices");
  ASSERT_TRUE(notices != nullptr);
  EXPECT_EQ(notices->to_compact(), R"(["storedEditUnreadable"])");
  {
    auto l = (*state_)->document.lock();
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)->adjustments.exposure, 0.0f);
    EXPECT_TRUE((*l)->picture_steps.empty());
    ASSERT_TRUE((*l)->save_blocked);
  }
  const json::Value edited = call("apply_preview_adjustments",
                                  R"({"adjustments":{"exposure":1.0},"commitLabel":"Exposure"})");
  EXPECT_EQ(error_of(edited).rfind("Edit not saved: the stored edit of this photo could not be "
                                   "read (its replaced picture: Invalid parameter: Puppet warp "
                                   "takes at most 128 pins",
                                   0),
            0u)
      << edited.to_compact().substr(0, 300);
  EXPECT_EQ(bytes_of(sidecar), stored);
}

}  // namespace
}  // namespace zavren::backend
