/*
 * Covers the module manager without a network: the manifest's JSON form, the status rules, and the
 * calls that enable, import, verify and uninstall. State lives in two places, the model files in
 * one folder per module and the manifest with digest, enabled flag and origin, and most tests set
 * these apart to see which one wins. Opening a manager repairs the two against each other, so
 * files meant for the repair are written before open and others after it. The last tests change
 * the manifest from two threads and kill a process in the middle of saving.
 */
#include "zavren/provider_onnx_local/module_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::model_bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::string sha_of(const std::string& bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

// Has the form of a SHA-256 digest but belongs to none of the test files, so a record with it
// disagrees with any file beside it.
const std::string kDigestA(64, 'a');

TEST(ModulesManifest, ReadsTheRecordsShape) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::size_t records;
  };
  const std::string rec =
      R"({"sha256":")" + kDigestA + R"(","enabled":true,"isBuiltinPack":false})";
  // The reader skips unknown members but insists on all three known ones with the right type. A
  // repeated module id is accepted and leaves one record, while a repeated member inside a record
  // makes the whole text invalid.
  const Case cases[] = {
      {"empty records", R"({"records":{}})", true, 0},
      {"one record, extra members skipped",
       R"({"version":3,"records":{"lama_inpaint":{"sha256":")" + kDigestA +
           R"(","enabled":false,"isBuiltinPack":true,"note":1}}})",
       true, 1},
      {"repeated id keeps the later record", R"({"records":{"x":)" + rec + R"(,"x":)" + rec + "}}",
       true, 1},
      {"missing records", R"({"modules":{}})", false, 0},
      {"record without isBuiltinPack", R"({"records":{"x":{"sha256":"a","enabled":true}}})", false,
       0},
      {"null sha256", R"({"records":{"x":{"sha256":null,"enabled":true,"isBuiltinPack":true}}})",
       false, 0},
      {"repeated member in a record",
       R"({"records":{"x":{"sha256":"a","sha256":"b","enabled":true,"isBuiltinPack":true}}})",
       false, 0},
      {"records not an object", R"({"records":[]})", false, 0},
      {"garbage", "modules!", false, 0},
      {"truncated", R"({"records":{"x":{"sha256":"a","enab)", false, 0},
      {"trailing text", R"({"records":{}} x)", false, 0},
  };
  for (const Case& c : cases) {
    auto read = ModulesManifest::read_json(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.name;
    // The count is compared only where reading succeeded; a refused text has no records to count.
    if (read && c.ok) {
      EXPECT_EQ(read->records.size(), c.records) << c.name;
    }
  }
}

