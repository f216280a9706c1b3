/*
 * Tests how the llama-server program is found on disk and, when it is absent, fetched and
 * unpacked. The search tests lay out stub programs in temporary folders. The install tests run
 * against a local HTTPS server that offers a release list and a zip built in memory by make_zip.
 * An install first looks for an existing program, then reads the list, requires a pinned digest
 * for the chosen archive, downloads it, compares the digest, unpacks it into bin and searches
 * again. The failure cases stop that chain at successive steps.
 */
#include "zavren/chat_assistant/llama_runtime.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "https_test_server.hpp"
#include "standin_server.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::chat_assistant {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using support::testing::CannedAnswer;
using support::testing::HttpsTestServer;
using testing::TestFolder;
using testing::write_text;

// A zip of regular files, or of one link when a body starts with "->".
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is written into this fixed buffer of 1 MiB, which bounds what the entries may add
  // up to.
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, body] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    if (body.rfind("->", 0) == 0) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, body.substr(2).c_str());
      archive_entry_set_perm(entry, 0777);
      // A link carries its target in the header, so no data follows it.
      archive_write_header(a, entry);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      // The size has to be set before the header is written, because the header records it.
      archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
      archive_write_header(a, entry);
      archive_write_data(a, body.data(), body.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, so the buffer and the used count are complete only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  // The length is passed explicitly because zip data contains zero bytes.
  return std::string(buffer.data(), used);
}

std::string sha_of(const std::string& bytes) {
  support::Sha256 s;
  s.update(bytes);
  return s.finish_hex();
}

void make_program(const fs::path& path) {
  // The parent folders are made first, so callers can name nested paths that do not exist yet.
  fs::create_directories(path.parent_path());
  write_text(path, "#!/bin/sh\n");
}

TEST(LlamaRuntime, TheCopyBesideTheStudioWinsOverTheChatFolder) {
  TestFolder tmp;
  const fs::path program_dir = tmp.path() / "studio";
  const fs::path models = tmp.path() / "chat_llm";
  RuntimeSearch search;
  search.program_dir = program_dir;
  // From here on, copies are added from the lowest rank to the highest and none is removed, so
  // each step shows that the new copy wins over those already there. The order from the top is:
  // bundled_models beside the program, its resources folder, bin itself, the chat folder, and last
  // a folder nested in bin.
  EXPECT_FALSE(locate_llama_server(models, search).has_value());

  make_program(models / "bin" / "nested" / "llama-server");
  EXPECT_EQ(locate_llama_server(models, search), models / "bin" / "nested" / "llama-server");
  make_program(models / "llama-server");
  EXPECT_EQ(locate_llama_server(models, search), models / "llama-server");
  make_program(models / "bin" / "llama-server");
  EXPECT_EQ(locate_llama_server(models, search), models / "bin" / "llama-server");
  const fs::path resources =
      program_dir / "resources" / "bundled_models" / "chat_llm" / "bin" / "llama-server";
  make_program(resources);
  EXPECT_EQ(locate_llama_server(models, search), resources);
  make_program(program_dir / "bundled_models" / "chat_llm" / "bin" / "llama-server");
  EXPECT_EQ(locate_llama_server(models, search),
            program_dir / "bundled_models" / "chat_llm" / "bin" / "llama-server");

  // The working folder's copies count only when the search includes it (development builds).
  TestFolder other;
  const fs::path dev = other.path() / "bundled_models" / "chat_llm" / "bin" / "llama-server";
  make_program(dev);
  RuntimeSearch plain;
  // The same tree is searched twice, first without a working folder, so the later success is due
  // to that one setting.
  EXPECT_FALSE(locate_llama_server(other.path() / "chat_llm", plain).has_value());
  plain.working_dir = other.path();
  EXPECT_EQ(locate_llama_server(other.path() / "chat_llm", plain), dev);
}

TEST(LlamaRuntime, FoldersAndLinksNamedLikeTheProgramAreSkipped) {
  TestFolder tmp;
  const fs::path models = tmp.path() / "chat_llm";
  // A folder takes the preferred place in bin and a link to a real file takes the next one.
  // Skipping them must not end the search, which goes on to the nested copy made further down.
  fs::create_directories(models / "bin" / "llama-server");
  make_program(tmp.path() / "real");
  fs::create_symlink(tmp.path() / "real", models / "llama-server");
  EXPECT_FALSE(locate_llama_server(models, RuntimeSearch{}).has_value());
  make_program(models / "bin" / "b4000" / "llama-server");
  EXPECT_EQ(locate_llama_server(models, RuntimeSearch{}),
            models / "bin" / "b4000" / "llama-server");
}

