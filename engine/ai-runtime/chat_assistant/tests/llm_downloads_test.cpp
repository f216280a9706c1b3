/*
 * Checks how chat models reach the model folder, by download and by import of a file from disk.
 * The download tests run against a local HTTPS server whose canned answers are set per path; the
 * fixture points the model ids at those paths and records the progress events. Each test then
 * compares the returned path or error, the files left on disk and, where it matters, the events or
 * the number of requests. The import tests need no server and work on files in a temporary folder.
 */
#include "zavren/chat_assistant/llm_downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "https_test_server.hpp"
#include "standin_server.hpp"
#include "zavren/chat_assistant/chat_models.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::chat_assistant {
namespace {

namespace fs = std::filesystem;
using support::testing::CannedAnswer;
using support::testing::HttpsTestServer;
using testing::read_text;
using testing::TestFolder;
using testing::write_text;

std::string sha_of(const std::string& bytes) {
  support::Sha256 s;
  s.update(bytes);
  return s.finish_hex();
}

// The whole text must be a number that fits 64 bits: "12a" gives the fallback 77, not 12.
// 18446744073709551615 is the largest such value, so one more falls back instead of wrapping to 0.
// A leading plus is accepted, while full-width digits are not.
TEST(LlmProgress, OnlyAPlainPositiveLengthReplacesTheFallback) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 77},
      {"0", 77},
      {"-5", 77},
      {"12a", 77},
      {"+", 77},
      {"+2048", 2048},
      {"2048", 2048},
      {"20 48", 77},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 77},
      {"１２", 77},
  };
  for (const auto& [text, total] : cases) EXPECT_EQ(announced_total(text, 77), total) << text;
}

// Member order matters: the server is built from the folder's path, so tmp must come first.
// GoogleTest makes a new fixture for each test, so events starts empty and the request count
// starts afresh.
class ModelDownloadTest : public ::testing::Test {
 protected:
  TestFolder tmp;
  HttpsTestServer server{tmp.path()};
  fs::path models = tmp.path() / "chat_llm";
  std::vector<DownloadProgress> events;
  LlmProgressSink sink = [this](const DownloadProgress& p) { events.push_back(p); };

  // No digests are pinned here, so tests can serve arbitrary bytes as a model; a test that wants
  // the check fills model_sha256 itself.
  ChatDownloadSources sources() const {
    ChatDownloadSources s;
    s.ca_file = server.ca_file().string();
    s.model_urls = {{"qwen25_3b", server.url("/3b")},
                    {"qwen25_7b", server.url("/7b")},
                    {"qwen25_14b", server.url("/14b")}};
    return s;
  }
};

TEST_F(ModelDownloadTest, AModelIsStreamedIntoItsPartialFileAndRenamed) {
  const std::string body(3'000'000, 'g');
  server.route("/7b", CannedAnswer{200, body});
  auto path = download_chat_model(models, "qwen25_7b", sources(), sink);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, models / "qwen2.5-7b-instruct-q4_k_m.gguf");
  EXPECT_EQ(read_text(*path), body);
  EXPECT_FALSE(fs::exists(models / "qwen2.5-7b-instruct-q4_k_m.gguf.part"));
  // The folder did not exist before the call, so this also pins the mode it is created with:
  // exactly 0700, nothing for group or others.
  EXPECT_EQ(fs::status(models).permissions(), fs::perms::owner_all);

  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().received, 0u);
  EXPECT_EQ(events.front().total, body.size());
  EXPECT_EQ(events.back().received, body.size());
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].received, events[i - 1].received);
  }
  for (const DownloadProgress& e : events) {
    EXPECT_EQ(e.stage, "model");
    EXPECT_EQ(e.model_id, "qwen25_7b");
  }
}