TEST(ModulesManifest, IndentedText) {
  ModulesManifest m;
  // An empty map stays on one line as {}, without a line break inside.
  EXPECT_EQ(m.write_json(), "{\n  \"records\": {}\n}");
  m.records["lama_inpaint"] = InstalledRecord{kDigestA, true, false};
  // The text is compared byte for byte, so indentation and member order are fixed: sha256,
  // enabled, isBuiltinPack.
  EXPECT_EQ(m.write_json(), "{\n  \"records\": {\n    \"lama_inpaint\": {\n      \"sha256\": \"" +
                                kDigestA +
                                "\",\n      \"enabled\": true,\n      \"isBuiltinPack\": false\n"
                                "    }\n  }\n}");
  auto back = ModulesManifest::read_json(m.write_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

// Nothing is opened in the constructor. Each test first puts files and a manifest in the models
// folder, or not, and then calls open.
class ManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<ModuleManager> open(ModuleSourceSettings s) {
    auto opened = ModuleManager::open(dir.path() / "models", std::move(s));
    // EXPECT is used because the function returns a value, which ASSERT does not allow.
    EXPECT_TRUE(opened);
    return std::move(opened).value();
  }
  fs::path model_path(const std::string& id) { return dir.path() / "models" / id / (id + ".onnx"); }
  // Returns a reference into the given list, so with a temporary list it is valid only within the
  // same expression. An unknown id marks the test as failed and gives the first entry, so the list
  // must not be empty.
  const AiModuleInfo& info_of(const std::vector<AiModuleInfo>& list, const std::string& id) {
    for (const AiModuleInfo& m : list) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << id;
    return list.front();
  }
  TempDir dir;
};

TEST_F(ManagerTest, ListHasTheSevenModulesInOrder) {
  auto m = open(testing::settings_without_sources());
  const auto list = m->list_modules();
  // The order is relied on elsewhere: tests pick lama_inpaint as index 5, and installing all
  // modules goes through them in this sequence.
  const std::vector<std::string> ids = {
      "mediapipe_face_landmarker", "bisenet_face_parsing", "birefnet_subject_matte", "rtmpose_body",
      "depth_anything_v2_small",   "lama_inpaint",         "nafnet_denoise"};
  ASSERT_EQ(list.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    EXPECT_EQ(list[i].status, AiModuleInstallState::NotInstalled);
    EXPECT_EQ(list[i].filename, ids[i] + ".onnx");
  }
  EXPECT_EQ(list[0].name_key, "aiModules.mediapipeName");
  EXPECT_EQ(list[4].description_key, "aiModules.depthV2Desc");
  // With no module enabled, the key is just its fixed last part.
  EXPECT_EQ(m->analysis_cache_key(), "v3_mask_pack");
}

// The quick check looks at the file, its size and whether a record exists; the rehash reads the
// bytes. They differ in two cases: a changed file with a record passes only the quick check, and a
// valid file without a record passes only the rehash.
TEST_F(ManagerTest, StatusRulesOfTheQuickCheckAndTheRehash) {
  auto m = open(testing::settings_without_sources());
  const std::string body = model_bytes(64, 'q');
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<InstalledRecord> record;
    AiModuleInstallState quick;
    AiModuleInstallState rehashed;
    bool enabled;
  };
  // 64 bytes is the smallest size that counts as a model. At 63 bytes the file is corrupt in both
  // checks, even though its record has the right digest.
  const Case cases[] = {
      {"no file", std::nullopt, InstalledRecord{sha_of(body), true, true},
       AiModuleInstallState::NotInstalled, AiModuleInstallState::NotInstalled, false},
      {"63 bytes", model_bytes(63, 'q'), InstalledRecord{sha_of(model_bytes(63, 'q')), true, true},
       AiModuleInstallState::Corrupt, AiModuleInstallState::Corrupt, false},
      {"64 bytes with its record", body, InstalledRecord{sha_of(body), true, true},
       AiModuleInstallState::InstalledVerified, AiModuleInstallState::InstalledVerified, true},
      {"file without record", body, std::nullopt, AiModuleInstallState::ChecksumMismatch,
       AiModuleInstallState::InstalledVerified, false},
      {"file changed on disk", body, InstalledRecord{kDigestA, true, true},
       AiModuleInstallState::InstalledVerified, AiModuleInstallState::ChecksumMismatch, true},
      {"disabled", body, InstalledRecord{sha_of(body), false, true},
       AiModuleInstallState::InstalledVerified, AiModuleInstallState::InstalledVerified, false},
  };
  const ModuleDefinition& def = m->registry()[5];  // lama_inpaint
  for (const Case& c : cases) {
    // Removes the file of the previous case, which would otherwise still be there in a case that
    // writes none.
    fs::remove_all(dir.path() / "models" / def.id);
    if (c.file) write_bytes(model_path(def.id), *c.file);
    // The manifest is handed over directly and never saved, so module_info judges by its argument
    // and not by the file on disk.
    ModulesManifest manifest;
    if (c.record) manifest.records[def.id] = *c.record;
    const AiModuleInfo quick = m->module_info(def, manifest, false);
    const AiModuleInfo full = m->module_info(def, manifest, true);
    EXPECT_EQ(quick.status, c.quick) << c.name;
    EXPECT_EQ(full.status, c.rehashed) << c.name;
    // A module is enabled only if its record says so and its status is verified; the flag alone is
    // not enough.
    EXPECT_EQ(quick.enabled, c.enabled && c.quick == AiModuleInstallState::InstalledVerified)
        << c.name;
    // The path is reported whenever a file exists, even a corrupt one.
    EXPECT_EQ(quick.installed_path.has_value(), c.file.has_value()) << c.name;
    if (c.file) {
      EXPECT_EQ(quick.installed_size_bytes, c.file->size()) << c.name;
    }
    // A digest is expected only from 64 bytes up, since a shorter file is already corrupt by its
    // size.
    if (c.file && c.file->size() >= 64) {
      EXPECT_EQ(full.installed_sha256, sha_of(*c.file)) << c.name;
    }
  }
}

