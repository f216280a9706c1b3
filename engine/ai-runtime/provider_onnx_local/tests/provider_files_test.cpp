// The provider's files against an outsider: other local users, links planted at the names it
// writes, writers cut short by a kill, writers at the same time, and manifests and model files
// that are not what they seem.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "killed_writes.hpp"
#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/mask_cache.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"

namespace zavren::provider_onnx_local {
namespace {

using testing::model_bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

using support::testing::dead_pid;

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

AiPhotoAnalysisResult result_for(const std::string& fingerprint, int n) {
  AiPhotoAnalysisResult r;
  r.photo_hash = fingerprint;
  r.width = 100 + n;
  r.height = 50;
  r.engine_source = std::string(2000 + 97 * n, 'x');  // large enough to be written in pieces
  return r;
}

TEST(ProviderFiles, OnlyTheOwnerCanReadTheModelsAndTheCachedAnalyses) {
  TempDir dir;
  // A models folder left open to everyone by an earlier run is closed.
  fs::create_directories(dir / "models");
  fs::permissions(dir / "models", fs::perms::all);
  auto manager = ModuleManager::open(dir / "models", testing::settings_without_sources());
  ASSERT_TRUE(manager);
  EXPECT_EQ(mode_of(dir / "models"), 0700u);
  ModulesManifest manifest;
  manifest.records["lama_inpaint"] = InstalledRecord{std::string(64, 'a'), true, false};
  ASSERT_TRUE((*manager)->save_manifest(manifest));
  EXPECT_EQ(mode_of((*manager)->manifest_path()), 0600u);

  auto cache = MaskCache::create(dir / "ai_mask_cache");
  ASSERT_TRUE(cache);
  EXPECT_EQ(mode_of(dir / "ai_mask_cache"), 0700u);
  const std::string fp(64, 'c');
  ASSERT_TRUE(cache->write(fp, result_for(fp, 0)));
  EXPECT_EQ(mode_of(cache->file_path(fp)), 0600u);

  // A link in the folder's place is left alone, not its target changed.
  fs::create_directories(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms::all);
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  ASSERT_TRUE(MaskCache::create(dir / "linked"));
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0777u);
}

TEST(ProviderFiles, PartialModelsOfKilledInstallsAreSweptWhenTheyHaveGoneQuiet) {
  TempDir dir;
  const fs::path models = dir / "models";
  const fs::path lama = models / "lama_inpaint";
  fs::create_directories(lama);
  fs::create_directories(models / "yunet_face_detector");
  const auto now = fs::file_time_type::clock::now();
  const auto old = now - std::chrono::hours(2);
  struct Case {
    fs::path path;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {lama / "lama_inpaint.onnx.part", true, true},  // a killed import or download
      {models / "yunet_face_detector/face_detection_yunet_2023mar.onnx.part", true, true},
      {models / "nafnet_denoise/nafnet_denoise.onnx.part", false, false},  // still being written
      {lama / "notes.onnx.part", true, false},  // not a name the studio writes
      {lama / "lama_inpaint.onnx", true, false},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.path.parent_path());
    write_bytes(c.path, "partial");
    if (c.old) fs::last_write_time(c.path, old);
  }
  // A link under a partial name is never followed nor removed.
  const fs::path victim = dir / "victim.onnx";
  write_bytes(victim, "precious");
  fs::create_directories(models / "birefnet_subject_matte");
  const auto registry = module_registry();
  const auto matte = std::find_if(registry.begin(), registry.end(),
                                  [](const auto& d) { return d.id == "birefnet_subject_matte"; });
  ASSERT_NE(matte, registry.end());
  const fs::path link = models / matte->id / (matte->filename + ".part");
  fs::create_symlink(victim, link);

  auto manager = ModuleManager::open(models, testing::settings_without_sources());
  ASSERT_TRUE(manager);
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(victim), "precious");

  // The quiet time is what counts: the fresh partial goes once it has been left long enough.
  EXPECT_EQ((*manager)->remove_stale_partials(std::chrono::system_clock::now()), 0u);
  EXPECT_EQ((*manager)->remove_stale_partials(std::chrono::system_clock::now() + kPartialQuietTime +
                                              std::chrono::minutes(1)),
            1u);
}

