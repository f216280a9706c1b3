#include "zavren/support/atomic_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zavren/support/leftover_files.hpp"

namespace zavren::support {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zavren-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names in the folder other than `keep`.
  std::vector<std::string> others(const std::vector<std::string>& keep) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
    }
    return names;
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesTheTargetWithTheModeOfItsKind) {
  struct Case {
    const char* name;
    AtomicWriteOptions options;
    mode_t expected;
  };
  const mode_t mask = ::umask(022);
  const Case cases[] = {
      {"private", {}, 0600},
      {"shared document", {.mode = 0644}, 0644},
      {"export", {.mode = 0666}, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name;
    put(target, "old content that is longer");
    ASSERT_TRUE(write_file_atomically(target, std::string_view("new"), c.options));
    EXPECT_EQ(read(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }
  ::umask(mask);
  EXPECT_TRUE(others({"private", "shared document", "export"}).empty());
}

TEST_F(AtomicFileTest, TemporaryNamesCarryWhatTheLeftoverSweepKnows) {
  const std::string prefix = ".a.json.zavren-tmp-" + std::to_string(::getpid()) + "-";
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto file = AtomicFile::create(dir_ / "a.json");
    ASSERT_TRUE(file);
    const std::string name = file->temp_path().filename().string();
    EXPECT_EQ(file->temp_path().parent_path(), dir_);
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    const std::string tag = name.substr(prefix.size());
    EXPECT_EQ(tag.size(), 16u) << name;
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(leftover_owner_pid(name), ::getpid()) << name;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name;
    seen.push_back(name);
  }
  // A long name is shortened so that the temporary name stays within the limit on a name.
  auto file = AtomicFile::create(dir_ / std::string(250, 'n'));
  ASSERT_TRUE(file);
  EXPECT_LE(file->temp_path().filename().string().size(), 255u);
}

// In a folder others may write to (a sticky shared folder), another user who saw one temporary
// name must not be able to take the next ones first and so make every save there fail.
TEST_F(AtomicFileTest, TheNextTemporaryNamesCannotBeTakenFirst) {
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
  auto seen = AtomicFile::create(dir_ / "sheet.pdf");
  ASSERT_TRUE(seen);
  const std::string name = seen->temp_path().filename().string();
  seen->discard();
  // Every name that counts on from the one seen, in decimal and in hexadecimal.
  const std::size_t dash = name.rfind('-');
  ASSERT_NE(dash, std::string::npos);
  const std::string head = name.substr(0, dash + 1);
  const std::string tag = name.substr(dash + 1);
  const unsigned long long hex = std::stoull(tag, nullptr, 16);
  std::vector<fs::path> taken;
  for (unsigned long long k = 1; k <= 64; ++k) {
    char next[32];
    std::snprintf(next, sizeof next, "%0*llx", static_cast<int>(tag.size()), hex + k);
    taken.push_back(dir_ / (head + next));
    if (tag.find_first_not_of("0123456789") == std::string::npos) {
      taken.push_back(dir_ / (head + std::to_string(std::stoull(tag) + k)));
    }
  }
  for (const fs::path& path : taken) {
    put(path, "taken");
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_TRUE(write_file_atomically(dir_ / "sheet.pdf", std::string_view("%PDF")));
  EXPECT_EQ(read(dir_ / "sheet.pdf"), "%PDF");
  for (const fs::path& path : taken) EXPECT_EQ(read(path), "taken");
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  // The rename cannot replace a folder that holds a file: the write fails at its last step.
  const fs::path target = dir_ / "busy";
  fs::create_directory(target);
  put(target / "inside", "kept");
  auto written = write_file_atomically(target, std::string_view("new"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, AtomicWriteStep::Rename);
  EXPECT_EQ(written.error().path, target);
  EXPECT_FALSE(written.error().system_text().empty());
  EXPECT_EQ(read(target / "inside"), "kept");
  EXPECT_TRUE(others({"busy"}).empty());

  // A folder that does not exist fails at the start and creates nothing.
  auto missing = write_file_atomically(dir_ / "no-such" / "f", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, AtomicWriteStep::Create);
  EXPECT_FALSE(fs::exists(dir_ / "no-such"));

  // A path holding a NUL would name another file: refused.
  std::string with_nul = (dir_ / "a").string();
  with_nul.push_back('\0');
  with_nul += "b";
  EXPECT_FALSE(write_file_atomically(fs::path(with_nul), std::string_view("x")));
  EXPECT_TRUE(others({"busy"}).empty());
}

TEST_F(AtomicFileTest, AFileNotCommittedLeavesTheTargetAsItWas) {
  const fs::path target = dir_ / "doc";
  put(target, "old");
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::string_view("half of the new")));
    EXPECT_TRUE(fs::exists(file->temp_path()));
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_TRUE(others({"doc"}).empty());

  auto discarded = AtomicFile::create(target);
  ASSERT_TRUE(discarded);
  discarded->discard();
  EXPECT_FALSE(discarded->commit());
  EXPECT_EQ(read(target), "old");
  EXPECT_TRUE(others({"doc"}).empty());
}

// Pieces sent to the disk ahead of the commit (a moved-from file included) end up as one file,
// and a file that is not committed after all still leaves the target as it was.
TEST_F(AtomicFileTest, PiecesFlushedBehindMakeOneFileAtTheCommit) {
  const fs::path target = dir_ / "big.psd";
  put(target, "old");
  std::string whole;
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    file->flush_behind();  // nothing written yet
    for (int piece = 0; piece < 5; ++piece) {
      const std::string bytes(std::size_t{1} << (piece + 12), static_cast<char>('a' + piece));
      ASSERT_TRUE(file->write(std::string_view(bytes)));
      file->flush_behind();
      whole += bytes;
    }
    file->flush_behind();  // nothing new since the last
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_TRUE(others({"big.psd"}).empty());

  auto file = AtomicFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::string_view(whole).substr(0, 1000)));
  file->flush_behind();
  AtomicFile moved(std::move(*file));
  ASSERT_TRUE(moved.write(std::string_view(whole).substr(1000)));
  moved.flush_behind();
  ASSERT_TRUE(moved.commit());
  EXPECT_EQ(read(target), whole);
  EXPECT_TRUE(others({"big.psd"}).empty());
}

TEST_F(AtomicFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  const fs::path elsewhere = dir_ / "elsewhere";
  put(elsewhere, "not ours");
  const fs::path target = dir_ / "settings.json";
  fs::create_symlink(elsewhere, target);
  ASSERT_TRUE(write_file_atomically(target, std::string_view("{}")));
  EXPECT_EQ(read(elsewhere), "not ours");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target), "{}");
}

}  // namespace
}  // namespace zavren::support
