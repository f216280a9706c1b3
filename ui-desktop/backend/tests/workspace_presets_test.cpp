#include "zavren/backend/workspace_presets.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using bridge_records::WorkspacePreset;

class WorkspacePresets : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-workspaces-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ / "config" / "zavren-studio";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string file_text() const {
    std::ifstream in(dir_ / "workspaces.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write_file(const std::string& text) const {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "workspaces.json", std::ios::binary) << text;
  }
  static WorkspacePreset preset(std::string id, std::string name = "Layout") {
    return WorkspacePreset{std::move(id), std::move(name), 282, 340.5, 180, false,
                           true,          false,           0.78};
  }
  static std::vector<std::string> ids(const std::vector<WorkspacePreset>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(WorkspacePresets, LoadBeforeFirstSaveIsEmptyAndWritesNoFile) {
  auto loaded = load_workspace_presets(dir_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_FALSE(fs::exists(dir_ / "workspaces.json"));
}

TEST_F(WorkspacePresets, ResavedIdMovesToTheEndAndTheFileReadsBack) {
  ASSERT_TRUE(save_workspace_preset(dir_, preset("a")));
  ASSERT_TRUE(save_workspace_preset(dir_, preset("b", "Retusz zdjęć ślubnych")));
  auto saved = save_workspace_preset(dir_, preset("a", "Again"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(ids(*saved), (std::vector<std::string>{"b", "a"}));
  auto loaded = load_workspace_presets(dir_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, *saved);
  EXPECT_EQ((*loaded)[0].name, "Retusz zdjęć ślubnych");

  const std::string text = file_text();
  EXPECT_EQ(text.substr(0, 4), "[\n  ");
  EXPECT_NE(text.find("\"leftWidth\": 282.0"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
}

TEST_F(WorkspacePresets, StoredFilesAsOthersLeftThem) {
  const std::string two_same =
      R"([{"id":"x","name":"1","leftWidth":1,"rightWidth":2,"bottomHeight":3,"leftCollapsed":false,)"
      R"("rightCollapsed":false,"bottomCollapsed":false,"glassOpacity":0.5,"notes":"extra"},)"
      R"({"id":"x","name":"2","leftWidth":1,"rightWidth":2,"bottomHeight":3,"leftCollapsed":false,)"
      R"("rightCollapsed":false,"bottomCollapsed":false,"glassOpacity":0.5}])";
  write_file(two_same);
  auto loaded = load_workspace_presets(dir_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"x", "x"}));
  auto saved = save_workspace_preset(dir_, preset("x"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(ids(*saved), std::vector<std::string>{"x"});
  EXPECT_EQ(file_text().find("notes"), std::string::npos);
}

TEST_F(WorkspacePresets, DamagedFileLoadsEmptyAndIsKeptAsideWhenReplaced) {
  const std::string missing_member =
      R"([{"id":"x","name":"1","leftWidth":1,"rightWidth":2,"bottomHeight":3,"leftCollapsed":false,)"
      R"("rightCollapsed":false,"bottomCollapsed":false}])";
  for (const std::string& damaged : {missing_member, std::string("[{"), std::string("{}")}) {
    write_file(damaged);
    auto loaded = load_workspace_presets(dir_);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty()) << damaged;
    EXPECT_EQ(file_text(), damaged);  // a load never touches the file

    auto saved = save_workspace_preset(dir_, preset("new"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(ids(*saved), std::vector<std::string>{"new"});
    std::ifstream kept(dir_ / "workspaces.json.damaged", std::ios::binary);
    std::stringstream s;
    s << kept.rdbuf();
    EXPECT_EQ(s.str(), damaged);
  }
}

TEST_F(WorkspacePresets, UnusableFolderIsAnErrorAndWritesNothing) {
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "zavren-studio") << "a file where the folder belongs";
  EXPECT_FALSE(load_workspace_presets(dir_));
  EXPECT_FALSE(save_workspace_preset(dir_, preset("a")));
}

}  // namespace
}  // namespace zavren::backend