TEST_F(ManagerTest, StartupRepairAdoptsDropsAndDeletes) {
  ModuleSourceSettings s = testing::settings_without_sources();
  const std::string official = model_bytes(60000, 'o');
  // Differs from the official model in both size and digest. The same bytes are used for two
  // modules, so only the record decides whether the file is kept.
  const std::string small_official = model_bytes(49999, 's');
  for (const char* id : {"rtmpose_body", "depth_anything_v2_small", "lama_inpaint",
                         "nafnet_denoise", "birefnet_subject_matte"}) {
    // These five modules get a known official digest, which lets the repair recognise an official
    // file that has no record.
    testing::find_definition(s, id)->expected_sha256 = sha_of(official);
  }
  // rtmpose: official file without record → adopted, enabled.
  write_bytes(model_path("rtmpose_body"), official);
  // depth: small file, official module → deleted.
  write_bytes(model_path("depth_anything_v2_small"), small_official);
  // lama: small imported model → kept.
  write_bytes(model_path("lama_inpaint"), small_official);
  // nafnet: disabled official record stays disabled.
  write_bytes(model_path("nafnet_denoise"), official);
  ModulesManifest manifest;
  // is_builtin_pack is false here, which marks the small file as the user's own import and saves
  // it from deletion.
  manifest.records["lama_inpaint"] = InstalledRecord{sha_of(small_official), true, false};
  manifest.records["nafnet_denoise"] = InstalledRecord{sha_of(official), false, true};
  manifest.records["birefnet_subject_matte"] = InstalledRecord{kDigestA, true, true};  // no file
  // An id that is not in the registry. The repair must leave its record alone and not drop it as
  // one without a file.
  manifest.records["someone_else"] = InstalledRecord{kDigestA, true, true};
  write_bytes(dir.path() / "models" / "modules_manifest.json", manifest.write_json());

  // Opening runs the repair, so everything above had to be in place by now. The manifest read next
  // is the repaired one.
  auto m = open(s);
  const ModulesManifest after = m->load_manifest();
  ASSERT_TRUE(after.records.count("rtmpose_body"));
  // The adopted record takes the digest of the file and is marked as both enabled and built in.
  EXPECT_EQ(after.records.at("rtmpose_body"), (InstalledRecord{sha_of(official), true, true}));
  EXPECT_FALSE(fs::exists(model_path("depth_anything_v2_small")));
  EXPECT_TRUE(fs::exists(model_path("lama_inpaint")));
  EXPECT_EQ(after.records.at("lama_inpaint").is_builtin_pack, false);
  EXPECT_FALSE(after.records.at("nafnet_denoise").enabled);
  EXPECT_FALSE(after.records.count("birefnet_subject_matte"));
  EXPECT_TRUE(after.records.count("someone_else"));
  const auto list = m->list_modules();
  EXPECT_EQ(info_of(list, "rtmpose_body").status, AiModuleInstallState::InstalledVerified);
  EXPECT_TRUE(info_of(list, "rtmpose_body").enabled);
}

TEST_F(ManagerTest, ModelsFolderThatCannotBeCreated) {
  // A regular file already has the folder's name, so the folder cannot be made and open must give
  // an error.
  write_bytes(dir.path() / "models", "a file where the folder goes");
  auto opened = ModuleManager::open(dir.path() / "models", testing::settings_without_sources());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string().rfind("I/O error: Cannot create AI models dir: ", 0), 0u);
}