TEST(LlamaRuntime, TheAssetIsTheFirstWindowsVulkanZipOfTheNewestRelease) {
  struct Case {
    const char* list;
    std::optional<std::string> url;
  };
  // Names match without regard to case, must end in .zip, and need a text name as well as a
  // download address. The first match in list order wins, so u1 from the newest release beats u2.
  // A release without a usable asset is passed over, which is how u4 is reached, and an object in
  // place of the list gives nothing.
  const std::vector<Case> cases = {
      {R"([{"assets":[{"name":"llama-b1-bin-ubuntu-x64.zip","browser_download_url":"u0"},
                      {"name":"LLAMA-B1-BIN-WIN-VULKAN-X64.ZIP","browser_download_url":"u1"}]},
           {"assets":[{"name":"llama-b0-bin-win-vulkan-x64.zip","browser_download_url":"u2"}]}])",
       "u1"},
      {R"([{"assets":[{"name":"llama-bin-win-vulkan-x64.tar.gz","browser_download_url":"u0"},
                      {"name":"llama-bin-win-vulkan-x64.zip"},
                      {"name":7,"browser_download_url":"u1"},
                      {"name":"llama-bin-win-vulkan-x64.zip","browser_download_url":"u3"}]}])",
       "u3"},
      {R"([{"assets":"none"},{"assets":[{"name":"x-bin-win-vulkan-x64.zip","browser_download_url":"u4"}]}])",
       "u4"},
      {R"({"message":"API rate limit exceeded"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = json::Value::parse(c.list);
    ASSERT_TRUE(value.has_value()) << c.list;
    EXPECT_EQ(pick_llama_runtime_asset_url(*value), c.url) << c.list;
  }
}

class RuntimeInstallTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, and the server is built from this folder's path,
  // so the folder must stay first.
  TestFolder tmp;
  HttpsTestServer server{tmp.path()};
  fs::path models = tmp.path() / "chat_llm";
  std::vector<DownloadProgress> events;
  // The sink keeps a pointer to the fixture and appends to its events, so it must not be used
  // after the test ends.
  LlmProgressSink sink = [this](const DownloadProgress& p) { events.push_back(p); };

  ChatDownloadSources sources() const {
    ChatDownloadSources s;
    // The test server's own CA file lets the client verify its certificate.
    s.ca_file = server.ca_file().string();
    s.release_owner = "owner";
    s.release_list_url = server.url("/releases?per_page=10");
    return s;
  }
  void list_asset() {
    // The download address is assembled at run time, because it has to point back at this server.
    server.route("/releases?per_page=10",
                 CannedAnswer{200, R"([{"assets":[{"name":"llama-b5-bin-win-vulkan-x64.zip",
                                 "browser_download_url":")" +
                                       server.url("/llama.zip") + R"("}]}])"});
  }
  Result<fs::path, std::string> install(const ChatDownloadSources& s) {
    // An empty RuntimeSearch limits the lookup to the models folder, so a copy elsewhere on the
    // machine cannot affect the result.
    return install_llama_runtime(models, s, "qwen25_3b", sink, RuntimeSearch{});
  }
};

TEST_F(RuntimeInstallTest, AnInstalledProgramMakesNoRequest) {
  make_program(models / "bin" / "llama-server");
  EXPECT_EQ(install(sources()).value(), models / "bin" / "llama-server");
  // The zero count shows that the disk is searched before the release list is asked for.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(RuntimeInstallTest, APinnedArchiveIsCheckedUnpackedAndRemoved) {
  const std::string zip =
      make_zip({{"llama-b5/llama-server", "#!/bin/sh\n"}, {"llama-b5/libggml.so", "lib"}});
  list_asset();
  server.route("/llama.zip", CannedAnswer{200, zip});
  ChatDownloadSources s = sources();
  // The pin is keyed by the exact download address, and its digest is computed from the same bytes
  // the server hands out.
  s.runtime_sha256 = {{server.url("/llama.zip"), sha_of(zip)}};
  auto found = install(s);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, models / "bin" / "llama-b5" / "llama-server");
  EXPECT_FALSE(fs::exists(models / "bin" / "llama_vulkan_win64.zip"));
  // Only the owner may enter or change the folder that holds the program.
  EXPECT_EQ(fs::status(models / "bin").permissions(), fs::perms::owner_all);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().stage, "runtime");
  EXPECT_EQ(events.front().model_id, "qwen25_3b");
  // The last progress event has to report the whole archive, so the final bytes are not left
  // uncounted.
  EXPECT_EQ(events.back().received, zip.size());
}

