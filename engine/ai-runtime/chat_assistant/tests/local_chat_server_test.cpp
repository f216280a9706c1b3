#include "zavren/chat_assistant/local_chat_server.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "standin_server.hpp"
#include "zavren/chat_assistant/completion_request.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/support/data_dir.hpp"

namespace zavren::chat_assistant {
namespace {

namespace json = contracts::json;
using testing::TestFolder;
using testing::write_model;

TEST(LocalChatServer, LaunchParametersFollowTheGpuMemory) {
  struct Case {
    const char* model;
    std::uint64_t megabytes;
    std::uint32_t layers;
    std::uint32_t context;
  };
  const std::vector<Case> cases = {
      {"qwen25_3b", 0, 0, 2048},       {"qwen25_14b", 0, 0, 2048},
      {"qwen25_3b", 2499, 0, 2048},    {"qwen25_3b", 2500, 8, 2048},
      {"imported", 2500, 8, 2048},     {"qwen25_7b", 2500, 12, 2048},
      {"qwen25_14b", 2500, 10, 2048},  {"qwen25_3b", 3500, 16, 2048},
      {"qwen25_3b", 5799, 16, 2048},   {"qwen25_3b", 5800, 99, 4096},
      {"imported", 5800, 99, 4096},    {"qwen25_7b", 5800, 24, 4096},
      {"qwen25_7b", 6144, 24, 4096},   {"qwen25_7b", 7500, 99, 4096},
      {"qwen25_7b", 8192, 99, 4096},   {"qwen25_14b", 6999, 10, 4096},
      {"qwen25_14b", 7000, 26, 4096},  {"qwen25_14b", 10499, 26, 4096},
      {"qwen25_14b", 10500, 26, 8192}, {"qwen25_14b", 11000, 99, 8192},
      {"qwen25_14b", 12288, 99, 8192},
  };
  for (const Case& c : cases) {
    const LaunchParameters p = choose_launch_parameters(c.model, c.megabytes, 6);
    EXPECT_EQ(p.gpu_layers, c.layers) << c.model << " " << c.megabytes;
    EXPECT_EQ(p.context_length, c.context) << c.model << " " << c.megabytes;
  }
  EXPECT_EQ(choose_launch_parameters("x", 0, 1).threads, 2u);
  EXPECT_EQ(choose_launch_parameters("x", 0, 6).threads, 6u);
  EXPECT_EQ(choose_launch_parameters("x", 0, 16).threads, 8u);
  EXPECT_EQ(choose_launch_parameters("x", 0, 0).threads, 4u);
}

TEST(LocalChatServer, KeysArePrivateAndFresh) {
  const std::string a = make_server_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, make_server_key());
}

TEST(LocalChatServer, TheChatFolderLivesInTheDataFolder) {
  EXPECT_EQ(chat_model_folder(), support::data_dir() / "chat_llm");
}

ServerStart start_for(const std::filesystem::path& model, const char* id = "qwen25_7b") {
  ServerStart start;
  start.program = testing::standin_program();
  start.model = ChatModelChoice{id, "Qwen 2.5 7B", model};
  start.gpu_memory_mb = 6144;
  start.warm_up_limit = std::chrono::seconds(10);
  start.probe_interval = std::chrono::milliseconds(20);
  start.probe_limit = std::chrono::milliseconds(1000);
  return start;
}

// Whether anything accepts connections on the port (any answer, even a refusal of the request).
bool is_listening(std::uint16_t port) {
  auto r = query_local_llm(LlmEndpoint{port, "", std::chrono::seconds(2)}, "", {}, "");
  return r.has_value() || r.error().text() != "Local LLM request failed: Connection refused";
}

TEST(LocalChatServer, StartsWithTheExactArgumentsWaitsForHealthAndIsReused) {
  TestFolder folder;
  const auto model =
      write_model(folder.path(), R"({"unavailable_probes":3,"contents":["{\"reply\":\"Hi\"}"]})");
  LlmSlot slot;
  auto first = ensure_llm_server(slot, start_for(model));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(first.value().has_value());
  // It waited through the "Loading model" answers to the first ready one.
  EXPECT_EQ(testing::read_text(model.string() + ".health.json"), R"({"unavailable":3,"ready":1})");
  const LlmServerInfo info = *first.value();
  EXPECT_EQ(info.model_id, "qwen25_7b");
  EXPECT_EQ(info.model_name, "Qwen 2.5 7B");

