/*
 * Tests AiProvider over a temporary folder with a supervisor that runs no model. The fixture hands
 * the provider a fake that writes down its calls in a Calls object the fixture keeps, so a test
 * can act through the provider and then check what reached the supervisor. Modules are set up by
 * writing their file and manifest record directly. The last test takes the plain base supervisor
 * instead, to see what the provider reports when no engine is there.
 */
#include "zavren/provider_onnx_local/ai_provider.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::model_bytes;
using testing::TempDir;
using testing::write_bytes;

std::string sha_of(const std::string& bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

// A supervisor that answers from memory and records what it was asked.
struct Calls {
  int analyses = 0;
  // Replaced on each analysis, so it shows the models of the latest one only, in the order they
  // were passed.
  std::vector<EnabledModel> last_models;
  std::vector<std::string> unloaded;
  std::vector<std::string> verified;
  std::uint32_t last_tile = 0;
  int stops = 0;
  // A test sets this to false to make the load check fail for whatever path is asked.
  bool verify_ok = true;
  // Reported as the total video memory in the fake's status, from which the provider chooses the
  // denoise tile size.
  std::optional<std::uint32_t> vram_mb;
};

// Analysis and edits succeed at once here, so a failure of one of them in a test comes from the
// provider itself.
class FakeSupervisor : public WorkerSupervisor {
 public:
  explicit FakeSupervisor(Calls* calls) : calls_(calls) {}
  Result<AiPhotoAnalysisResult, EngineError> analyze_photo(
      const std::string& fingerprint, const ImageRgba8& image,
      const std::vector<EnabledModel>& models) override {
    ++calls_->analyses;
    calls_->last_models = models;
    AiPhotoAnalysisResult r;
    r.photo_hash = fingerprint;
    r.width = image.width();
    r.height = image.height();
    r.engine_source = "fake";
    return r;
  }
  Result<ImageRgba8, EngineError> inpaint_lama(const ImageRgba8& image,
                                               std::span<const std::uint8_t>, const std::string&,
                                               const std::string&) override {
    return image;
  }
  Result<ImageRgba8, EngineError> denoise_nafnet(const ImageRgba8& image, float,
                                                 std::uint32_t max_tile, const std::string&,
                                                 const std::string&) override {
    calls_->last_tile = max_tile;
    return image;
  }
  Result<void, EngineError> verify_model(const std::string& path) override {
    calls_->verified.push_back(path);
    if (!calls_->verify_ok) return Err(EngineError::Gpu("Failed loading ONNX model"));
    return {};
  }
  void unload_module(const std::string& id) override { calls_->unloaded.push_back(id); }
  AiRuntimeStatus query_status(bool, std::string models_dir, std::uint64_t entries,
                               std::uint64_t bytes) override {
    AiRuntimeStatus s;
    // Set so that a status from this fake can be told from the one the provider makes on its own
    // when the lock is poisoned.
    s.worker_running = true;
    s.models_dir = std::move(models_dir);
    s.cache_entries = entries;
    s.cache_size_bytes = bytes;
    s.gpu_vram_total_mb = calls_->vram_mb;
    return s;
  }
  void stop_worker() override { ++calls_->stops; }

 private:
  // Not owned: the Calls object must outlive the provider that owns this fake.
  Calls* calls_;
};

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() {
    ModuleSourceSettings s = testing::settings_without_sources();
    // An easily recognised key of SHA-256 hex length; FaceDetectorGoesFirstOnce finds it again as
    // the detector's sha_key, which shows that the key comes from the settings.
    s.face_detector.expected_sha256 = std::string(64, 'd');
    auto made =
        AiProvider::create(dir.path(), std::move(s), std::make_unique<FakeSupervisor>(&calls));
    EXPECT_TRUE(made);
    provider = std::move(made).value();
  }
  // Sets up a module without the import path, so no supervisor call is recorded. The record holds
  // the file's real digest, which verification needs to succeed. The manifest is loaded, changed
  // and saved whole, so modules installed earlier stay, and a second install of the same id
  // replaces its record.
  void install(const std::string& id, bool enabled = true) {
    const std::string body = model_bytes(128, id[0]);
    write_bytes(dir.path() / "models" / id / (id + ".onnx"), body);
    ModulesManifest m = provider->modules().load_manifest();
    m.records[id] = InstalledRecord{sha_of(body), enabled, false};
    ASSERT_TRUE(provider->modules().save_manifest(m));
  }
  // Poisons the supervisor lock by letting an exception unwind through the scope that holds it.
  // The exception must be thrown while `held` is alive; a normal release would leave the lock
  // usable.
  void poison() {
    try {
      auto held = provider->supervisor_lock().lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(provider->supervisor_lock().is_poisoned());
  }
  // A 4 by 4 RGBA image takes 4 * 4 * 4 = 64 bytes. Each call gives the same pixels, which the
  // cache tests need to get the same fingerprint.
  ImageRgba8 image() {
    std::vector<std::uint8_t> px(4 * 4 * 4, 7);
    return std::move(ImageRgba8::from_raw(4, 4, std::move(px))).value();
  }

  // Members are destroyed in reverse order: the provider and its fake go first, while the Calls
  // object and the folder still exist.
  TempDir dir;
  Calls calls;
  std::unique_ptr<AiProvider> provider;
};

TEST_F(ProviderTest, StartCreatesTheFoldersAndStartsNothing) {
  EXPECT_TRUE(fs::is_directory(dir.path() / "models"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "ai_mask_cache"));
  EXPECT_EQ(provider->modules().manifest_path(), dir.path() / "models" / "modules_manifest.json");
  const auto summary = provider->ai_modules_summary();
  ASSERT_EQ(summary.size(), 7u);
  for (const CapabilityDescriptor& c : summary) {
    EXPECT_TRUE(c.requires_ai);
    EXPECT_FALSE(c.installed);
    EXPECT_FALSE(c.enabled);
  }
  // A size is given although nothing is installed, so it does not come from a file on disk.
  EXPECT_EQ(summary[6].disk_size_mb, 87u);
  EXPECT_EQ(calls.analyses, 0);
}

TEST_F(ProviderTest, StartStopsOnFoldersThatCannotBeMade) {
  TempDir other;
  // A plain file with the folder's name makes creating the folder fail whatever rights the test
  // runs with.
  write_bytes(other / "models", "x");
  auto made = AiProvider::create(other.path(), testing::settings_without_sources());
  ASSERT_FALSE(made);
  // rfind from position 0 is a prefix test; the system's own error text that follows is left open.
  EXPECT_EQ(made.error().to_string().rfind("I/O error: Cannot create AI models dir: ", 0), 0u);
  TempDir third;
  // Here the models folder can be made, so creation gets as far as the cache folder and fails with
  // another kind of error.
  write_bytes(third / "ai_mask_cache", "x");
  made = AiProvider::create(third.path(), testing::settings_without_sources());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string().rfind(
                "Session storage error: Failed creating AI mask cache dir: ", 0),
            0u);
}

