/*
 * Drives downloads from a local HTTPS server and copies of local files through the install
 * functions, then checks the target, the partial file and the returned result. The fixture gives a
 * test its own temporary folder with the server's files, the target and its partial file. fetch()
 * sets the answer of one route and downloads it at once, so a test can change the answer between
 * installs. Refusals are told apart by the InstallStep in the error, so a refusal by the wrong
 * check fails the test too.
 */
#include "zavren/support/install_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "https_test_server.hpp"
#include "zavren/support/leftover_files.hpp"
#include "zavren/support/process_launch.hpp"
#include "zavren/support/sha256.hpp"

namespace zavren::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CannedAnswer;
using testing::HttpsTestServer;

std::string sha_of(const std::string& bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step reads it. It follows a link at the path, which is why tests clear the name first.
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class InstallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/zavren-install-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    server = std::make_unique<HttpsTestServer>(dir);
    target = dir / "model.onnx";
    partial = partial_path_for(target);
  }
  void TearDown() override {
    // The server was given this folder, so it goes before the folder is removed.
    server.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  FetchOptions options() const {
    FetchOptions o;
    o.ca_file = server->ca_file().string();
    o.timeout_seconds = 10;
    return o;
  }
  // Sets the route again on each call; the tests count on the newest answer being the one served.
  Result<InstalledFile, InstallFailure> fetch(const CannedAnswer& answer,
                                              const InstallChecks& checks = {}) {
    server->route("/file", answer);
    return fetch_and_install(server->url("/file"), target, checks, options());
  }

  fs::path dir;
  std::unique_ptr<HttpsTestServer> server;
  fs::path target;
  fs::path partial;
};

TEST_F(InstallFile, NothingTakesTheTargetsNameUnlessItPassesEveryCheck) {
  // 4 + 5000 = 5004 bytes, the size the inspect callback below looks for.
  const std::string body = "ONNX" + std::string(5000, 'w');
  struct Case {
    const char* what;
    CannedAnswer answer;
    InstallChecks checks;
    std::optional<InstallStep> fails;  // none: installed
    bool partial_left = false;
  };
  InstallChecks all;
  all.sha256 = sha_of(body);
  for (char& c : *all.sha256) c = static_cast<char>(std::toupper(c));  // either case
  // The exact size is the edge that must still pass; the "too small" case asks for one byte more,
  // 5005.
  all.min_bytes = body.size();
  all.signature = "ONNX";
  // Reads the file by the path it is given, so it passes only if the whole body is on disk when
  // the callback runs.
  all.inspect = [](const fs::path& p) -> Result<void, contracts::EngineError> {
    if (read(p).size() == 5004) return {};
    return Err(contracts::EngineError::InvalidParameter("not a model"));
  };
  InstallChecks other_digest;
  // As long as a real hex digest, so the refusal comes from the comparison and not from the
  // digest's form.
  other_digest.sha256 = std::string(64, 'a');
  InstallChecks larger;
  larger.min_bytes = body.size() + 1;
  InstallChecks signature;
  signature.signature = "GGUF";
  InstallChecks refusing;
  refusing.inspect = [](const fs::path&) -> Result<void, contracts::EngineError> {
    return Err(contracts::EngineError::InvalidParameter("wrong inputs"));
  };
  // Each refused case sets at most one check, so no other check can account for the step it
  // expects.
  const std::vector<Case> cases = {
      {"every check passes", {200, body}, all, std::nullopt},
      {"another digest", {200, body}, other_digest, InstallStep::Digest},
      {"too small", {200, body}, larger, InstallStep::TooSmall},
      {"another signature", {200, body}, signature, InstallStep::Signature},
      {"the caller refuses it", {200, body}, refusing, InstallStep::Refused},
      {"an error status", {404, "gone"}, {}, InstallStep::Request},
      {"a body cut short", {200, body, 1000}, {}, InstallStep::Interrupted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have installed the new body, so the old bytes are put back to show
    // whether a refusal left them alone.
    put(target, "the old model");
    fs::remove(partial);
    auto installed = fetch(c.answer, c.checks);
    if (!c.fails) {
      ASSERT_TRUE(installed) << installed.error().reason();
      EXPECT_EQ(installed->sha256, sha_of(body));
      EXPECT_EQ(installed->bytes, body.size());
      EXPECT_EQ(read(target), body);
      // Compares the whole mode, so any permission for group or others fails as well.
      EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().step, *c.fails) << installed.error().reason();
      EXPECT_FALSE(installed.error().reason().empty());
      EXPECT_EQ(read(target), "the old model");
    }
    EXPECT_EQ(fs::exists(partial), c.partial_left);
  }
  // The cut-short case ran last and left its partial file, so this install starts with one in its
  // way.
  auto refused = fetch({200, body}, other_digest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().expected, std::string(64, 'a'));
  EXPECT_EQ(refused.error().got, sha_of(body));
}

