/*
 * Runs the runtime and checkpoint downloads end to end against a local HTTPS server whose canned
 * answers stand in for the release list, the runtime archive and the checkpoints. A test either
 * plants a small sd-cli under models/bin, which makes the runtime step a no-op, or serves a
 * release list and a zip built in memory together with its pinned digest. It then checks the
 * returned status or error text, and often also the request count or the files left on disk.
 */
#include "zavren/generative_engine/generative_downloads.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <thread>

#include "gen_test_support.hpp"
#include "https_test_server.hpp"
#include "zavren/generative_engine/model_tiers.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::generative_engine {
namespace {

namespace fs = std::filesystem;
using support::testing::CannedAnswer;
using support::testing::HttpsTestServer;
using testing::read_text;
using testing::TempFolder;

struct Entry {
  std::string name;
  // For a link entry this holds the link target instead of file content.
  std::string body;
  enum Kind { File, Symlink, Hardlink } kind = File;
};

// A zip built in memory with the given entries.
std::string make_zip(const std::vector<Entry>& entries) {
  // The finished archive has to fit in this 1 MiB buffer, which is ample for entries of a few
  // bytes.
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.kind == Entry::Symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.body.c_str());
      archive_entry_set_perm(entry, 0777);
      archive_write_header(a, entry);
    } else if (e.kind == Entry::Hardlink) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.body.c_str());
      archive_write_header(a, entry);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // PinnedRuntimeIsUnpackedThenUnknownPackFails looks for the owner's execute bit after
      // unpacking, and this mode is where it comes from.
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.body.size()));
      archive_write_header(a, entry);
      archive_write_data(a, e.body.data(), e.body.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, so the value of used is final only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::string sha_of(const std::string& bytes) {
  support::Sha256 s;
  s.update(bytes);
  return s.finish_hex();
}

class DownloadTest : public ::testing::Test {
 protected:
  // Declared first because server and models are both initialised from its path; members are
  // destroyed in reverse order, so the folder also outlives the server.
  TempFolder tmp;
  HttpsTestServer server{tmp.path()};
  fs::path models = tmp.path() / "models";

  GenerativeDownloadSources sources() const {
    GenerativeDownloadSources s;
    s.ca_file = server.ca_file().string();
    s.release_owner = "owner";
    s.release_list_url = server.url("/releases?per_page=10");
    // Studio and ultra share one URL, so a single /xl route serves both and only the stored file
    // name tells them apart.
    s.checkpoint_urls = {{"gen_light_4gb", server.url("/turbo")},
                         {"gen_studio_8gb", server.url("/xl")},
                         {"gen_ultra_12gb", server.url("/xl")}};
    return s;
  }

  // Serves a release list with one runtime asset holding `zip`, pinned to `pinned`.
  void serve_runtime(const std::string& zip, GenerativeDownloadSources& s,
                     std::optional<std::string> pinned) {
    const std::string asset = server.url("/sd-master-bin-win-avx2-vulkan-x64.zip");
    server.route("/releases?per_page=10",
                 {200, R"([{"assets":[{"name":"sd-master-bin-win-avx2-vulkan-x64.zip",)"
                       R"("browser_download_url":")" +
                           asset + R"("}]}])"});
    server.route("/sd-master-bin-win-avx2-vulkan-x64.zip", {200, zip});
    // The digest is keyed by the full asset URL, so the key must equal the browser_download_url in
    // the list above. Without a pin the map gets no entry.
    if (pinned) s.runtime_sha256[asset] = *pinned;
  }

  bool bin_has_only_nothing() const {
    std::error_code ec;
    // A missing folder passes as well as an empty one, so the check does not depend on whether bin
    // is created before the refusal.
    return !fs::exists(models / "bin", ec) || fs::is_empty(models / "bin", ec);
  }
};

TEST(RuntimeAssetPick, NamesAndShapes) {
  struct Case {
    std::string json;
    std::optional<std::string> url;
  };
  // Matching ignores case, and neither a .7z file nor a cuda build is picked. An object in place
  // of the release list gives no URL. In the last case the odd entries are stepped over one by
  // one: assets that is no array, a numeric name, then a matching name without a URL, which leaves
  // "second".
  const std::vector<Case> cases = {
      {R"([{"assets":[{"name":"SD-Master-Bin-WIN-AVX2-VULKAN-X64.ZIP","browser_download_url":"u1"}]}])",
       "u1"},
      {R"([{"assets":[{"name":"sd-win-vulkan-x64.7z","browser_download_url":"a"},)"
       R"({"name":"sd-win-cuda-x64.zip","browser_download_url":"b"}]}])",
       std::nullopt},
      {R"({"message":"API rate limit exceeded"})", std::nullopt},
      {R"([{"assets":{}},{"assets":[{"name":7},{"name":"win-vulkan-x64.zip"},)"
       R"({"name":"win-vulkan-x64.zip","browser_download_url":"second"}]}])",
       "second"},
  };
  for (const Case& c : cases) {
    auto v = contracts::json::Value::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(pick_runtime_asset_url(*v), c.url) << c.json;
  }
}

