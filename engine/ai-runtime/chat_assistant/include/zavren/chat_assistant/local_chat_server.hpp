// The local chat-model server (llama.cpp's "llama-server"): a child process on a free loopback
// port, started with the best installed chat model and launch parameters chosen from the GPU
// memory, health-checked, kept in one slot for the next turns and stopped on demand.
//
// The server is started directly (fork and exec, each argument on its own, never a shell), its
// standard streams on /dev/null, bound to end with the studio (the kernel kills it when the
// thread that started it ends, so it is started from a thread that lives as long as the studio's
// command pools), with a fresh random key ("--api-key") that every completion
// request sends as a bearer token, so no other local program can use the studio's server. A
// server program inside the system temporary folder is never started.
//
// Thread safety: the slot's lock ("LLM") is held only to look at and to store the running server
// and while stopping it, never while a server starts and loads its model.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/support/poison_mutex.hpp"
#include "zavren/support/process_launch.hpp"

namespace zavren::chat_assistant {

// Starts the server program, its standard streams on the null device, bound to end with the
// studio (support::LaunchOptions::die_with_parent). It inherits the studio's environment with
// `environment` ("NAME=value" entries) replacing or adding variables of the same name. The
// error is the launcher's.
Result<support::ChildProcess, contracts::EngineError> start_server_process(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::string>& environment = {});

// A port the system gives to a listener on 127.0.0.1 (the listener is closed again).
Result<std::uint16_t, contracts::EngineError> find_free_loopback_port();

// A fresh random key of 64 hexadecimal digits.
std::string make_server_key();

struct LaunchParameters {
  std::uint32_t gpu_layers = 0;
  std::uint32_t context_length = 2048;
  std::uint32_t threads = 4;
};

// From the GPU memory in megabytes (0: not reported), the model's catalogue id and the number of
// hardware threads (0: unknown).
LaunchParameters choose_launch_parameters(std::string_view model_id, std::uint64_t gpu_memory_mb,
                                          unsigned hardware_threads);

// "--host 127.0.0.1 --port P -m MODEL -c N -ngl N -t N".
std::vector<std::string> server_arguments(std::uint16_t port, const std::filesystem::path& model,
                                          const LaunchParameters& parameters);

// The environment variable the server reads its bearer key from. The key never goes on the
// command line, which every user of the machine can read.
inline constexpr std::string_view kServerKeyVariable = "LLAMA_API_KEY";

// Whether the listener on 127.0.0.1:`port` is a socket of process `pid`.
bool listener_belongs_to(int pid, std::uint16_t port);

// The chat model folder: "chat_llm" under the studio's data folder.
std::filesystem::path chat_model_folder();

struct LocalLlmServer {
  support::ChildProcess process;
  std::string model_id;
  std::string model_name;
  std::uint16_t port = 0;
  std::string api_key;
};

// What the chat turn needs of the running server.
struct LlmServerInfo {
  std::string model_id;
  std::uint16_t port = 0;
  std::string model_name;
  std::string api_key;
};

// Holds at most one running server; stops it when destroyed.
class LlmSlot {
 public:
  LlmSlot() : server_("LLM") {}
  LlmSlot(const LlmSlot&) = delete;
  LlmSlot& operator=(const LlmSlot&) = delete;
  ~LlmSlot();

  support::PoisonMutex<std::optional<LocalLlmServer>>& server() { return server_; }

 private:
  support::PoisonMutex<std::optional<LocalLlmServer>> server_;
};

// The installed chat model to serve.
struct ChatModelChoice {
  std::string id;
  std::string name;
  std::filesystem::path path;
};

struct ServerStart {
  std::optional<std::filesystem::path> program;  // none: no server program installed
  std::optional<ChatModelChoice> model;          // none: no chat model installed
  std::uint64_t gpu_memory_mb = 0;
  std::chrono::milliseconds warm_up_limit{35'000};
  std::chrono::milliseconds probe_interval{250};
  std::chrono::milliseconds probe_limit{4'000};
};

// The running server, reused while its process lives, or a newly started one once it answered
// its health check; nothing when no program or no model is installed. Blocks while the model
// loads.
Result<std::optional<LlmServerInfo>, contracts::EngineError> ensure_llm_server(
    LlmSlot& slot, const ServerStart& start);

// Stops the running server, if any; never fails.
void stop_llm_server(LlmSlot& slot);

}  // namespace zavren::chat_assistant
