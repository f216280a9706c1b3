/*
 * Checks how the parent of a path is found from its text alone, with a table of spellings, and how
 * a real temporary folder, a file in it and an empty path are told apart.
 */
#include "zavren/backend/path_kind.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zavren::backend {
namespace {

TEST(PathKind, ParentByComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  // A bare name has an empty parent, while "" and "/" have none at all. Trailing and doubled
  // slashes add no component: "a/b/" gives "a".
  const Case cases[] = {
      {"/shoots/wedding/IMG_0001.CR3", "/shoots/wedding"},
      {"IMG_0001.CR3", ""},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/a", "/"},
      {"a/b/", "a"},
      {"a//b", "a"},
      {"/shoots/wedding/", "/shoots"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
  }
}

TEST(PathKind, FolderIsItsOwnParentFolder) {
  char tmpl[] = "/tmp/zavren-path-kind-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / "IMG_0001.CR3") << "x";

  auto folder = inspect_path_kind(dir.string());
  EXPECT_TRUE(folder.is_directory);
  EXPECT_EQ(folder.parent_folder, dir.string());

  auto file = inspect_path_kind((dir / "IMG_0001.CR3").string());
  EXPECT_FALSE(file.is_directory);
  EXPECT_EQ(file.parent_folder, dir.string());
  EXPECT_EQ(file.path, (dir / "IMG_0001.CR3").string());

  auto empty = inspect_path_kind("");
  // An empty path is no error: it is simply not a folder and has no parent folder.
  EXPECT_FALSE(empty.is_directory);
  EXPECT_EQ(empty.parent_folder, std::nullopt);

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zavren::backend