TEST_F(DownloadTest, WithARuntimePresentOnlyTheCheckpointIsFetched) {
  testing::write_file(models / "bin" / "sd-cli", 10);
  // Exactly 50 * 1'048'576 bytes, the smallest size that passes; the limit itself is still
  // accepted.
  server.route("/turbo", {200, std::string(52'428'800, 'c')});
  auto status = download_generative_pack(models, "gen_light_4gb", sources());
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_TRUE(status->installed);
  // The one request is the checkpoint; with sd-cli in place neither the release list nor the
  // archive is asked for.
  EXPECT_EQ(server.requests(), 1);
  EXPECT_FALSE(fs::exists(models / "sd_turbo.safetensors.part"));
}

TEST_F(DownloadTest, SmallShortOrMissingCheckpointsFail) {
  testing::write_file(models / "bin" / "sd-cli", 10);
  struct Case {
    CannedAnswer answer;
    std::string error_start;
    bool partial_left;
  };
  // 49 MiB arrives whole but is under the limit, so its partial file is deleted. A stream that
  // breaks off after it has begun leaves the partial file behind, while a 404 leaves none.
  const std::vector<Case> cases = {
      {{200, std::string(49 * 1'048'576, 'c')},
       "I/O error: Downloaded checkpoint was unexpectedly small (< 50 MB); aborted cleanly.",
       false},
      // The server announces more than it sends.
      {{200, std::string(60'000'000, 'c'), 1'000'000},
       "I/O error: Stream copy failed for gen_studio_8gb: ",
       true},
      {{404, "gone"}, "I/O error: Failed downloading gen_studio_8gb from Hugging Face: ", false},
  };
  const fs::path partial = models / "sd_xl_turbo_1.0_fp16.safetensors.part";
  for (const Case& c : cases) {
    // Clears what the broken stream case leaves, so that the existence check below speaks for the
    // current case alone.
    fs::remove(partial);
    server.route("/xl", c.answer);
    auto status = download_generative_pack(models, "gen_studio_8gb", sources());
    ASSERT_FALSE(status) << c.error_start;
    // rfind with position 0 matches only at the start, which leaves the tail of the message free
    // to vary with the transport error.
    EXPECT_EQ(status.error().to_string().rfind(c.error_start, 0), 0u) << status.error().to_string();
    EXPECT_FALSE(list_generative_tiers(models)[1].installed);
    EXPECT_EQ(fs::exists(partial), c.partial_left) << c.error_start;
  }
}

TEST_F(DownloadTest, UltraStoresTheXlFileUnderItsOwnName) {
  testing::write_file(models / "bin" / "sd-cli", 10);
  server.route("/xl", {200, std::string(52'428'801, 'u')});
  auto status = download_generative_pack(models, "gen_ultra_12gb", sources());
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(status->installed_path, (models / "zavren_gen_ultra.safetensors").string());
}

// The runtime is installed before the pack id is looked up. An unknown id therefore ends the call
// after unpacking, and the test can inspect the runtime without serving a checkpoint.
TEST_F(DownloadTest, PinnedRuntimeIsUnpackedThenUnknownPackFails) {
  const std::string zip =
      make_zip({{"sd-master/sd-cli", "#!/bin/sh\n"}, {"sd-master/README", "x"}});
  GenerativeDownloadSources s = sources();
  serve_runtime(zip, s, sha_of(zip));
  auto status = download_generative_pack(models, "gen_nothing", s);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().to_string(),
            "Invalid parameter: Unknown generative pack id: gen_nothing");
  // The program sits one folder below bin, as in the archive, and the lookup still finds it there.
  EXPECT_EQ(locate_diffusion_runtime(models, RuntimeSearch{}),
            models / "bin" / "sd-master" / "sd-cli");
  EXPECT_FALSE(fs::exists(models / "bin" / "sd_vulkan_win64.zip"));
  EXPECT_TRUE((fs::status(models / "bin" / "sd-master" / "sd-cli").permissions() &
               fs::perms::owner_exec) != fs::perms::none);
  // Another local user can neither read the folders nor place a program in them.
  EXPECT_EQ(fs::status(models).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(models / "bin").permissions(), fs::perms::owner_all);
}

