/*
 * Starts, watches and stops the local llama server that answers chat turns. A start picks a free
 * loopback port, derives launch settings from the GPU memory and the model, makes a fresh key and
 * polls the health path until the child is ready. The running server lives in a slot guarded by a
 * lock; the lock is released during the slow warm-up and taken again to store the result. Stopping
 * the server, also when the slot is destroyed, kills the process and clears the record.
 */
#include "zavren/chat_assistant/local_chat_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "loopback_http.hpp"
#include "zavren/chat_assistant/chat_models.hpp"
#include "zavren/support/data_dir.hpp"
#include "zavren/support/process_launch.hpp"
#include "zavren/support/trusted_path.hpp"

namespace zavren::chat_assistant {

using contracts::EngineError;

namespace {

using Clock = std::chrono::steady_clock;

// A refused connection, a timeout and a status other than 200 all count as not ready, so the
// caller can simply probe again while the model loads.
bool health_answers_ready(std::uint16_t port, std::chrono::milliseconds limit) {
  detail::HttpRequest request;
  request.path = "/health";
  auto answer = detail::loopback_exchange(port, request, limit);
  return answer && answer.value().status == 200;
}

}  // namespace

Result<support::ChildProcess, EngineError> start_server_process(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::string>& environment) {
  // The server goes when the studio goes, also when the studio is killed.
  return support::launch_process(program, args,
                                 {.environment = environment, .die_with_parent = true});
}

Result<std::uint16_t, EngineError> find_free_loopback_port() {
  const std::string failure = "No free local port for LLM";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(EngineError::Io(failure));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the kernel to choose a free port, and getsockname then reads which one it was. The
  // socket is closed before returning, so the port is not reserved; ensure_llm_server checks later
  // who is listening on it.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  if (!ok || address.sin_port == 0) return Err(EngineError::Io(failure));
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

// Makes a key of 64 hex characters from 32 random bytes.
std::string make_server_key() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until the
  // buffer is full.
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// Maps memory, passed in as megabytes, to layers on the GPU and context size. For "qwen25_7b" with
// 6000 the result is 24 layers and a context of 4096; below 2500 the model stays on the CPU.
LaunchParameters choose_launch_parameters(std::string_view model_id, std::uint64_t v,
                                          unsigned hardware_threads) {
  LaunchParameters p;
  if (v < 2500) {
    p.gpu_layers = 0;
  } else if (model_id == "qwen25_14b") {
    p.gpu_layers = v >= 11000 ? 99 : v >= 7000 ? 26 : 10;
  } else if (model_id == "qwen25_7b") {
    p.gpu_layers = v >= 7500 ? 99 : v >= 5800 ? 24 : 12;
  } else {
    // Other ids, an imported model's among them, use this row whatever their size.
    p.gpu_layers = v >= 5800 ? 99 : v >= 3500 ? 16 : 8;
  }
  p.context_length = v < 5800 ? 2048 : v < 10500 ? 4096 : 8192;
  // The standard library reports 0 when the thread count is unknown, which becomes 4. Otherwise 1
  // is raised to 2 and 16 is cut to 8.
  p.threads = hardware_threads == 0 ? 4 : std::clamp(hardware_threads, 2u, 8u);
  return p;
}

std::vector<std::string> server_arguments(std::uint16_t port, const std::filesystem::path& model,
                                          const LaunchParameters& parameters) {
  // Flags and values are separate elements, so a model path with spaces stays one argument. The
  // key is not among them; it travels in the environment.
  return {"--host", "127.0.0.1",
          "--port", std::to_string(port),
          "-m",     model.string(),
          "-c",     std::to_string(parameters.context_length),
          "-ngl",   std::to_string(parameters.gpu_layers),
          "-t",     std::to_string(parameters.threads)};
}

// Tells whether the process holds a listening socket on this loopback port. It collects the inodes
// of matching listeners from the kernel's TCP table, then looks for one of them among the
// process's open descriptors.
bool listener_belongs_to(int pid, std::uint16_t port) {
  if (pid <= 0) return false;
  // The kernel's table prints the address as the raw 32-bit value in network order.
  char wanted[32];
  // On a little-endian machine port 8080 gives "0100007F:1F90".
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)),
                static_cast<unsigned>(port));
  std::vector<std::string> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // State 0A is LISTEN. The text is built in the form that links under /proc/<pid>/fd use, so
    // the two can be compared directly.
    if (local == wanted && state == "0A") sockets.push_back("socket:[" + inode + "]");
  }
  if (sockets.empty()) return false;
  std::error_code ec;
  const std::filesystem::path fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  // If the descriptor folder cannot be read, the answer is false and the caller treats the port as
  // foreign.
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (!link_ec && std::find(sockets.begin(), sockets.end(), target) != sockets.end()) {
      return true;
    }
  }
  return false;
}

