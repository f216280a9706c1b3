// Opening a library runs its constructors in the studio and in the worker: the runtime library is
// only opened from where no other local user can have placed or changed it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// How a run of the load in a fresh process ended.
enum Outcome { kRefused = 0, kLoaded = 1, kRefusedButOpened = 2 };

// Each load runs in a child process of its own: a process keeps the first library it loads.
TEST(OnnxRuntimeTrust, ALibraryOthersCouldHavePlacedIsNeverOpened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path library = fs::path(ZAVREN_ONNXRUNTIME_BUILD_DIR) / "libonnxruntime.so.1";
  if (!fs::exists(library)) GTEST_SKIP() << "ONNX Runtime library not fetched";
  const fs::perms open_to_all = fs::perms::others_write | fs::perms::group_write;
  struct Case {
    const char* what;
    fs::perms folder_added;  // to the library's folder
    fs::perms file_added;    // to the library itself
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"a folder of this user only", fs::perms::none, fs::perms::none, kLoaded},
      {"a folder anyone may write to", open_to_all, fs::perms::none, kRefused},
      {"a library anyone may write to", fs::perms::none, fs::perms::others_write, kRefused},
      {"a shared folder whose sticky bit keeps our files ours", open_to_all | fs::perms::sticky_bit,
       fs::perms::none, kLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir / "runtime";
    fs::create_directories(folder);
    const fs::path copy = folder / "libonnxruntime.so.1";
    fs::copy_file(library, copy);
    fs::permissions(copy, c.file_added, fs::perm_options::add);
    fs::permissions(folder, c.folder_added, fs::perm_options::add);
    EXPECT_EXIT(
        {
          const bool loaded = load_onnx_runtime_from(copy.string()).has_value();
          const bool opened = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
          // The child ends without destructors: its own copy of the folder goes here.
          std::error_code ec;
          fs::remove_all(dir.path(), ec);
          std::_Exit(loaded ? kLoaded : opened ? kRefusedButOpened : kRefused);
        },
        ::testing::ExitedWithCode(c.outcome), "");
  }
}

}  // namespace
}  // namespace zavren::provider_onnx_local