TEST_F(RuntimeInstallTest, NothingRunsUnlessItIsPinnedWholeAndStaysInBin) {
  const std::string good = make_zip({{"llama-server", "#!/bin/sh\n"}});
  const std::string escaping = make_zip({{"../llama-server", "#!/bin/sh\n"}});
  const std::string linked = make_zip({{"llama-server", "->/bin/sh"}});
  const std::string empty = make_zip({{"readme.txt", "no program"}});
  struct Case {
    const char* what;
    std::string served;
    std::optional<std::string> pin;  // none: no digest for the asset
    std::string error;
    int requests;
  };
  // The request count shows how far an install got: 1 means that just the list was read, 2 that
  // the archive was fetched as well. The last three archives carry their correct digest, so their
  // failures come from unpacking or from the final search and not from the digest check.
  const std::vector<Case> cases = {
      {"no pin", good, std::nullopt,
       "llama.cpp runtime refused: no pinned SHA-256 for " + server.url("/llama.zip") +
           "; nothing was downloaded",
       1},
      {"wrong digest", good, std::string(64, '0'),
       "llama.cpp runtime failed SHA-256 verification (expected " + std::string(64, '0') +
           ", got " + sha_of(good) + "); nothing was unpacked",
       2},
      {"entry outside bin", escaping, sha_of(escaping),
       "Expand-Archive failed extracting llama.cpp Vulkan runtime", 2},
      {"link outside bin", linked, sha_of(linked),
       "Expand-Archive failed extracting llama.cpp Vulkan runtime", 2},
      {"no program inside", empty, sha_of(empty),
       "llama.cpp extracted, but llama-server.exe was not found inside bin/", 2},
  };
  for (const Case& c : cases) {
    // Each case has its own folder, because a program left by one case would be found by the next
    // and end its install early.
    TestFolder folder;
    models = folder.path() / "chat_llm";
    // The server is shared and its count keeps growing, so the case is judged by the difference.
    const int before = server.requests();
    list_asset();
    server.route("/llama.zip", CannedAnswer{200, c.served});
    ChatDownloadSources s = sources();
    if (c.pin) s.runtime_sha256 = {{server.url("/llama.zip"), *c.pin}};
    auto r = install(s);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(server.requests() - before, c.requests) << c.what;
    EXPECT_FALSE(fs::exists(folder.path() / "llama-server")) << c.what;
    EXPECT_FALSE(fs::exists(models / "bin" / "llama-server")) << c.what;
    // An entry "../llama-server" unpacked from bin would land directly in the models folder, which
    // is one of the places this lookup covers.
    EXPECT_FALSE(locate_llama_server(models, RuntimeSearch{}).has_value()) << c.what;
  }
}

TEST_F(RuntimeInstallTest, ReleaseListFailuresNameTheirCause) {
  struct Case {
    CannedAnswer list;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {{503, "down"}, "GitHub release lookup failed for llama.cpp: "},
      {{200, "<html>"}, "Malformed GitHub JSON: "},
      {{200, R"({"message":"Not Found"})"},
       "Could not find Windows Vulkan x64 zip in recent owner/llama.cpp releases"},
      {{200, R"([{"assets":[]}])", 5}, "Failed reading llama.cpp release JSON: "},
  };
  for (const Case& c : cases) {
    server.route("/releases?per_page=10", c.list);
    auto r = install(sources());
    ASSERT_FALSE(r.has_value());
    // Only the start is compared, because the rest carries details from the HTTP client or the
    // JSON parser.
    EXPECT_EQ(r.error().substr(0, c.error_start.size()), c.error_start) << r.error();
  }
  write_text(tmp.path() / "file", "x");
  // A plain file stands where a parent folder is needed, so creating bin must fail. The route
  // still serves the last failing list, so the expected message also shows that the folder is made
  // before that list can cause an error.
  models = tmp.path() / "file" / "chat_llm";
  auto r = install(sources());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("Cannot create chat_llm bin dir: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace zavren::chat_assistant