std::filesystem::path chat_model_folder() {
  return chat_models_dir();
}

LlmSlot::~LlmSlot() {
  stop_llm_server(*this);
}

// Returns the running server or starts a new one. An empty result without an error means that no
// program or no model is available.
Result<std::optional<LlmServerInfo>, EngineError> ensure_llm_server(LlmSlot& slot,
                                                                    const ServerStart& start) {
  {
    // This lock ends with the block, so the warm-up does not hold up other users of the slot. The
    // price is that two calls may start a server at the same time, which is settled when the
    // result is stored.
    auto locked = slot.server().lock();
    if (!locked) return Err(EngineError::Io(locked.error().message()));
    std::optional<LocalLlmServer>& running = locked.value().get();
    if (running) {
      if (!running->process.has_exited()) {
        return std::optional<LlmServerInfo>(
            LlmServerInfo{running->model_id, running->port, running->model_name, running->api_key});
      }
      // The child has exited, so its record is dropped and a new start follows.
      running.reset();
    }
  }

  if (!start.program || !start.model) return std::optional<LlmServerInfo>{};
  // Only a program no other local user can have placed or changed is started; a missing one
  // is left to the start, which reports it.
  std::filesystem::path program = *start.program;
  if (auto trusted = support::trusted_file(program)) {
    // An existing file that fails the check is refused, and so is one whose existence cannot be
    // determined, since ec is then set.
    program = std::move(trusted).value();
  } else if (std::error_code ec; std::filesystem::exists(program, ec) || ec) {
    return Err(EngineError::Io("Refusing to start llama-server that other users can change: " +
                               trusted.error().text()));
  }
  auto port = find_free_loopback_port();
  if (!port) return Err(std::move(port).error());
  const LaunchParameters parameters = choose_launch_parameters(start.model->id, start.gpu_memory_mb,
                                                               std::thread::hardware_concurrency());
  std::string key = make_server_key();
  auto process =
      start_server_process(program, server_arguments(port.value(), start.model->path, parameters),
                           {std::string(kServerKeyVariable) + "=" + key});
  if (!process)
    return Err(EngineError::Io("Failed launching local llama-server: " + process.error().text()));

  const Clock::time_point deadline = Clock::now() + start.warm_up_limit;
  for (;;) {
    // The deadline is tested before a probe, so the wait can overrun it by about one probe and one
    // pause.
    if (Clock::now() >= deadline) {
      process.value().kill_and_wait();
      return Err(EngineError::Io("Timed out waiting for local llama-server to warm up"));
    }
    // Catching an exit here reports a failed model load at once instead of waiting for the
    // deadline.
    if (process.value().has_exited()) {
      return Err(EngineError::Io("Local llama-server exited during model load"));
    }
    if (health_answers_ready(port.value(), start.probe_limit)) {
      // Another program may have taken the port between its choice and the server's start: only
      // our own child is trusted with the key and the user's messages.
      if (listener_belongs_to(process.value().pid(), port.value())) break;
      process.value().kill_and_wait();
      return Err(EngineError::Io("Local llama-server port is held by another program"));
    }
    std::this_thread::sleep_for(start.probe_interval);
  }

  auto locked = slot.server().lock();
  if (!locked)
    return Err(EngineError::Io(locked.error().message()));  // the new process is killed on return
  // The answer needs its own copy of the key, so it is built before the key is moved into the
  // record.
  LlmServerInfo info{start.model->id, port.value(), start.model->name, key};
  // A turn that raced this one may have stored its own server: the newer one replaces it and
  // the older one is killed as its record goes away.
  locked.value().get() = LocalLlmServer{std::move(process).value(), start.model->id,
                                        start.model->name, port.value(), std::move(key)};
  return std::optional<LlmServerInfo>(std::move(info));
}

// Does nothing if the slot is empty or cannot be locked. The lock is held while the child is
// killed, so a concurrent start waits and does not return a dying server.
void stop_llm_server(LlmSlot& slot) {
  auto locked = slot.server().lock();
  if (!locked) return;
  std::optional<LocalLlmServer>& running = locked.value().get();
  if (!running) return;
  running->process.kill_and_wait();
  running.reset();
}

}  // namespace zavren::chat_assistant