// The partial file's name may hold anything when an install starts: a link someone pointed at
// another file, a second name of another file, a pipe, what an earlier attempt left, another
// user's file. The install never writes through it and never blocks on it.
TEST_F(InstallFile, WhatIsAtThePartialNameIsReplacedNeverWrittenThrough) {
  const fs::path victim = dir / "victim.txt";
  struct Case {
    const char* what;
    // ASSERT macros inside these lambdas return from the lambda only; the case itself goes on.
    std::function<void()> arrange;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"a link to another file", [&] { fs::create_symlink(victim, partial); }},
      {"a link to nothing", [&] { fs::create_symlink(dir / "nowhere", partial); }},
      {"a second name of another file", [&] { fs::create_hard_link(victim, partial); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0); }},
      {"what an earlier attempt left",
       [&] {
         // Far longer than the 13 new bytes, so writing over the old file without truncating it
         // would leave a visible tail.
         put(partial, std::string(100000, 'h'));
         fs::permissions(partial, fs::perms::all);
       }},
      {"another user's file",
       [&] {
         put(partial, "theirs");
         ASSERT_EQ(::lchown(partial.c_str(), 65534, 65534), 0);
       },
       true},
  };
  const fs::path source = dir / "source.bin";
  put(source, "the new model");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another user needs root, so other users skip this case.
    if (c.needs_root && ::geteuid() != 0) continue;
    put(victim, "precious");
    std::error_code ec;
    fs::remove(partial, ec);
    c.arrange();
    for (const bool download : {false, true}) {
      // The copy runs first and uses up what was arranged, so it is arranged again for the
      // download. symlink_status does not follow links, so the link to nothing counts as present.
      if (download && !fs::exists(fs::symlink_status(partial))) c.arrange();
      auto installed =
          download ? fetch({200, "the new model"}) : copy_and_install(source, target, {});
      ASSERT_TRUE(installed) << installed.error().reason();
      EXPECT_EQ(read(target), "the new model");
      EXPECT_EQ(read(victim), "precious");
      EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    }
  }
  // A link at the target's own name is replaced, not written through.
  fs::remove(target);
  fs::create_symlink(victim, target);
  ASSERT_TRUE(copy_and_install(source, target, {}));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(victim), "precious");
}

// Two installs of one target (another studio on the same data folder): the second fails at once
// and leaves the first one's bytes alone.
TEST_F(InstallFile, ASecondInstallOfTheSameTargetIsRefusedWhileTheFirstWrites) {
  put(partial, "being written");
  const int held = ::open(partial.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so it conflicts with another open of the
  // file even within one process. That lets this test play both installs.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const fs::path source = dir / "source.bin";
  put(source, "the other copy");
  auto copied = copy_and_install(source, target, {});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().step, InstallStep::Busy);
  EXPECT_EQ(read(partial), "being written");
  EXPECT_FALSE(fs::exists(target));
  // Nor does the sweep take it, however old it looks.
  EXPECT_FALSE(remove_abandoned_partial(target, std::chrono::system_clock::now() + 24h));
  ::close(held);
  // Closing the descriptor released the lock, so the same leftover bytes no longer stop an
  // install.
  EXPECT_TRUE(copy_and_install(source, target, {}));
}