TEST_F(ManagerTest, EnableDisableAndUninstall) {
  auto m = open(testing::settings_without_sources());
  // Without a record nothing is written and nothing fails.
  auto untouched = m->store_module_enabled("nafnet_denoise", true);
  ASSERT_TRUE(untouched);
  // Enabling a module that has no record must not create a manifest as a side effect.
  EXPECT_FALSE(fs::exists(m->manifest_path()));

  const std::string body = model_bytes(100, 'n');
  write_bytes(model_path("nafnet_denoise"), body);
  ModulesManifest manifest;
  manifest.records["nafnet_denoise"] = InstalledRecord{sha_of(body), true, true};
  ASSERT_TRUE(m->save_manifest(manifest));
  auto off = m->store_module_enabled("nafnet_denoise", false);
  ASSERT_TRUE(off);
  // Disabling changes only the flag. The file stays installed and verified, so the module can be
  // switched on again without a new install.
  EXPECT_EQ(info_of(*off, "nafnet_denoise").status, AiModuleInstallState::InstalledVerified);
  EXPECT_FALSE(info_of(*off, "nafnet_denoise").enabled);
  // A disabled module drops out of the analysis cache key, so results computed with it are not
  // mistaken for results without it.
  EXPECT_EQ(m->analysis_cache_key(), "v3_mask_pack");
  auto on = m->store_module_enabled("nafnet_denoise", true);
  ASSERT_TRUE(on);
  // An enabled module adds its id and digest in front, so another model file for the same module
  // also changes the key.
  EXPECT_EQ(m->analysis_cache_key(), "nafnet_denoise:" + sha_of(body) + "|v3_mask_pack");

  // Placed here to show that uninstalling a module removes its own folder and record but leaves
  // the shared detector.
  write_bytes(dir.path() / "models/yunet_face_detector/face_detection_yunet_2023mar.onnx", body);
  auto removed = m->uninstall_module("nafnet_denoise");
  ASSERT_TRUE(removed);
  EXPECT_EQ(info_of(*removed, "nafnet_denoise").status, AiModuleInstallState::NotInstalled);
  EXPECT_FALSE(fs::exists(dir.path() / "models/nafnet_denoise"));
  EXPECT_TRUE(m->face_detector_model_path().has_value());
  EXPECT_FALSE(m->load_manifest().records.count("nafnet_denoise"));

  // The id must match a registry entry exactly: no other case, no spaces, no shortened name. The
  // detector is refused too, as it is not a module, and "../models" never becomes a path.
  for (const char* bad :
       {"yunet_face_detector", "LAMA_INPAINT", " lama_inpaint", "lama", "", "../models"}) {
    auto r = m->uninstall_module(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), std::string("Invalid parameter: Unknown AI module: ") + bad);
  }
}