TEST_F(ProviderTest, AnalysisUsesTheCacheByFingerprint) {
  // This refusal never reaches the supervisor: the count below is 1 after the first analysis that
  // succeeds.
  auto none = provider->analyze_photo(image(), false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "Invalid parameter: No offline AI modules installed or enabled. Open the AI Module "
            "Manager to install or import official .onnx packs.");
  install("depth_anything_v2_small");
  auto first = provider->analyze_photo(image(), false);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->from_cache);
  auto second = provider->analyze_photo(image(), false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->from_cache);
  EXPECT_EQ(calls.analyses, 1);
  // Forcing skips the cached result even though a matching one exists, so the count goes from 1 to
  // 2.
  auto forced = provider->analyze_photo(image(), true);
  ASSERT_TRUE(forced);
  EXPECT_FALSE(forced->from_cache);
  EXPECT_EQ(calls.analyses, 2);
  // Disabling a module changes the key: the earlier entry is not found.
  install("lama_inpaint");
  // The enabled set grew from one module to two, so the same image misses the cache and the count
  // goes from 2 to 3.
  ASSERT_TRUE(provider->analyze_photo(image(), false));
  EXPECT_EQ(calls.analyses, 3);
  // With no module left the analysis fails although the cache holds results.
  ASSERT_TRUE(provider->set_module_enabled("depth_anything_v2_small", false));
  ASSERT_TRUE(provider->set_module_enabled("lama_inpaint", false));
  EXPECT_FALSE(provider->analyze_photo(image(), false));
}

