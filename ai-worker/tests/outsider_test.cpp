// The worker and its supervisor as an outsider meets them: crafted request lines to the real
// worker program, a worker program planted by someone else, and no process left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "worker_test_support.hpp"
#include "zavren/provider_onnx_local/child_process.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/worker_supervisor.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using namespace ai_worker::testing;

TEST(WorkerProgramSearch, PassesOverProgramsAnotherUserCouldHaveWritten) {
  TempDir dir;
  const fs::path studio = dir / "bin/zavren-studio";
  const fs::path beside = dir / "bin/zavren-ai-worker";
  const fs::path above = dir / "zavren-ai-worker";
  write_bytes(studio, "studio");
  write_bytes(beside, "worker");
  write_bytes(above, "worker");
  ::chmod(beside.c_str(), 0755);
  ::chmod(above.c_str(), 0755);
  EXPECT_EQ(find_worker_program_beside(studio), beside);

  // Writable by everyone: anyone could have replaced it.
  ::chmod(beside.c_str(), 0757);
  EXPECT_EQ(find_worker_program_beside(studio), above);
  ::chmod(above.c_str(), 0777);
  EXPECT_EQ(find_worker_program_beside(studio), std::nullopt);

  // Writable by this user's own group only: still this user's.
  ::chmod(beside.c_str(), 0775);
  EXPECT_EQ(find_worker_program_beside(studio), beside);

  // Owned by another user, or writable by another group (a file planted in a shared folder).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(beside.c_str(), 0, 4321), 0);
    EXPECT_EQ(find_worker_program_beside(studio), std::nullopt);
    ::chmod(beside.c_str(), 0755);
    ASSERT_EQ(::chown(beside.c_str(), 4321, 0), 0);
    EXPECT_EQ(find_worker_program_beside(studio), std::nullopt);
  }
  // A folder of that name is no program.
  fs::remove(beside);
  fs::create_directories(beside);
  EXPECT_EQ(find_worker_program_beside(studio), std::nullopt);
}

// Each line gets its one reply and the worker goes on serving; a ping after it proves that.
TEST(WorkerProgramUnderAttack, CraftedLinesAreAnsweredAndTheWorkerGoesOn) {
  if (!OnnxEngine::init()) GTEST_SKIP() << "ONNX Runtime library not available";
  TempDir dir;
  const fs::path fifo = dir / "model.onnx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string line;
    std::string reply_starts_with;
  };
  const std::string yunet = kYunet.string();
  const Case cases[] = {
      {"nesting without end", R"({"op":"ping","x":)" + std::string(4 << 20, '['),
       R"({"op":"error","message":"Malformed RPC request: recursion limit exceeded)"},
      {"size that overflows",
       R"({"op":"denoise_nafnet","width":4294967295,"height":4294967295,"rgba_b64":"","strength":1,"max_tile":512,"model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Invalid parameter: Image dimensions overflow"})"},
      {"negative size",
       R"({"op":"inpaint_lama","width":-1,"height":1,"rgba_b64":"","mask_b64":"","model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Malformed RPC request: invalid value: integer `-1`)"},
      {"NaN strength",
       R"({"op":"denoise_nafnet","width":1,"height":1,"rgba_b64":"AAAAAA==","strength":NaN,"max_tile":512,"model_path":"m","sha_key":"k"})",
       R"({"op":"error","message":"Malformed RPC request: )"},
      // The runtime would read the path only up to the NUL and load the detector.
      {"path cut short by a NUL", R"({"op":"verify_model","path":")" + yunet + R"(\u0000.x"})",
       R"({"op":"error","message":"GPU pipeline error: Failed loading ONNX model )"},
      // The runtime would wait for a writer for ever.
      {"a pipe for a model", R"({"op":"verify_model","path":")" + fifo.string() + R"("})",
       R"({"op":"error","message":"GPU pipeline error: Failed loading ONNX model )" +
           fifo.string() + R"(: not a file"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::spawn(kWorkerExe, {});
    ASSERT_TRUE(child) << child.error();
    const auto deadline = deadline_in(std::chrono::seconds(20));
    ASSERT_TRUE(child->write_all(c.line + "\n{\"op\":\"ping\"}\n", deadline));
    auto reply = child->read_line(deadline);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->starts_with(c.reply_starts_with)) << *reply;
    EXPECT_EQ(reply->find("verified"), std::string::npos) << *reply;
    auto pong = child->read_line(deadline);
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_TRUE(pong->starts_with(R"({"op":"pong")")) << *pong;
    child->close_stdin();
    EXPECT_EQ(child->wait_until(deadline), 0);
  }
}

}  // namespace
}  // namespace zavren::provider_onnx_local