TEST(ProviderFiles, LinksAtTheNamesItWritesAreNeverWrittenThrough) {
  TempDir dir;
  auto manager = ModuleManager::open(dir / "models", testing::settings_without_sources());
  ASSERT_TRUE(manager);
  const fs::path victim = dir / "victim.txt";
  write_bytes(victim, "precious");
  // A link where the imported copy is first put.
  const fs::path folder = dir / "models/lama_inpaint";
  fs::create_directories(folder);
  fs::create_symlink(victim, folder / "lama_inpaint.onnx.part");
  // Links at the old fixed temporary names of the manifest and of a cache file.
  fs::create_symlink(victim, (*manager)->manifest_path().string() + ".tmp");
  const fs::path source = dir / "model.onnx";
  const std::string body = model_bytes(300, 'q');
  write_bytes(source, body);
  auto imported = (*manager)->import_module_model("lama_inpaint", source);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(imported->status, AiModuleInstallState::InstalledVerified);
  EXPECT_EQ(read_bytes(folder / "lama_inpaint.onnx"), body);
  EXPECT_FALSE(fs::is_symlink(folder / "lama_inpaint.onnx"));
  EXPECT_EQ(read_bytes(victim), "precious");

  auto cache = MaskCache::create(dir / "cache");
  ASSERT_TRUE(cache);
  const std::string fp(64, 'd');
  fs::create_symlink(victim, cache->file_path(fp).string() + ".tmp");
  ASSERT_TRUE(cache->write(fp, result_for(fp, 1)));
  EXPECT_EQ(read_bytes(victim), "precious");
  EXPECT_TRUE(cache->read(fp));
}

TEST(ProviderFiles, ModelFilesThatAreNotFilesAreCorruptNotReadForEver) {
  TempDir dir;
  auto manager = ModuleManager::open(dir / "models", testing::settings_without_sources());
  ASSERT_TRUE(manager);
  ModulesManifest manifest;
  manifest.records["lama_inpaint"] = InstalledRecord{std::string(64, 'a'), true, false};
  manifest.records["nafnet_denoise"] = InstalledRecord{std::string(64, 'b'), true, false};
  ASSERT_TRUE((*manager)->save_manifest(manifest));
  fs::create_directories(dir / "models/lama_inpaint");
  fs::create_symlink("/dev/zero", dir / "models/lama_inpaint/lama_inpaint.onnx");
  fs::create_directories(dir / "models/nafnet_denoise");
  ASSERT_EQ(::mkfifo((dir / "models/nafnet_denoise/nafnet_denoise.onnx").c_str(), 0600), 0);
  for (const char* id : {"lama_inpaint", "nafnet_denoise"}) {
    auto verified = (*manager)->verify_module_file(id);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->status, AiModuleInstallState::Corrupt) << id;
    EXPECT_FALSE(verified->enabled) << id;
  }
  // Neither takes part in an analysis.
  for (const AiModuleInfo& m : (*manager)->list_modules()) EXPECT_FALSE(m.enabled) << m.id;
  // An import from a device or a pipe is refused before anything is copied.
  auto refused = (*manager)->import_module_model("rtmpose_body", "/dev/zero");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(dir / "models/rtmpose_body/rtmpose_body.onnx"));
}

TEST(ProviderFiles, CraftedManifestRecordsTouchNothingOutsideTheModels) {
  TempDir dir;
  fs::create_directories(dir / "models");
  write_bytes(dir / "outside/keep.onnx", model_bytes(100, 'k'));
  const std::string digest(64, 'e');
  const std::string record =
      R"({"sha256":")" + digest + R"(","enabled":true,"isBuiltinPack":true})";
  write_bytes(dir / "models/modules_manifest.json", R"({"records":{"../outside":)" + record +
                                                        R"(,"../../outside/keep":)" + record +
                                                        R"(,"lama_inpaint":)" + record + "}}");
  auto manager = ModuleManager::open(dir / "models", testing::settings_without_sources());
  ASSERT_TRUE(manager);
  // A record without a file is dropped at start; the path-like ids are never used as paths.
  EXPECT_FALSE((*manager)->load_manifest().records.contains("lama_inpaint"));
  for (const char* id : {"../outside", "../../outside/keep", "lama_inpaint/../.."}) {
    EXPECT_FALSE((*manager)->uninstall_module(id)) << id;
    EXPECT_FALSE((*manager)->store_module_enabled(id, false)) << id;
    EXPECT_FALSE((*manager)->import_module_model(id, dir / "outside/keep.onnx")) << id;
  }
  EXPECT_TRUE(fs::exists(dir / "outside/keep.onnx"));
  for (const AiModuleInfo& m : (*manager)->list_modules()) {
    EXPECT_EQ(m.status, AiModuleInstallState::NotInstalled) << m.id;
  }
}