TEST_F(ManagerTest, ImportCopiesHashesAndRecords) {
  ModuleSourceSettings s = testing::settings_without_sources();
  const std::string official = model_bytes(4096, 'o');
  testing::find_definition(s, "birefnet_subject_matte")->expected_sha256 = sha_of(official);
  auto m = open(s);
  struct Case {
    const char* name;
    std::string source_bytes;
    bool builtin;
  };
  // Whether an import counts as built in follows from comparing its digest with the official one.
  // The second case imports over the first, so it also shows that an existing model is replaced,
  // with the smallest size accepted.
  const Case cases[] = {{"official file", official, true},
                        {"custom model", model_bytes(64, 'c'), false}};
  for (const Case& c : cases) {
    // The source's own name does not matter; the copy is stored under the module's id.
    const fs::path source = dir.path() / "downloads" / "my model.onnx";
    write_bytes(source, c.source_bytes);
    auto info = m->import_module_model("birefnet_subject_matte", source);
    ASSERT_TRUE(info) << c.name << ": " << info.error().to_string();
    EXPECT_EQ(info->status, AiModuleInstallState::InstalledVerified) << c.name;
    EXPECT_TRUE(info->enabled) << c.name;
    EXPECT_EQ(info->is_builtin_pack, c.builtin) << c.name;
    EXPECT_EQ(read_bytes(model_path("birefnet_subject_matte")), c.source_bytes) << c.name;
    // The import copies and does not move, so the user's file stays where it was.
    EXPECT_TRUE(fs::exists(source)) << c.name;
    EXPECT_FALSE(fs::exists(model_path("birefnet_subject_matte").string() + ".part")) << c.name;
  }
  struct Bad {
    const char* name;
    std::optional<std::string> bytes;
    std::string error;
  };
  const fs::path bad_source = dir.path() / "bad.onnx";
  const Bad bad[] = {
      {"63 bytes", model_bytes(63, 'x'),
       "Invalid parameter: Selected file is too small to be a valid ONNX model"},
      {"missing", std::nullopt, "I/O error: ONNX file not found: " + bad_source.string()},
  };
  // Kept to show that the refused imports below leave the manifest exactly as the last good import
  // wrote it.
  const std::string before = read_bytes(m->manifest_path());
  for (const Bad& b : bad) {
    // Without this, the missing-file case would find the 63-byte file of the case before it.
    fs::remove(bad_source);
    if (b.bytes) write_bytes(bad_source, *b.bytes);
    auto r = m->import_module_model("birefnet_subject_matte", bad_source);
    ASSERT_FALSE(r) << b.name;
    EXPECT_EQ(r.error().to_string(), b.error) << b.name;
  }
  EXPECT_EQ(read_bytes(m->manifest_path()), before);
}

TEST_F(ManagerTest, VerifyReportsWithoutWriting) {
  ModuleSourceSettings s = testing::settings_without_sources();
  const std::string detector = model_bytes(3000, 'y');
  // Only the detector has an official digest here; the module itself is measured against its
  // record.
  s.face_detector.expected_sha256 = sha_of(detector);
  auto m = open(s);
  const std::string body = model_bytes(500, 'm');
  write_bytes(model_path("mediapipe_face_landmarker"), body);
  ModulesManifest manifest;
  manifest.records["mediapipe_face_landmarker"] = InstalledRecord{sha_of(body), true, false};
  ASSERT_TRUE(m->save_manifest(manifest));
  const fs::path detector_path = m->face_detector_file_path();

  struct Case {
    const char* name;
    std::optional<std::string> detector_bytes;
    std::string model;
    AiModuleInstallState status;
  };
  // For this face module, the check covers the detector as well. A missing detector is no fault,
  // but a damaged one makes the module a mismatch although its own file is intact. The altered
  // model has the same 500 bytes in size, so only its digest gives it away.
  const Case cases[] = {
      {"detector missing", std::nullopt, body, AiModuleInstallState::InstalledVerified},
      {"detector valid", detector, body, AiModuleInstallState::InstalledVerified},
      {"detector damaged", model_bytes(3000, 'z'), body, AiModuleInstallState::ChecksumMismatch},
      {"model altered", detector, model_bytes(500, 'M'), AiModuleInstallState::ChecksumMismatch},
  };
  for (const Case& c : cases) {
    // Each case sets up both files anew, because the detector may be left over from the case
    // before.
    fs::remove(detector_path);
    if (c.detector_bytes) write_bytes(detector_path, *c.detector_bytes);
    write_bytes(model_path("mediapipe_face_landmarker"), c.model);
    const std::string manifest_before = read_bytes(m->manifest_path());
    auto v = m->verify_module_file("mediapipe_face_landmarker");
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->status, c.status) << c.name;
    // The report shows a mismatched module as disabled, while the record on disk keeps its flag,
    // as the next check confirms.
    EXPECT_EQ(v->enabled, c.status == AiModuleInstallState::InstalledVerified) << c.name;
    EXPECT_EQ(read_bytes(m->manifest_path()), manifest_before) << c.name;
    // The quick list still trusts the record.
    EXPECT_EQ(info_of(m->list_modules(), "mediapipe_face_landmarker").status,
              AiModuleInstallState::InstalledVerified)
        << c.name;
  }
  auto not_installed = m->verify_module_file("rtmpose_body");
  ASSERT_TRUE(not_installed);
  // A module without a file is a normal answer with its own status, not an error.
  EXPECT_EQ(not_installed->status, AiModuleInstallState::NotInstalled);
}

