/*
 * Checks what a status query reports about the server held in a slot, using real child processes
 * in place of a model server. A live process is reported with its model, an ended one is removed
 * by the query itself, and a poisoned lock reads as no server.
 */
#include "zavren/chat_assistant/server_slot_status.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "standin_server.hpp"
#include "zavren/chat_assistant/local_chat_server.hpp"

namespace zavren::chat_assistant {
namespace {

LocalLlmServer server_running(const char* program, std::vector<std::string> args) {
  auto process = start_server_process(program, args);
  EXPECT_TRUE(process.has_value());
  return LocalLlmServer{std::move(process).value(), "qwen25_7b", "Qwen2.5 7B Instruct (Q4_K_M)",
                        4242, "key"};
}

TEST(ServerSlotStatus, AServerWhoseProcessEndedIsDroppedFromTheSlot) {
  LlmSlot slot;
  EXPECT_FALSE(observe_running_server(slot).has_value());

  {
    auto locked = slot.server().lock();
    ASSERT_TRUE(locked.has_value());
    locked.value().get() = server_running("/bin/sleep", {"30"});
  }
  const auto running = observe_running_server(slot);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->model_id, "qwen25_7b");
  EXPECT_EQ(running->model_name, "Qwen2.5 7B Instruct (Q4_K_M)");
  // Ends the sleeping process before the slot is used again.
  stop_llm_server(slot);

  int pid = 0;
  {
    auto locked = slot.server().lock();
    locked.value().get() = server_running("/bin/true", {});
    pid = locked.value().get()->process.pid();
  }
  // Waits for the program's end and leaves it to be reaped by the slot's own check.
  siginfo_t ended{};
  // WNOWAIT leaves the exit status uncollected, so the query can still detect the end itself.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(observe_running_server(slot).has_value());
  auto locked = slot.server().lock();
  ASSERT_TRUE(locked.has_value());
  EXPECT_FALSE(locked.value().get().has_value());
}

TEST(ServerSlotStatus, APoisonedSlotCountsAsNoServer) {
  LlmSlot slot;
  {
    auto locked = slot.server().lock();
    locked.value().get() = server_running("/bin/sleep", {"30"});
  }
  // The exception unwinds through the held lock, which poisons the slot. The 30-second sleep keeps
  // the process alive meanwhile, so the empty answer comes from the poisoning.
  try {
    auto locked = slot.server().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(observe_running_server(slot).has_value());
}

}  // namespace
}  // namespace zavren::chat_assistant