TEST(ProviderFiles, WritersAtTheSameTimeNeverMixTheirBytes) {
  TempDir dir;
  auto cache = MaskCache::create(dir / "cache");
  ASSERT_TRUE(cache);
  const std::string fp(64, 'f');
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) ASSERT_TRUE(cache->write(fp, result_for(fp, t)));
    });
  }
  std::thread reader([&] {
    for (int i = 0; i < 60; ++i) {
      if (fs::exists(cache->file_path(fp))) {
        EXPECT_TRUE(cache->read(fp)) << "read " << i;
      }
    }
  });
  for (std::thread& w : writers) w.join();
  reader.join();
  auto read = cache->read(fp);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->engine_source.size(), 2000u + 97u * (read->width - 100u));
  EXPECT_EQ(files_in(dir / "cache"), 1u);
}

// Importing and removing one module at the same time: each call's answer, made while it still
// holds the manager, shows its own outcome, and once both are done the model file and its
// record are there together or gone together. (Between two calls an unlocked look at the disk
// may catch an import after its file landed and before its record did.)
TEST(ProviderFiles, ImportAndUninstallAtTheSameTimeKeepFileAndRecordTogether) {
  TempDir dir;
  auto manager = ModuleManager::open(dir / "models", testing::settings_without_sources());
  ASSERT_TRUE(manager);
  ModuleManager& m = **manager;
  const fs::path source = dir / "model.onnx";
  write_bytes(source, model_bytes(4000, 'r'));
  std::thread importer([&] {
    for (int i = 0; i < 30; ++i) {
      auto imported = m.import_module_model("lama_inpaint", source);
      ASSERT_TRUE(imported);
      EXPECT_NE(imported->status, AiModuleInstallState::NotInstalled) << "import " << i;
    }
  });
  std::thread remover([&] {
    for (int i = 0; i < 30; ++i) {
      auto listed = m.uninstall_module("lama_inpaint");
      ASSERT_TRUE(listed);
      for (const AiModuleInfo& info : *listed) {
        if (info.id == "lama_inpaint") {
          EXPECT_EQ(info.status, AiModuleInstallState::NotInstalled) << "removal " << i;
        }
      }
    }
  });
  importer.join();
  remover.join();
  const bool file = fs::exists(dir / "models/lama_inpaint/lama_inpaint.onnx");
  EXPECT_EQ(file, m.load_manifest().records.contains("lama_inpaint"));
  EXPECT_FALSE(fs::exists(dir / "models/lama_inpaint/lama_inpaint.onnx.part"));
}

TEST(ProviderFiles, TemporaryFilesOfWritersThatWereKilledAreSweptAtStart) {
  TempDir dir;
  const long gone = dead_pid();
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::pair<std::string, bool>> names = {
      {"modules_manifest.json.tmp." + std::to_string(gone) + "-0a1b2c", false},
      {"modules_manifest.json.tmp." + alive + "-0a1b2c", true},  // a running studio's save
      {"modules_manifest.json.tmp", true},                       // not a name it makes
      {"modules_manifest.json.tmp." + std::to_string(gone) + "-0A1B2C", true},
      {"notes.txt", true},
  };
  for (const auto& [name, _] : names) write_bytes(dir / "models" / name, "x");
  // A link under such a name is nothing the writer made: neither it nor what it points to goes.
  fs::create_symlink(dir / "models/notes.txt",
                     dir / "models" / ("a.tmp." + std::to_string(gone) + "-ffffff"));
  ASSERT_TRUE(ModuleManager::open(dir / "models", testing::settings_without_sources()));
  for (const auto& [name, kept] : names) EXPECT_EQ(fs::exists(dir / "models" / name), kept) << name;
  EXPECT_TRUE(fs::is_symlink(dir / "models" / ("a.tmp." + std::to_string(gone) + "-ffffff")));
  EXPECT_TRUE(fs::exists(dir / "models/notes.txt"));

  write_bytes(dir / "cache" / ("x.zvmask.gz.tmp." + std::to_string(gone) + "-123abc"), "x");
  ASSERT_TRUE(MaskCache::create(dir / "cache"));
  EXPECT_EQ(files_in(dir / "cache"), 0u);
}

}  // namespace
}  // namespace zavren::provider_onnx_local
