/*
 * Checks how checkpoints and the diffusion program are found on disk and how a pack is imported,
 * using files of chosen size and fill in a temporary folder. The rows of list_generative_tiers
 * have a fixed order of light, studio, ultra, which the tests rely on when they index them.
 * Several tests change the folder step by step and ask again after each change, so the order of
 * their steps is part of what they prove.
 */
#include "zavren/generative_engine/model_tiers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "gen_test_support.hpp"

namespace zavren::generative_engine {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

constexpr std::size_t kMiB = 1'048'576;

TEST(GenerativeTiers, EmptyOrMissingFolderListsThreeAbsentRows) {
  TempFolder t;
  // A missing folder is no error; it gives the same three rows as an empty one.
  for (const fs::path& dir : {t.path(), t.path() / "missing"}) {
    const auto rows = list_generative_tiers(dir);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "gen_light_4gb");
    EXPECT_EQ(rows[1].id, "gen_studio_8gb");
    EXPECT_EQ(rows[2].id, "gen_ultra_12gb");
    for (const auto& r : rows) {
      EXPECT_FALSE(r.installed);
      EXPECT_FALSE(r.installed_path);
      EXPECT_FALSE(r.sha256);
    }
    // Both switches are on for the light row and off for the two larger ones.
    EXPECT_TRUE(rows[0].tiled_vae_enabled && rows[0].sequential_offload);
    EXPECT_FALSE(rows[1].tiled_vae_enabled || rows[1].sequential_offload);
    EXPECT_FALSE(rows[2].tiled_vae_enabled || rows[2].sequential_offload);
  }
}

TEST(GenerativeTiers, CheckpointMustBeLargerThanOneMiB) {
  TempFolder t;
  write_file(t.path() / "sd_turbo.safetensors", kMiB);
  EXPECT_FALSE(list_generative_tiers(t.path())[0].installed);
  // write_file truncates, so this replaces the first file with one that is a single byte longer:
  // 1'048'576 bytes do not count, 1'048'577 do.
  write_file(t.path() / "sd_turbo.safetensors", kMiB + 1);
  const auto row = list_generative_tiers(t.path())[0];
  EXPECT_TRUE(row.installed);
  EXPECT_EQ(row.installed_path, (t.path() / "sd_turbo.safetensors").string());
  ASSERT_TRUE(row.sha256);
  // 64 characters is the length of a SHA-256 digest in hex.
  EXPECT_EQ(row.sha256->size(), 64u);
  // A folder of the checkpoint's name does not count.
  fs::create_directories(t.path() / "sd_xl_turbo_1.0_fp16.safetensors");
  EXPECT_FALSE(list_generative_tiers(t.path())[1].installed);
}

TEST(GenerativeTiers, GgufIsTheSecondChoice) {
  TempFolder t;
  // The fallback is named after the tier id, unlike the safetensors file, and is used while that
  // file is absent.
  write_file(t.path() / "gen_studio_8gb.gguf", 2 * kMiB);
  EXPECT_EQ(list_generative_tiers(t.path())[1].installed_path,
            (t.path() / "gen_studio_8gb.gguf").string());
  write_file(t.path() / "sd_xl_turbo_1.0_fp16.safetensors", 2 * kMiB);
  // The gguf file is still there, so this shows which of the two wins.
  EXPECT_EQ(list_generative_tiers(t.path())[1].installed_path,
            (t.path() / "sd_xl_turbo_1.0_fp16.safetensors").string());
}