TEST_F(InstallFile, ACopysSourceMustBeARegularFile) {
  const fs::path fifo = dir / "pipe.bin";
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path source;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {fifo, "not a regular file"},
      {dir, "not a regular file"},
      {dir / "missing.bin", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto copied = copy_and_install(c.source, target, {});
    ASSERT_FALSE(copied) << c.source;
    EXPECT_EQ(copied.error().step, InstallStep::Source);
    EXPECT_EQ(copied.error().reason(), c.reason);
    EXPECT_FALSE(fs::exists(partial));
  }
  // A source of another kind is refused before anything is copied.
  const fs::path notes = dir / "notes.gguf";
  // The name ends in .gguf but the first four bytes are "hell", so the refusal rests on the
  // content.
  put(notes, "hello, not a model");
  InstallChecks gguf;
  gguf.signature = "GGUF";
  auto refused = copy_and_install(notes, target, gguf);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, InstallStep::Signature);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(target));
  // The digest is that of the copy, when asked for.
  const fs::path source = dir / "source.bin";
  put(source, "bytes");
  InstallChecks checks;
  // No expected digest is set, so this flag alone asks for one.
  checks.report_digest = true;
  auto copied = copy_and_install(source, target, checks);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->sha256, sha_of("bytes"));
}

// A download killed halfway leaves its partial file, never the target; nothing holds it then, so
// the next attempt replaces it.
TEST_F(InstallFile, ADownloadKilledHalfwayLeavesOnlyItsPartialFile) {
  // Of the 4,000,000 bytes, 1,000,000 are to reach the partial file, the size the loop below waits
  // for.
  server->route("/file", {200, std::string(4'000'000, 'k'), 1'000'000, true});
  // The download runs in a child process so that it can be killed while the test goes on.
  auto child = launch_process(
      ZAVREN_SEAM_PROBE,
      {"fetch", server->url("/file"), target.string(), server->ca_file().string()}, {});
  ASSERT_TRUE(child) << child.error().text();
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Counts a partial file that does not exist yet as 0 bytes, so the loop can start before the
  // child has created it.
  const auto written = [&] {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(partial, ec);
    return ec ? 0 : size;
  };
  while (written() < 1'000'000 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(written(), 1'000'000u);
  // The child has to be gone before the next install, which would be refused as busy while the
  // child held the partial file.
  child->kill_and_wait();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(partial));

  auto again = fetch({200, "whole"});
  ASSERT_TRUE(again) << again.error().reason();
  EXPECT_EQ(read(target), "whole");
  EXPECT_FALSE(fs::exists(partial));
}

// The sweep takes only the studio's own partial file that nothing has written for the quiet
// time and no install holds.
TEST_F(InstallFile, OnlyAnAbandonedPartialFileIsSwept) {
  const auto now = std::chrono::system_clock::now();
  // The sweep takes the time as an argument, so a file can be made to look old without waiting.
  const auto later = now + kLeftoverQuietTime + 1min;
  const fs::path victim = dir / "victim.txt";
  put(victim, "precious");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool removed_later;
  };
  const std::vector<Case> cases = {
      {"nothing there", [] {}, false},
      {"the studio's own", [&] { put(partial, "half"); }, true},
      {"a link", [&] { fs::create_symlink(victim, partial); }, false},
      {"a second name of another file", [&] { fs::create_hard_link(victim, partial); }, false},
      {"a folder", [&] { fs::create_directory(partial); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // remove_all also clears the folder case, and it removes a link without touching the file
    // behind it.
    fs::remove_all(partial, ec);
    c.arrange();
    // This sweep has to leave the file in place, or the later one would find nothing to remove.
    EXPECT_FALSE(remove_abandoned_partial(target, now));  // fresh
    EXPECT_EQ(remove_abandoned_partial(target, later), c.removed_later);
    EXPECT_EQ(read(victim), "precious");
  }
}

}  // namespace
}  // namespace zavren::support