TEST_F(DownloadTest, UnsafeRuntimeArchivesAreRefusedWithNothingUnpacked) {
  struct Case {
    std::string name;
    std::string zip;
    std::optional<std::string> pinned;  // none: pin the archive's own digest
    // With pin set and no digest given, the archive's own digest is used, so the refusal must come
    // from its entries. With pin false no digest is registered at all.
    bool pin = true;
    std::string error_part;
  };
  const std::string good = make_zip({{"sd-cli", "ok"}});
  // The archives from "zip slip" to "absolute link" put a harmless sd-cli first. An unpacker that
  // wrote entries as it met them would leave that file behind and fail the folder check below.
  const std::vector<Case> cases = {
      {"wrong digest", good, std::string(64, '0'), true, "failed SHA-256 verification"},
      {"no pinned digest", good, std::nullopt, false, "no pinned SHA-256"},
      {"zip slip", make_zip({{"sd-cli", "ok"}, {"../escaped", "evil"}}), std::nullopt, true,
       "entry leaves the folder: ../escaped"},
      {"nested zip slip", make_zip({{"sd-cli", "ok"}, {"a/../../escaped", "evil"}}), std::nullopt,
       true, "entry leaves the folder"},
      {"absolute path", make_zip({{"sd-cli", "ok"}, {"/tmp/zavren-escaped", "evil"}}), std::nullopt,
       true, "entry leaves the folder"},
      {"link out", make_zip({{"sd-cli", "ok"}, {"out", "../../..", Entry::Symlink}}), std::nullopt,
       true, "link leaves the folder: out"},
      {"absolute link", make_zip({{"sd-cli", "ok"}, {"etc", "/etc", Entry::Symlink}}), std::nullopt,
       true, "link leaves the folder: etc"},
      // "a" is the folder itself, so "a/a/../.." climbs two levels on disk while looking level.
      {"link through a link",
       make_zip({{"a", ".", Entry::Symlink}, {"sd-cli", "a/a/../../escaped", Entry::Symlink}}),
       std::nullopt, true, "link leaves the folder: sd-cli"},
  };
  for (const Case& c : cases) {
    // Starts each case without a models folder, so leftovers of one refusal cannot affect the
    // next.
    fs::remove_all(models);
    GenerativeDownloadSources s = sources();
    serve_runtime(c.zip, s, c.pin ? std::optional(c.pinned.value_or(sha_of(c.zip))) : std::nullopt);
    auto path = download_diffusion_runtime(models, s);
    ASSERT_FALSE(path) << c.name;
    EXPECT_NE(path.error().to_string().find(c.error_part), std::string::npos)
        << c.name << ": " << path.error().to_string();
    // Nothing was unpacked: at most the refused archive itself is left.
    for (const auto& e : fs::recursive_directory_iterator(models / "bin")) {
      // The iterator throws if bin is missing, so this loop also relies on bin existing after each
      // refusal.
      EXPECT_EQ(e.path().filename(), "sd_vulkan_win64.zip") << c.name << ": " << e.path();
    }
    // Seen from models/bin, "../escaped" would land in models, whereas "a/a/../../escaped"
    // followed through the link would land beside models. Both places are checked.
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists(models / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/zavren-escaped")) << c.name;
  }
}

TEST_F(DownloadTest, AnUnpinnedRuntimeIsNotEvenFetched) {
  GenerativeDownloadSources s = sources();
  serve_runtime(make_zip({{"sd-cli", "ok"}}), s, std::nullopt);
  auto path = download_diffusion_runtime(models, s);
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().to_string().find("no pinned SHA-256"), std::string::npos);
  // The list has to be fetched because it supplies the URL under which the digest is looked up;
  // the archive request is never made.
  EXPECT_EQ(server.requests(), 1);  // the release list only
  EXPECT_TRUE(bin_has_only_nothing());
}

TEST_F(DownloadTest, ReleaseListProblems) {
  struct Case {
    CannedAnswer answer;
    std::string error;
  };
  // The first answer is valid JSON but no release array, so it counts as "no asset found" and not
  // as malformed. Text that does not parse and a failed HTTP status each have their own message.
  const std::vector<Case> cases = {
      {{200, R"({"message":"Not Found"})"},
       "I/O error: Could not find Windows Vulkan x64 release zip on owner/stable-diffusion.cpp"},
      {{200, "<html>"}, "I/O error: Malformed GitHub release JSON: "},
      {{500, "down"}, "I/O error: GitHub release lookup failed: "},
  };
  for (const Case& c : cases) {
    server.route("/releases?per_page=10", c.answer);
    auto path = download_diffusion_runtime(models, sources());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().to_string().rfind(c.error, 0), 0u) << path.error().to_string();
  }
}

TEST_F(DownloadTest, ConcurrentInstallsOfOneTierAreSerialised) {
  testing::write_file(models / "bin" / "sd-cli", 10);
  // Five bytes over the minimum size, so the length check at the end also notices a file cut back
  // to the limit.
  const std::string body(52'428'800 + 5, 'k');
  server.route("/turbo", {200, body});
  std::vector<std::thread> threads;
  std::vector<bool> ok(3, false);
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      ok[i] = download_generative_pack(models, "gen_light_4gb", sources()).has_value();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<bool>(3, true));
  EXPECT_EQ(fs::file_size(models / "sd_turbo.safetensors"), body.size());
  // The full comparison catches damage that keeps the length, such as two writers interleaving in
  // one partial file.
  EXPECT_EQ(read_text(models / "sd_turbo.safetensors"), body);
}

}  // namespace
}  // namespace zavren::generative_engine
