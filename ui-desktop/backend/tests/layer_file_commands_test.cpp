// The PSD export and import and the project save and load, over the loopback bridge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

// Runs the PSD, project and image-file commands against a live studio and compares their answers
// with the files on disk and the document in the shared state. Each test makes its temporary
// folder before its studio, so the studio is gone by the time the folder is deleted. Results are
// written to that folder, while the fixtures are only read or copied. Tests that need a fixture
// skip when it is missing.
const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

// Owns a fresh directory for one test and deletes it with everything in it at the end of the
// scope.
struct TempFolder {
  TempFolder() {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zavren-layer-files-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    // With an error code, remove_all reports a failure instead of throwing, which a destructor
    // must not do.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string path_arg(const fs::path& p) {
  return "{\"path\":" + json::Value(p.string()).to_compact() + "}";
}

// An answer without a layer list gives an empty result, but each listed layer must have a string
// "name", since it is read without a check.
std::vector<std::string> names_of(const Answer& a) {
  std::vector<std::string> out;
  const json::Value* l = a.result.find("layers");
  if (!l || !l->as_array()) return out;
  for (const json::Value& v : *l->as_array()) out.push_back(*v.find("name")->as_string());
  return out;
}

TEST(LayerFiles, RefusalsWithoutADocumentWriteNothing) {
  TempFolder tmp;
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(call(*main, "layers_export_psd", path_arg(tmp.path / "a.psd")).error,
            "No image loaded");
  EXPECT_EQ(call(*main, "layers_save_zavren", path_arg(tmp.path / "a.zavren")).error,
            "No active document");
  // Neither refusal may leave a target or temporary file behind. This has to come before
  // bad.zavren is written into the same folder.
  EXPECT_TRUE(fs::is_empty(tmp.path));
  EXPECT_FALSE(call(*main, "layers_save_zavren", R"({"path":7})").ok);

  // Files that cannot be read change nothing.
  std::ofstream(tmp.path / "bad.zavren") << "NOT_A_PROJECT";
  Answer bad = call(*main, "layers_load_zavren", path_arg(tmp.path / "bad.zavren"));
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
  EXPECT_FALSE(call(*main, "layers_import_psd", path_arg(tmp.path / "missing.psd")).ok);
  EXPECT_FALSE((*studio.state->document.lock())->meta.has_value());
  EXPECT_FALSE((*studio.state->document.lock())->layers.has_value());
}

TEST(LayerFiles, ImportExportSaveAndLoad) {
  const fs::path psd = kFixtures / "psd" / "parallax_mountain.psd";
  if (!fs::exists(psd)) GTEST_SKIP() << "fixture missing: " << psd;
  TempFolder tmp;
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  (*studio.state->document.lock())->selection = SelectionMask{1, 1, {255}};

  // A layered PSD opens as one "Background" layer with its merged image.
  Answer opened = call(*main, "layers_import_psd", path_arg(psd));
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(names_of(opened), std::vector<std::string>{"Background"});
  EXPECT_EQ(opened.result.find("width")->to_compact(), "272");
  EXPECT_NE(opened.result.find("renderedFrame")->as_object(), nullptr);
  {
    // The block releases the document lock before the next command needs it.
    auto meta = studio.state->document.lock();
    const raw_io::ImageMeta& m = *(*meta)->meta;
    EXPECT_EQ(m.format, "PSD");
    EXPECT_EQ(m.filename, "parallax_mountain.psd");
    EXPECT_EQ(m.file_size_bytes, fs::file_size(psd));
    EXPECT_EQ(m.id.size(), 36u);
  }
  // Nothing of the document open before carries over: the selection went with it.
  EXPECT_FALSE((*studio.state->document.lock())->selection.has_value());

  // The export answers with the size of the file it wrote.
  ASSERT_TRUE(call(*main, "layers_add", R"({"name":"Top","kind":{"type":"pixel"}})").ok);
  Answer exported = call(*main, "layers_export_psd", path_arg(tmp.path / "out.psd"));
  ASSERT_TRUE(exported.ok) << exported.error;
  // The whole result is a bare number, the byte count, and not an object with layers.
  EXPECT_EQ(exported.result.to_compact(), std::to_string(fs::file_size(tmp.path / "out.psd")));

  // A project keeps every layer and the active one; loading it back restores them. What a
  // killed save left beside it goes; a temporary file still being written stays.
  const fs::path killed = tmp.path / ".doc.zavren.0badf00d.tmp";
  const fs::path running = tmp.path / ".other.zavren.12345678.tmp";
  // The two leftovers differ in age and in project: one belongs to doc.zavren and is made three
  // hours old, the other belongs to other.zavren and is fresh.
  std::ofstream(killed) << "half a project";
  std::ofstream(running) << "being written";
  // Set after the stream has closed at the end of its own statement, since a later write would
  // bring the time back to now.
  fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::hours(3));
  Answer saved = call(*main, "layers_save_zavren", path_arg(tmp.path / "doc.zavren"));
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_EQ(saved.result.to_compact(), std::to_string(fs::file_size(tmp.path / "doc.zavren")));
  // Added after the save, so the load must drop it again; otherwise three names would come back
  // below.
  ASSERT_TRUE(call(*main, "layers_add", R"({"name":"Later","kind":{"type":"pixel"}})").ok);
  Answer loaded = call(*main, "layers_load_zavren", path_arg(tmp.path / "doc.zavren"));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"Background", "Top"}));
  EXPECT_EQ((*studio.state->document.lock())->meta.value().format, "ZAVREN");

  // The exported file reads back as a document of the same size.
  Answer again = call(*main, "layers_import_psd", path_arg(tmp.path / "out.psd"));
  ASSERT_TRUE(again.ok) << again.error;
  // The fixture measures 272 × 160, and the export must keep that size.
  EXPECT_EQ(again.result.find("height")->to_compact(), "160");
}