TEST_F(ModelDownloadTest, WithoutALengthTheCatalogueSizeIsTheTotal) {
  CannedAnswer answer{200, std::string(1'048'576, 'g')};
  answer.omit_length = true;
  server.route("/3b", answer);
  ASSERT_TRUE(download_chat_model(models, "qwen25_3b", sources(), sink).has_value());
  ASSERT_GE(events.size(), 2u);
  // The first total is the catalogue's figure although only 1,048,576 bytes arrive, so the last
  // event has to bring the two numbers together.
  EXPECT_EQ(events.front().total, 2'104'932'736u);
  // The bar ends full.
  EXPECT_EQ(events.back().received, events.back().total);
}

TEST_F(ModelDownloadTest, APresentModelIsNotFetchedAgain) {
  fs::create_directories(models);
  const fs::path target = models / "qwen2.5-3b-instruct-q4_k_m.gguf";
  write_text(target, "");
  // Growing an empty file gives it the needed size, one byte over the limit, without writing 20 MB
  // of data.
  fs::resize_file(target, 20'000'001);
  ASSERT_TRUE(download_chat_model(models, "qwen25_3b", sources(), sink).has_value());
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(events.empty());

  // A file of 20,000,000 bytes or less is fetched again and replaced.
  fs::resize_file(target, 20'000'000);
  server.route("/3b", CannedAnswer{200, "fresh"});
  // Five bytes install without complaint: the size limit judges a file already present, not the
  // one just downloaded.
  ASSERT_TRUE(download_chat_model(models, "qwen25_3b", sources(), sink).has_value());
  EXPECT_EQ(read_text(target), "fresh");
}

TEST_F(ModelDownloadTest, FailuresNameTheirCauseAndInstallNothing) {
  const std::string body(600'000, 'g');
  // error_start is only a prefix, because the rest of some messages varies with the network error
  // or the digest.
  struct Case {
    const char* id;
    CannedAnswer answer;
    std::map<std::string, std::string> pins;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"custom_gguf", {}, {}, "Unknown chat LLM model id: custom_gguf"},
      {"QWEN25_3B", {}, {}, "Unknown chat LLM model id: QWEN25_3B"},
      {"qwen25_3b", {404, "gone"}, {}, "Failed downloading qwen25_3b from Hugging Face: "},
      {"qwen25_3b", {200, body, 1000}, {}, "Network read error during download: "},
      {"qwen25_3b",
       {200, body},
       {{"qwen25_3b", std::string(64, 'a')}},
       "Downloaded qwen25_3b failed SHA-256 verification (expected "},
  };
  for (const Case& c : cases) {
    // A new folder per case keeps one case's files from influencing the next.
    TestFolder folder;
    server.route("/3b", c.answer);
    ChatDownloadSources s = sources();
    s.model_sha256 = c.pins;
    auto got = download_chat_model(folder.path(), c.id, s, sink);
    ASSERT_FALSE(got.has_value()) << c.id;
    EXPECT_EQ(got.error().substr(0, c.error_start.size()), c.error_start) << got.error();
    EXPECT_FALSE(fs::exists(folder.path() / "qwen2.5-3b-instruct-q4_k_m.gguf")) << c.error_start;
  }
  // A pinned digest that matches installs.
  server.route("/3b", CannedAnswer{200, body});
  ChatDownloadSources s = sources();
  s.model_sha256 = {{"qwen25_3b", sha_of(body)}};
  EXPECT_TRUE(download_chat_model(models, "qwen25_3b", s, sink).has_value());
}

// The sink throws on every call, so the downloader has to contain the exception itself for the
// result to be a success.
TEST_F(ModelDownloadTest, AProgressSinkThatThrowsDoesNotStopTheDownload) {
  server.route("/14b", CannedAnswer{200, "weights"});
  const LlmProgressSink throwing = [](const DownloadProgress&) {
    throw std::runtime_error("window gone");
  };
  EXPECT_TRUE(download_chat_model(models, "qwen25_14b", sources(), throwing).has_value());
}

TEST(ChatModelImport, OnlyAGgufFileIsCopiedAndAnEarlierImportSurvivesAFailure) {
  TestFolder tmp;
  const fs::path models = tmp.path() / "chat_llm";
  const fs::path good = tmp.path() / "mine.gguf";
  write_text(good, "GGUF\x03\x00\x00\x00 weights");
  auto imported = import_chat_model(models, good);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(*imported, models / "custom_studio_llm.gguf");
  EXPECT_EQ(read_text(*imported), read_text(good));

  const fs::path text = tmp.path() / "notes.gguf";
  write_text(text, "hello, not a model");
  const fs::path fifo = tmp.path() / "pipe.gguf";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. An
  // import that opened it that way before checking the file type would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {text, "Failed importing GGUF model: not a GGUF model file"},
      {fifo, "Failed importing GGUF model: not a regular file"},
      {tmp.path(), "Failed importing GGUF model: not a regular file"},
      {tmp.path() / "missing.gguf", "Failed importing GGUF model: No such file or directory"},
  };
  for (const auto& [source, error] : cases) {
    auto r = import_chat_model(models, source);
    ASSERT_FALSE(r.has_value()) << source;
    EXPECT_EQ(r.error(), error);
  }
  // The failed imports ran after the good one and share its target name, so unchanged content
  // shows that a bad source never touches the installed file.
  EXPECT_EQ(read_text(models / "custom_studio_llm.gguf"), read_text(good));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(models)) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary copy left behind
}

TEST(ChatModelImport, AFolderThatCannotBeMadeIsReported) {
  TestFolder tmp;
  write_text(tmp.path() / "file", "x");
  // A plain file stands where the parent folder should be, so creation fails even for root, which
  // permission bits would not stop. The source is no GGUF file either; getting the folder error
  // shows that the folder is made before the source is judged.
  auto r = import_chat_model(tmp.path() / "file" / "chat_llm", tmp.path() / "file");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("Cannot create chat_llm dir: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace zavren::chat_assistant