TEST_F(ProviderTest, FaceDetectorGoesFirstOnce) {
  install("bisenet_face_parsing");
  install("mediapipe_face_landmarker");
  ASSERT_TRUE(provider->analyze_photo(image(), true));
  EXPECT_EQ(calls.last_models.size(), 2u) << "no detector file yet";
  // The detector takes part as soon as its file exists; no manifest record is written for it.
  write_bytes(dir.path() / "models/yunet_face_detector/face_detection_yunet_2023mar.onnx", "y");
  ASSERT_TRUE(provider->analyze_photo(image(), true));
  ASSERT_EQ(calls.last_models.size(), 3u);
  EXPECT_EQ(calls.last_models[0].module_id, "yunet_face_detector");
  EXPECT_EQ(calls.last_models[0].sha_key, std::string(64, 'd'));
  // The landmarker comes before the face parser although it was installed after it, so the order
  // is neither that of installing nor that of the names.
  EXPECT_EQ(calls.last_models[1].module_id, "mediapipe_face_landmarker");
}

TEST_F(ProviderTest, PoisonedLockPaths) {
  install("depth_anything_v2_small");
  install("lama_inpaint");
  install("nafnet_denoise", false);
  // Fills the cache while the lock is still good; the cached read after the poisoning depends on
  // it.
  ASSERT_TRUE(provider->analyze_photo(image(), false));
  poison();
  // A cached result is still returned; a fresh analysis fails.
  auto cached = provider->analyze_photo(image(), false);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->from_cache);
  // Forcing rules out the cache, so the provider needs the supervisor and meets the poisoned lock.
  auto fresh = provider->analyze_photo(image(), true);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().to_string(), "GPU pipeline error: AI supervisor lock poisoned");
  auto inpaint = provider->inpaint_with_lama(image(), {});
  ASSERT_FALSE(inpaint);
  EXPECT_EQ(inpaint.error().text(), "AI supervisor lock poisoned");
  // Success with an empty optional, where the enabled inpaint module above gave the lock error:
  // availability is settled before the lock matters.
  auto denoise = provider->denoise_with_nafnet(image(), 1.0f);  // disabled: not available
  ASSERT_TRUE(denoise);
  EXPECT_FALSE(denoise->has_value());
  const AiRuntimeStatus status = provider->ai_runtime_status(true);
  EXPECT_FALSE(status.worker_running);
  EXPECT_EQ(status.available_providers, std::vector<AiExecutionProvider>{AiExecutionProvider::Cpu});
  EXPECT_EQ(status.ort_version, "ONNX Runtime 1.31");
  EXPECT_EQ(status.models_dir, (dir.path() / "models").string());
  // The one entry is from the analysis before the poisoning; the failed forced one added nothing.
  EXPECT_EQ(status.cache_entries, 1u);
  // Module operations skip the worker step and go on.
  auto off = provider->set_module_enabled("lama_inpaint", false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(calls.unloaded.empty());
  auto verified = provider->verify_module("depth_anything_v2_small");
  ASSERT_TRUE(verified);
  // The module still counts as verified with no load check made, as the empty list of verified
  // paths shows.
  EXPECT_EQ(verified->status, AiModuleInstallState::InstalledVerified);
  EXPECT_TRUE(calls.verified.empty());
  // Importing skips the load check; removing skips the unload.
  const fs::path source = dir.path() / "poisoned.onnx";
  write_bytes(source, model_bytes(80, 'p'));
  auto imported = provider->import_module_file("rtmpose_body", source);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(imported->status, AiModuleInstallState::InstalledVerified);
  ASSERT_TRUE(provider->remove_ai_module("rtmpose_body"));
  EXPECT_TRUE(calls.verified.empty());
  EXPECT_TRUE(calls.unloaded.empty());
  provider->shutdown_ai_runtime();
  // Shutdown returns quietly, but the stop never reaches the supervisor behind the poisoned lock.
  EXPECT_EQ(calls.stops, 0);
}

TEST_F(ProviderTest, AiEditsReportNotAvailableWithoutTheirModule) {
  auto lama = provider->inpaint_with_lama(image(), {});
  ASSERT_TRUE(lama);
  EXPECT_FALSE(lama->has_value());
  install("lama_inpaint", false);
  // A disabled module and an unknown id give the same empty answer.
  EXPECT_FALSE(provider->enabled_module_model("lama_inpaint"));
  EXPECT_FALSE(provider->enabled_module_model("not_a_module"));
  install("nafnet_denoise");
  fs::remove(dir.path() / "models/nafnet_denoise/nafnet_denoise.onnx");
  EXPECT_FALSE(provider->enabled_module_model("nafnet_denoise")) << "record without file";
  install("nafnet_denoise");
  struct Case {
    std::optional<std::uint32_t> vram;
    std::uint32_t tile;
  };
  // The values sit on both sides of each limit: unknown or below 7000 MB gives 512, 7000 to 10999
  // gives 768, and 11000 gives 1024.
  const Case cases[] = {{std::nullopt, 512}, {6999, 512}, {7000, 768}, {10999, 768}, {11000, 1024}};
  for (const Case& c : cases) {
    calls.vram_mb = c.vram;
    auto out = provider->denoise_with_nafnet(image(), 1.0f);
    ASSERT_TRUE(out && out->has_value());
    EXPECT_EQ(calls.last_tile, c.tile);
    // The same table is checked twice, through the status and denoise path above and directly on
    // the function that chooses.
    EXPECT_EQ(nafnet_max_tile(c.vram), c.tile);
  }
}