// The timeline and the undo history after an import are the imported document's own: the steps
// of the photo open before are gone from both.
TEST(LayerFiles, ImportStartsTheDocumentsOwnTimelineAndHistory) {
  const fs::path psd = kFixtures / "psd" / "parallax_mountain.psd";
  const fs::path png = kFixtures / "photos" / "astronaut.png";
  if (!fs::exists(psd) || !fs::exists(png)) GTEST_SKIP() << "fixtures missing";
  TempFolder tmp;
  fs::copy_file(png, tmp.path / "astronaut.png");
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(call(*main, "open_image_file", path_arg(tmp.path / "astronaut.png")).ok);
  Answer edited = call(*main, "apply_preview_adjustments",
                       R"({"adjustments":{"exposure":1.5},"commitLabel":"Exposure"})");
  ASSERT_TRUE(edited.ok) << edited.error;
  // Proves there is a step to lose; without it, the zeros after the import would show nothing.
  ASSERT_EQ(call(*main, "timeline_get_state", "{}").result.find("total")->to_compact(), "1");

  ASSERT_TRUE(call(*main, "layers_import_psd", path_arg(psd)).ok);
  Answer timeline = call(*main, "timeline_get_state", "{}");
  EXPECT_EQ(timeline.result.find("total")->to_compact(), "0");
  EXPECT_EQ(timeline.result.find("cursor")->to_compact(), "0");
  // The two counts differ by design of the check: right after the import the timeline holds no
  // step, while the undo history holds one entry.
  EXPECT_EQ((*studio.state->document.lock())->history.entries().size(), 1u);
}

TEST(LayerFiles, ImageFileBecomesAStretchedLayer) {
  const fs::path png = kFixtures / "photos" / "astronaut.png";
  if (!fs::exists(png)) GTEST_SKIP() << "fixture missing: " << png;
  TempFolder tmp;
  // The content is valid, yet the command refuses it below, so a file name without an extension is
  // not enough.
  fs::copy_file(png, tmp.path / "astronaut");  // a valid image without an extension
  std::ofstream(tmp.path / "broken.png") << "not a picture";
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  const std::string broken = (tmp.path / "broken.png").string();
  const std::string bare = (tmp.path / "astronaut").string();
  struct Case {
    std::string path;
    std::string error_start;
  };
  // No document is open in any of these cases. The first two still report the file, so the picture
  // is read before the document is looked for, and only a readable one gets the document error.
  const Case refusals[] = {
      {broken, "Failed opening layer image " + broken + ": "},
      {bare, "Failed opening layer image " + bare + ": "},
      {png.string(), "No active document"},
  };
  for (const Case& c : refusals) {
    Answer a = call(*main, "layers_add_image_from_file", path_arg(c.path));
    // rfind with position 0 can match only at the start, so this is a prefix test. The decoder's
    // own words after the colon are left open.
    EXPECT_EQ(a.error.rfind(c.error_start, 0), 0u) << c.path << ": " << a.error;
  }

  auto blank = contracts::ImageRgba8::from_raw(40, 30, std::vector<std::uint8_t>(40 * 30 * 4));
  ASSERT_TRUE(blank.has_value());
  (*studio.state->document.lock())->layers = layers_engine::LayerDocument::from_image(*blank);
  Answer a = call(*main, "layers_add_image_from_file", path_arg(png));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(names_of(a), (std::vector<std::string>{"Background", "astronaut.png"}));
  // Held to the end of the test, which works because no command follows. Being declared after the
  // studio, the lock is released before the studio is destroyed.
  auto l = studio.state->document.lock();
  const layers_engine::Layer& top = ((*l)->layers)->layers.back();
  EXPECT_EQ(((*l)->layers)->active_layer_id, top.id);
  ASSERT_TRUE(top.raster.has_value());
  // The layer takes the canvas size of 40 × 30, whatever the size of the picture, and at that size
  // it fits in one tile.
  EXPECT_EQ(top.raster->width(), 40u);
  EXPECT_EQ(top.raster->height(), 30u);
  EXPECT_EQ(top.raster->tile_count(), 1u);
  // Byte 3 is the alpha of the top-left pixel in RGBA order.
  EXPECT_EQ(top.raster->to_rgba().data()[3], 255);  // the picture is opaque
}

}  // namespace
}  // namespace zavren::backend::testing