// Two threads switch two modules at the same time; each change reads, changes and rewrites the
// manifest, so without the manager's lock one thread's change could be overwritten by the other.
TEST_F(ManagerTest, ConcurrentChangesAreNotLost) {
  auto m = open(testing::settings_without_sources());
  ModulesManifest manifest;
  for (const char* id : {"lama_inpaint", "nafnet_denoise"}) {
    // The first letter of the id fills the model, so the two files and their digests differ.
    const std::string body = model_bytes(100, id[0]);
    write_bytes(model_path(id), body);
    manifest.records[id] = InstalledRecord{sha_of(body), true, true};
  }
  ASSERT_TRUE(m->save_manifest(manifest));
  auto flip = [&](const char* id) {
    // The last round is i = 59, which is odd and so switches the module off. Both modules
    // therefore end disabled however the threads interleave. ASSERT works here because the lambda
    // returns nothing; on failure it ends only its own thread's loop.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(m->store_module_enabled(id, i % 2 == 0));
  };
  std::thread a(flip, "lama_inpaint");
  std::thread b(flip, "nafnet_denoise");
  // Both threads must be finished before the manifest is read, or the last changes might still be
  // under way.
  a.join();
  b.join();
  const ModulesManifest after = m->load_manifest();
  EXPECT_FALSE(after.records.at("lama_inpaint").enabled);
  EXPECT_FALSE(after.records.at("nafnet_denoise").enabled);
  // Both records are still there: neither thread wrote back a manifest that lacked the other's
  // module.
  EXPECT_EQ(after.records.size(), 2u);
}

// A child saves manifests in a loop and is killed at random moments; the manifest it leaves is
// always complete and readable, never half written or missing.
TEST_F(ManagerTest, KillDuringSavesLeavesAReadableManifest) {
  auto m = open(testing::settings_without_sources());
  ModulesManifest seed;
  seed.records["lama_inpaint"] = InstalledRecord{kDigestA, true, true};
  // Makes sure a complete manifest exists before the first child starts. A child killed before its
  // first save then leaves this one to be read.
  ASSERT_TRUE(m->save_manifest(seed));
  // A fixed seed gives the same delays in each run; the exact moment of the kill still depends on
  // scheduling.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block. Its loop has no end, so only the kill stops it and it
    // cannot run on into the rest of the test.
    if (child == 0) {
      ModulesManifest big;
      for (int i = 0;; ++i) {
        big.records.clear();
        // The number of records runs from 1 to 40 and starts over, so each save differs in size
        // from the one before. A mix of old and new text would hardly parse.
        for (int k = 0; k < 1 + (i % 40); ++k) {
          big.records["module_" + std::to_string(k)] = InstalledRecord{
              std::string(64, static_cast<char>('a' + (i % 6))), (k % 2) == 0, true};
        }
        (void)m->save_manifest(big);
      }
    }
    // Waits between 500 and 20,499 microseconds, so the kill lands at different points of the save
    // loop.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
    ::kill(child, SIGKILL);
    // Waiting for the child collects it and ensures that it is gone before the manifest is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string text = read_bytes(m->manifest_path());
    auto parsed = ModulesManifest::read_json(text);
    ASSERT_TRUE(parsed) << "round " << round << ": " << text.substr(0, 200);
    // Every manifest saved here has at least one record, so an empty one would mean lost content
    // even if it parses.
    EXPECT_FALSE(parsed->records.empty()) << "round " << round;
  }
}

}  // namespace
}  // namespace zavren::provider_onnx_local
