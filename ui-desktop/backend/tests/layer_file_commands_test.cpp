// The PSD export and import and the project save and load, over the loopback bridge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

struct TempFolder {
  TempFolder() {
    char tmpl[] = "/tmp/zavren-layer-files-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

struct Answer {
  bool ok = false;
  json::Value result;
  std::string error;
};

Answer call(WsClient& client, std::string_view cmd, std::string_view args) {
  auto text = client.call(cmd, args, std::chrono::seconds(60));
  EXPECT_TRUE(text.has_value()) << cmd;
  auto v = json::Value::parse(text ? *text : std::string("{}"));
  EXPECT_TRUE(v.has_value());
  Answer a;
  if (const json::Value* ok = v->find("ok"); ok && ok->as_bool()) a.ok = *ok->as_bool();
  if (const json::Value* r = v->find("result")) a.result = *r;
  if (const json::Value* e = v->find("error"); e && e->as_string()) a.error = *e->as_string();
  return a;
}

std::string path_arg(const fs::path& p) {
  return "{\"path\":" + json::Value(p.string()).to_compact() + "}";
}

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
  EXPECT_TRUE(fs::is_empty(tmp.path));
  EXPECT_FALSE(call(*main, "layers_save_zavren", R"({"path":7})").ok);

  // Files that cannot be read change nothing.
  std::ofstream(tmp.path / "bad.zavren") << "NOT_A_PROJECT";
  Answer bad = call(*main, "layers_load_zavren", path_arg(tmp.path / "bad.zavren"));
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
  EXPECT_FALSE(call(*main, "layers_import_psd", path_arg(tmp.path / "missing.psd")).ok);
  EXPECT_FALSE(studio.state->meta.lock().value()->has_value());
  EXPECT_FALSE(studio.state->layers.lock().value()->has_value());
}

TEST(LayerFiles, ImportExportSaveAndLoad) {
  const fs::path psd = kFixtures / "psd" / "parallax_mountain.psd";
  if (!fs::exists(psd)) GTEST_SKIP() << "fixture missing: " << psd;
  TempFolder tmp;
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  **studio.state->selection.lock() = SelectionMask{1, 1, {255}};

  // A layered PSD opens as one "Background" layer with its merged image.
  Answer opened = call(*main, "layers_import_psd", path_arg(psd));
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(names_of(opened), std::vector<std::string>{"Background"});
  EXPECT_EQ(opened.result.find("width")->to_compact(), "272");
  EXPECT_NE(opened.result.find("renderedFrame")->as_object(), nullptr);
  {
    auto meta = studio.state->meta.lock();
    const raw_io::ImageMeta& m = ***meta;
    EXPECT_EQ(m.format, "PSD");
    EXPECT_EQ(m.filename, "parallax_mountain.psd");
    EXPECT_EQ(m.file_size_bytes, fs::file_size(psd));
    EXPECT_EQ(m.id.size(), 36u);
  }
  EXPECT_TRUE(studio.state->selection.lock().value()->has_value());

  // The export answers with the size of the file it wrote.
  ASSERT_TRUE(call(*main, "layers_add", R"({"name":"Top","kind":{"type":"pixel"}})").ok);
  Answer exported = call(*main, "layers_export_psd", path_arg(tmp.path / "out.psd"));
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(exported.result.to_compact(), std::to_string(fs::file_size(tmp.path / "out.psd")));

  // A project keeps every layer and the active one; loading it back restores them.
  Answer saved = call(*main, "layers_save_zavren", path_arg(tmp.path / "doc.zavren"));
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.result.to_compact(), std::to_string(fs::file_size(tmp.path / "doc.zavren")));
  ASSERT_TRUE(call(*main, "layers_add", R"({"name":"Later","kind":{"type":"pixel"}})").ok);
  Answer loaded = call(*main, "layers_load_zavren", path_arg(tmp.path / "doc.zavren"));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"Background", "Top"}));
  EXPECT_EQ(studio.state->meta.lock().value()->value().format, "ZAVREN");

  // The exported file reads back as a document of the same size.
  Answer again = call(*main, "layers_import_psd", path_arg(tmp.path / "out.psd"));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.result.find("height")->to_compact(), "160");
}

}  // namespace
}  // namespace zavren::backend::testing
