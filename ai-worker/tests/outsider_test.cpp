// The worker and its supervisor as an outsider meets them: crafted request lines to the real
// worker program, a worker program planted by someone else, and no process left behind.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>

#include "worker_test_support.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/process_supervisor.hpp"
#include "zavren/provider_onnx_local/worker_supervisor.hpp"
#include "zavren/support/logging.hpp"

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

  // Writable by everyone: anyone could have replaced it. The log names it and says why.
  const auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  support::install_log_sink(log);
  ::chmod(beside.c_str(), 0757);
  EXPECT_EQ(find_worker_program_beside(studio), above);
  const std::vector<std::string> lines = log->last_formatted();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("Not starting " + beside.string() + ": " + fs::canonical(beside).string() +
                     " can be changed by every user") != std::string::npos;
  }));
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
// A build folder under a shared temporary folder that was later deleted can be made again by
// anyone: a program below a folder others may write to is theirs as much as ours, however it
// was found.
TEST(WorkerProgramSearch, PassesOverProgramsBelowAFolderOthersCanWriteTo) {
  TempDir dir;
  const fs::path build = dir / "build";
  const fs::path studio = build / "bin/zavren-studio";
  const fs::path worker = build / "bin/zavren-ai-worker";
  write_bytes(studio, "studio");
  fs::copy_file(kWorkerExe, worker, fs::copy_options::overwrite_existing);
  ::chmod(worker.c_str(), 0755);
  ASSERT_EQ(find_worker_program_beside(studio), worker);

  ::chmod(build.c_str(), 0777);
  EXPECT_EQ(find_worker_program_beside(studio), std::nullopt);
  ProcessSupervisorOptions options;
  options.locate = [&worker]() -> std::optional<fs::path> { return worker; };
  ProcessSupervisor supervisor(std::move(options));
  (void)supervisor.ensure_worker();
  EXPECT_FALSE(supervisor.holds_worker());
  ::chmod(build.c_str(), 0755);
}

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
    auto child = start_worker_program();
    ASSERT_TRUE(child) << child.error().text();
    const auto deadline = support::deadline_in(std::chrono::seconds(20));
    ASSERT_TRUE(child->write_all(c.line + "\n{\"op\":\"ping\"}\n", deadline));
    auto reply = child->read_line(deadline);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_TRUE(reply->starts_with(c.reply_starts_with)) << *reply;
    EXPECT_EQ(reply->find("verified"), std::string::npos) << *reply;
    auto pong = child->read_line(deadline);
    ASSERT_TRUE(pong) << pong.error().text();
    EXPECT_TRUE(pong->starts_with(R"({"op":"pong")")) << *pong;
    child->close_stdin();
    EXPECT_EQ(child->wait_until(deadline), 0);
  }
}

// The children of this process, running or ended (zombies), as /proc lists them.
std::vector<std::string> children_in_proc() {
  std::vector<std::string> found;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_bytes(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: the state, then the parent's id.
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == me) found.push_back(entry.path().filename().string() + " " + state);
  }
  return found;
}

// A worker killed from outside while the studio waits for its reply: the operation fails at
// once, the worker is reaped, and the next operation starts a new one.
TEST(WorkerProgramUnderAttack, WorkerKilledMidExchangeIsReapedAndReplaced) {
  if (!OnnxEngine::init()) GTEST_SKIP() << "ONNX Runtime library not available";
  fs::path program = kStandIns / "stand_in_worker_hangs";
  ProcessSupervisorOptions options;
  options.locate = [&program]() -> std::optional<fs::path> { return program; };
  ProcessSupervisor supervisor(std::move(options));
  ASSERT_TRUE(supervisor.ensure_worker().value_or(false));
  const std::uint32_t pid = *supervisor.worker_process_id();

  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  });
  const auto start = std::chrono::steady_clock::now();
  const ImageRgba8 photo = ImageRgba8::from_raw(2, 2, std::vector<std::uint8_t>(16, 9)).value();
  auto failed = supervisor.denoise_nafnet(photo, 1.0f, 512, "m", "k");
  killer.join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "GPU pipeline error: Isolated AI worker terminated unexpectedly");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(supervisor.holds_worker());
  EXPECT_EQ(children_in_proc(), std::vector<std::string>{}) << "no zombie is left";

  program = kWorkerExe;
  EXPECT_TRUE(supervisor.verify_model(kYunet.string()));
  EXPECT_NE(*supervisor.worker_process_id(), pid);
  supervisor.stop_worker();
  EXPECT_EQ(children_in_proc(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zavren::provider_onnx_local