  const unsigned cores = std::thread::hardware_concurrency();
  const std::string threads = std::to_string(cores == 0 ? 4 : std::clamp(cores, 2u, 8u));
  auto args = json::Value::parse(testing::read_text(model.string() + ".args.json"));
  ASSERT_TRUE(args.has_value());
  std::vector<std::string> seen;
  for (const json::Value& a : *args.value().as_array()) seen.push_back(*a.as_string());
  const std::vector<std::string> expected = {
      "--host", "127.0.0.1",    "--port", std::to_string(info.port),
      "-m",     model.string(), "-c",     "4096",
      "-ngl",   "24",           "-t",     threads};
  // The key goes through the server's environment, which other users of the machine cannot
  // read, never its command line, which they can.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(testing::read_text(model.string() + ".args.json").find(info.api_key),
            std::string::npos);

  // The running server is handed out again at once, model changes notwithstanding: nothing is
  // started (the other program does not exist) and the server is not probed again.
  ServerStart other = start_for(folder.path() / "missing.gguf", "qwen25_14b");
  other.program = folder.path() / "no-such-server";
  auto second = ensure_llm_server(slot, other);
  ASSERT_TRUE(second.has_value() && second.value().has_value()) << second.error().text();
  EXPECT_EQ(testing::read_text(model.string() + ".health.json"), R"({"unavailable":3,"ready":1})");
  EXPECT_EQ(second.value()->port, info.port);
  EXPECT_EQ(second.value()->api_key, info.api_key);
  EXPECT_EQ(second.value()->model_id, "qwen25_7b");

  auto reply = query_local_llm(LlmEndpoint{info.port, info.api_key}, "sys", {}, "hello");
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply.value().reply, "Hi");
  auto refused = query_local_llm(LlmEndpoint{info.port, "not-the-key"}, "sys", {}, "hello");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Local LLM request failed: HTTP status 401");

  stop_llm_server(slot);
  EXPECT_FALSE(is_listening(info.port));
  stop_llm_server(slot);  // an empty slot: nothing happens
}

TEST(LocalChatServer, NothingToStartGivesNoServer) {
  TestFolder folder;
  const auto model = write_model(folder.path(), "{}");
  LlmSlot slot;
  ServerStart no_program = start_for(model);
  no_program.program.reset();
  ServerStart no_model = start_for(model);
  no_model.model.reset();
  for (const ServerStart& start : {no_program, no_model}) {
    auto r = ensure_llm_server(slot, start);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(r.value().has_value());
  }
}

TEST(LocalChatServer, StartFailures) {
  TestFolder folder;
  struct Case {
    const char* script;
    std::optional<std::filesystem::path> program;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"mode":"exit_during_load","warmup_ms":0})", std::nullopt,
       "Local llama-server exited during model load"},
      {R"({"mode":"never_ready"})", std::nullopt,
       "Timed out waiting for local llama-server to warm up"},
      {"{}", folder.path() / "no-such-server",
       "Failed launching local llama-server: No such file or directory"},
      // Another program holds the port and answers the health check: it is never trusted with
      // the key or a message.
      {R"({"mode":"impostor","warmup_ms":0})", std::nullopt,
       "Local llama-server port is held by another program"},
  };
  for (const Case& c : cases) {
    const auto model = write_model(folder.path(), c.script);
    LlmSlot slot;
    ServerStart start = start_for(model);
    // Only the server that never gets ready meets the limit; any other would wait a minute for
    // it and answer with the time-out instead of its own error.
    start.warm_up_limit = std::string_view(c.script).find("never_ready") != std::string_view::npos
                              ? std::chrono::milliseconds(800)
                              : std::chrono::milliseconds(60'000);
    if (c.program) start.program = c.program;
    auto r = ensure_llm_server(slot, start);
    ASSERT_FALSE(r.has_value()) << c.script;
    EXPECT_EQ(r.error().text(), c.error);
    // Nothing is left in the slot: the next call starts afresh.
    auto guard = slot.server().lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE(guard.value().get().has_value());
  }
}