TEST_F(ProviderTest, ModuleOperationsCheckModelsThroughTheSupervisor) {
  install("rtmpose_body");
  ASSERT_TRUE(provider->set_module_enabled("rtmpose_body", true));
  EXPECT_TRUE(calls.unloaded.empty()) << "enabling unloads nothing";
  ASSERT_TRUE(provider->set_module_enabled("rtmpose_body", false));
  EXPECT_EQ(calls.unloaded, std::vector<std::string>{"rtmpose_body"});
  calls.verify_ok = false;
  // Enabling succeeds although the load check would now fail, so it does not depend on that check.
  ASSERT_TRUE(provider->set_module_enabled("rtmpose_body", true));
  auto v = provider->verify_module("rtmpose_body");
  ASSERT_TRUE(v);
  // Only the returned descriptor says corrupt and disabled; the stored record stays enabled, as
  // the list shows.
  EXPECT_EQ(v->status, AiModuleInstallState::Corrupt);
  EXPECT_FALSE(v->enabled);
  EXPECT_TRUE(provider->list_ai_modules()[3].enabled) << "verification writes nothing";
  // An import whose file does not load copies nothing.
  const fs::path source = dir.path() / "mine.onnx";
  // 63 bytes is one below the smallest accepted size. With the load check failing as well, the
  // load error is the one reported, so that check comes before the size check.
  write_bytes(source, model_bytes(63, 's'));
  auto refused = provider->import_module_file("birefnet_subject_matte", source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Failed loading ONNX model");
  EXPECT_FALSE(fs::exists(dir.path() / "models/birefnet_subject_matte"));
  calls.verify_ok = true;
  // The load check passes now, so the same 63 bytes reach the size check and are refused there.
  refused = provider->import_module_file("birefnet_subject_matte", source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Selected file is too small to be a valid ONNX model");
  // 64 bytes is the smallest size accepted.
  write_bytes(source, model_bytes(64, 's'));
  auto imported = provider->import_module_file("birefnet_subject_matte", source);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(imported->status, AiModuleInstallState::InstalledVerified);
  auto removed = provider->remove_ai_module("birefnet_subject_matte");
  ASSERT_TRUE(removed);
  // A removed module keeps its place in the returned list and only changes its status.
  EXPECT_EQ((*removed)[2].status, AiModuleInstallState::NotInstalled);
  EXPECT_EQ(calls.unloaded.back(), "birefnet_subject_matte");
  // No analysis ran in this test, so there is no cached result to clear.
  EXPECT_EQ(provider->clear_mask_cache(), 0u);
}

TEST_F(ProviderTest, ShutdownIsHarmlessTwice) {
  provider->shutdown_ai_runtime();
  provider->shutdown_ai_runtime();
  // Both calls are passed on: the provider does not remember that it has shut down, so a
  // supervisor must accept being stopped again.
  EXPECT_EQ(calls.stops, 2);
}

TEST(ProviderWithoutEngine, ReportsTheMissingRuntime) {
  TempDir dir;
  auto made = AiProvider::create(dir.path(), testing::settings_without_sources(),
                                 std::make_unique<WorkerSupervisor>());
  ASSERT_TRUE(made);
  AiProvider& p = **made;
  const AiRuntimeStatus status = p.ai_runtime_status(true);
  EXPECT_FALSE(status.worker_running);
  EXPECT_FALSE(status.worker_pid);
  const fs::path source = dir.path() / "model.onnx";
  // At 100 bytes the file is above the size limit, so the refusal below can only be the base
  // supervisor's answer to the load check.
  write_bytes(source, model_bytes(100, 'm'));
  auto imported = p.import_module_file("lama_inpaint", source);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().to_string(), "GPU pipeline error: No ONNX runtime available");
}

}  // namespace
}  // namespace zavren::provider_onnx_local