TEST(GenerativeTiers, FingerprintReadsTheFirst64KiBAndTheLength) {
  TempFolder t;
  write_file(t.path() / "a", 3 * kMiB, 'q');
  write_file(t.path() / "b", 3 * kMiB, 'q');
  {
    // Opening for both reading and writing keeps the content, so one byte is patched in place;
    // opening for output alone would empty the file. The block closes the stream, which flushes
    // the byte before the fingerprint is taken.
    std::fstream f(t.path() / "b", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 70000 lies beyond the first 65536 bytes, so the change goes unseen. Equal
    // fingerprints therefore do not prove equal files.
    f.seekp(70000);
    f.put('Z');
  }
  EXPECT_EQ(checkpoint_fingerprint(t.path() / "a"), checkpoint_fingerprint(t.path() / "b"));
  // The same fill gives the same first 64 KiB as "a", so the extra byte of length is the only
  // difference that can show.
  write_file(t.path() / "c", 3 * kMiB + 1, 'q');
  EXPECT_NE(checkpoint_fingerprint(t.path() / "a"), checkpoint_fingerprint(t.path() / "c"));
  {
    std::fstream f(t.path() / "b", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 100 is inside the first 64 KiB, so this time the fingerprint must change.
    f.seekp(100);
    f.put('Z');
  }
  EXPECT_NE(checkpoint_fingerprint(t.path() / "a"), checkpoint_fingerprint(t.path() / "b"));
  EXPECT_FALSE(checkpoint_fingerprint(t.path() / "missing"));
}

TEST(GenerativeTiers, ImportCopiesUnderTheTierName) {
  TempFolder t;
  // With a mask of 0 the system removes no permission bits, so the check below sees what the
  // import itself sets. The mask belongs to the whole process and is put back afterwards.
  const mode_t old_mask = ::umask(0);
  const fs::path models = t.path() / "models";
  write_file(t.path() / "my-model.gguf", 2 * kMiB);
  auto status = import_generative_pack(models, "gen_ultra_12gb", t.path() / "my-model.gguf");
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_TRUE(status->installed);
  // The source was a .gguf file, yet the copy takes the tier's own name, extension included.
  EXPECT_EQ(status->installed_path, (models / "zavren_gen_ultra.safetensors").string());
  // The folder is the owner's alone, whatever the umask.
  EXPECT_EQ(fs::status(models).permissions(), fs::perms::owner_all);
  ::umask(old_mask);

  auto unknown = import_generative_pack(t.path() / "other", "gen_nope", t.path() / "my-model.gguf");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Invalid parameter: Unknown generative pack gen_nope");
  // The folder is created before the id is checked, so an unknown id leaves it behind, empty.
  EXPECT_TRUE(fs::is_directory(t.path() / "other"));
  EXPECT_TRUE(fs::is_empty(t.path() / "other"));

  auto missing = import_generative_pack(models, "gen_light_4gb", t.path() / "absent.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string().rfind(
                "I/O error: Failed copying model " + (t.path() / "absent.bin").string() + ": ", 0),
            0u);
  // A small file is copied but does not count as installed.
  write_file(t.path() / "tiny", 10);
  auto tiny = import_generative_pack(models, "gen_light_4gb", t.path() / "tiny");
  ASSERT_TRUE(tiny);
  EXPECT_FALSE(tiny->installed);
}

TEST(GenerativeTiers, ImportsAtOnceEachLeaveAWholeCheckpoint) {
  // Two imports of one tier run side by side: each must report success or failure truthfully,
  // and the installed file is always one of the two sources whole, never a mix or a part.
  TempFolder t;
  const fs::path models = t.path() / "models";
  write_file(t.path() / "a.bin", 24 * kMiB, 'a');
  write_file(t.path() / "b.bin", 24 * kMiB, 'b');
  // Whether the two imports overlap depends on timing, so the race is run four times. From the
  // second round on they also replace an existing checkpoint.
  for (int round = 0; round < 4; ++round) {
    std::optional<Result<GenerativeTierStatus, contracts::EngineError>> ra;
    std::optional<Result<GenerativeTierStatus, contracts::EngineError>> rb;
    std::thread other(
        [&] { rb = import_generative_pack(models, "gen_light_4gb", t.path() / "b.bin"); });
    ra = import_generative_pack(models, "gen_light_4gb", t.path() / "a.bin");
    // rb is written by the other thread, so it may be read only after this join.
    other.join();
    ASSERT_TRUE(*ra) << ra->error().to_string();
    ASSERT_TRUE(*rb) << rb->error().to_string();
    const std::string installed = testing::read_text(models / "sd_turbo.safetensors");
    // The full size rules out a partial copy. The next check compares all bytes with the first
    // one, so a file mixed from "a" and "b" would fail.
    ASSERT_EQ(installed.size(), 24 * kMiB);
    EXPECT_TRUE(installed.find_first_not_of(installed[0]) == std::string::npos);
  }
  // Nothing half-copied is left beside the checkpoint.
  for (const auto& e : fs::directory_iterator(models)) {
    EXPECT_EQ(e.path().filename(), "sd_turbo.safetensors");
  }
}

// Files are added from the weakest place to the strongest, so each step shows that the new one
// outranks those before it. From the strongest down: the program's bundled folder, sd-cli beside
// the program, the development copy, then sd-cli, sd and a subfolder in models/bin.
TEST(DiffusionRuntimeLookup, PlacesInOrder) {
  TempFolder t;
  const fs::path models = t.path() / "models";
  const fs::path program = t.path() / "program";
  const fs::path work = t.path() / "work";
  // Leaving the second field empty keeps the working folder out of the search.
  RuntimeSearch search{program, std::nullopt};
  EXPECT_FALSE(locate_diffusion_runtime(models, search));

  write_file(models / "bin" / "sd-master-1234" / "sd", 10);
  EXPECT_EQ(locate_diffusion_runtime(models, search), models / "bin" / "sd-master-1234" / "sd");
  write_file(models / "bin" / "sd", 10);
  EXPECT_EQ(locate_diffusion_runtime(models, search), models / "bin" / "sd");
  write_file(models / "bin" / "sd-cli", 10);
  EXPECT_EQ(locate_diffusion_runtime(models, search), models / "bin" / "sd-cli");

  // The development copy counts only when the search includes the working folder.
  const fs::path dev = work / "ui-desktop/backend/bundled_models/generative_models/bin/sd-cli";
  write_file(dev, 10);
  EXPECT_EQ(locate_diffusion_runtime(models, search), models / "bin" / "sd-cli");
  // Once the working folder is included, the development copy goes ahead of models/bin/sd-cli.
  EXPECT_EQ(locate_diffusion_runtime(models, RuntimeSearch{program, work}), dev);

  // A copy beside the program wins over everything else.
  write_file(program / "sd", 10);
  // A file named plain sd beside the program leaves the result as it was; the sd-cli written next
  // does take over.
  EXPECT_EQ(locate_diffusion_runtime(models, RuntimeSearch{program, work}), dev);
  write_file(program / "sd-cli", 10);
  EXPECT_EQ(locate_diffusion_runtime(models, RuntimeSearch{program, work}), program / "sd-cli");
  write_file(program / "bundled_models/generative_models/bin/sd-cli", 10);
  EXPECT_EQ(locate_diffusion_runtime(models, RuntimeSearch{program, work}),
            program / "bundled_models/generative_models/bin/sd-cli");
}

}  // namespace
}  // namespace zavren::generative_engine