// A server program that another user of the machine could have planted or replaced is never
// started: neither one anyone may write to nor one in a folder anyone may write to.
TEST(LocalChatServer, AProgramOthersCanChangeIsNotStarted) {
  namespace fs = std::filesystem;
  TestFolder folder;
  const auto model = write_model(folder.path(), R"({"warmup_ms":0})");
  const fs::path shared = folder.path() / "shared";
  fs::create_directories(shared);
  const fs::path program = shared / "llama-server";
  fs::copy_file(testing::standin_program(), program);
  const fs::perms open_to_all = fs::perms::others_write;
  for (const fs::path& changed : {program, shared}) {
    fs::permissions(changed, open_to_all, fs::perm_options::add);
    LlmSlot slot;
    ServerStart start = start_for(model);
    start.program = program;
    auto r = ensure_llm_server(slot, start);
    ASSERT_FALSE(r.has_value()) << changed;
    // The refusal names the entry at fault and why.
    EXPECT_EQ(r.error().text(), "Refusing to start llama-server that other users can change: " +
                                    fs::canonical(changed).string() +
                                    " can be changed by every user");
    EXPECT_FALSE(fs::exists(model.string() + ".args.json")) << changed;
    fs::permissions(changed, open_to_all, fs::perm_options::remove);
  }
  // A program another user owns, in a folder of ours, is theirs to change.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
    LlmSlot slot;
    ServerStart start = start_for(model);
    start.program = program;
    auto r = ensure_llm_server(slot, start);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().text().rfind("Refusing to start llama-server that other users can change: " +
                                   fs::canonical(program).string() + " belongs to user ",
                               0),
        0u)
        << r.error().text();
    ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
  }
  // A folder whose sticky bit keeps others from replacing our entries may be open to all.
  fs::permissions(shared, open_to_all | fs::perms::sticky_bit, fs::perm_options::add);
  LlmSlot slot;
  ServerStart start = start_for(model);
  start.program = program;
  auto r = ensure_llm_server(slot, start);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r.value().has_value());
}

// Without a home folder the chat models and their server live in this user's private folder
// under the temporary folder; a server installed there is started like any other of this user's.
TEST(LocalChatServer, AServerInThePrivateDataFolderOfTheTemporaryFolderStarts) {
  namespace fs = std::filesystem;
  TestFolder folder;
  const auto model = write_model(folder.path(), R"({"warmup_ms":0})");
  const support::EnvironmentSnapshot no_home{std::nullopt, std::nullopt, std::nullopt,
                                             support::system_temp_dir().string()};
  auto data = support::prepare_data_dir(no_home);
  ASSERT_TRUE(data.has_value()) << data.error().text();
  const fs::path program = *data / "chat_llm" / "bin" / "llama-server";
  fs::create_directories(program.parent_path());
  fs::copy_file(testing::standin_program(), program, fs::copy_options::overwrite_existing);
  LlmSlot slot;
  ServerStart start = start_for(model);
  start.program = program;
  auto r = ensure_llm_server(slot, start);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r.value().has_value());
}

TEST(LocalChatServer, AServerThatDiedIsReplaced) {
  TestFolder folder;
  const auto model = write_model(folder.path(), R"({"warmup_ms":0})");
  LlmSlot slot;
  auto first = ensure_llm_server(slot, start_for(model));
  ASSERT_TRUE(first.has_value() && first.value().has_value());
  {
    auto guard = slot.server().lock();
    ASSERT_TRUE(guard.has_value());
    guard.value().get()->process.kill_and_wait();  // as if it crashed
  }
  auto second = ensure_llm_server(slot, start_for(model));
  ASSERT_TRUE(second.has_value()) << second.error().text();
  ASSERT_TRUE(second.value().has_value());
  EXPECT_NE(second.value()->api_key, first.value()->api_key);
  EXPECT_TRUE(is_listening(second.value()->port));
}

TEST(LocalChatServer, APoisonedLockIsReportedAndStopDoesNothing) {
  TestFolder folder;
  const auto model = write_model(folder.path(), R"({"warmup_ms":0})");
  LlmSlot slot;
  try {
    auto guard = slot.server().lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  stop_llm_server(slot);
  auto r = ensure_llm_server(slot, start_for(model));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "LLM lock poisoned");
}

TEST(LocalChatServer, TheSlotStopsItsServerWhenItGoes) {
  TestFolder folder;
  const auto model = write_model(folder.path(), R"({"warmup_ms":0})");
  std::uint16_t port = 0;
  {
    LlmSlot slot;
    auto r = ensure_llm_server(slot, start_for(model));
    ASSERT_TRUE(r.has_value() && r.value().has_value());
    port = r.value()->port;
    EXPECT_TRUE(is_listening(port));
  }
  EXPECT_FALSE(is_listening(port));
}

}  // namespace
}  // namespace zavren::chat_assistant

namespace zavren::chat_assistant {
namespace {

// A server whose owner vanished without stopping it (the studio killed, its thread gone) does
// not outlive it: the kernel kills it with the thread that started it.
TEST(ServerProcessLifetime, EndsWithTheThreadThatStartedIt) {
  std::thread starter([] {
    auto started = start_server_process("/bin/sleep", {"30"});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    new support::ChildProcess(std::move(started).value());  // never stopped by its owner
  });
  starter.join();
  // Its end is waited for: killed with the thread, or else after its 30 seconds as a plain exit.
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(-1, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  ASSERT_GT(reaped, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
}  // namespace zavren::chat_assistant
