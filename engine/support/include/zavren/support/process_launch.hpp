// Starting the outside programs the studio runs (the AI worker, the diffusion program, the
// chat-model server, the desktop's opener, nvidia-smi) and owning them while they run: one
// launcher and one owner, so each gets the same care.
//
// The launch: only the three standard streams reach the child (each a pipe to the studio or
// /dev/null), never another descriptor of the studio's (an inherited connection socket would
// stay open in the child after the studio closed it); the child starts with default signal
// handling and no blocked signals, with the studio's environment plus the variables given; and
// the program must pass support::trusted_file first.
//
// The owner: reads and writes take an optional deadline, and a wait that passes it fails with
// "timed out"; a child that still runs when its owner goes is killed and waited for, so no
// child is left running or unreaped, and a reaped child's id is never signalled again.
//
// Thread safety: launch_process may be called from any thread; a ChildProcess belongs to one
// thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::support {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A deadline `limit` from now.
Deadline deadline_in(std::chrono::milliseconds limit);

// The text of the Io error of a read or write that passed its deadline.
inline constexpr std::string_view kTimedOut = "timed out";

// Ignores SIGPIPE for the whole process (once), so a write to a pipe whose reader has gone
// fails with an error instead of ending the program.
void ignore_broken_pipe_signal();

enum class ChildStream { Null, Pipe };

struct LaunchOptions {
  ChildStream stdin_stream = ChildStream::Null;
  ChildStream stdout_stream = ChildStream::Null;
  ChildStream stderr_stream = ChildStream::Null;
  // "NAME=value" entries set over the studio's own environment.
  std::vector<std::string> environment{};
  // The kernel kills the child when the studio ends, also when the studio is killed.
  bool die_with_parent = false;
};

// How a child whose standard error was drained ended.
struct FinishedProcess {
  int exit_code = -1;  // -1 when killed by a signal or at the time limit
  bool timed_out = false;
  std::string stderr_tail;  // at least the last `keep_bytes` it wrote to its standard error
};

// A started child and the studio's ends of its pipes.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs and waits for it.
  ~ChildProcess();

  // The system's process id; -1 once the child has been waited for.
  pid_t pid() const;

  // Writes all of `bytes` to the child's standard input.
  Result<void, contracts::EngineError> write_all(std::string_view bytes, Deadline deadline);
  // Closes the child's standard input (it sees the end of its input).
  void close_stdin();
  // Bytes up to and including the next line feed, or up to the end of the output; empty when
  // the output has ended without a further byte. A line that grows past `max_bytes` without
  // its line feed fails with "line too long".
  Result<std::string, contracts::EngineError> read_line(
      Deadline deadline, std::size_t max_bytes = static_cast<std::size_t>(-1));
  // Everything the child writes until its output ends.
  Result<std::string, contracts::EngineError> read_to_end(Deadline deadline);

  // Whether the process has ended (asked without waiting); a failed question counts as ended.
  bool has_exited();
  // Kills the process if it still runs and waits for it; its exit status, when it exited by
  // itself (-1 when it was killed or the status is unknown).
  int kill_and_wait();
  // Waits for the process to end by itself, up to `deadline` (none: as long as it takes); its
  // exit status, or nothing when the deadline passed (the process is then still running).
  std::optional<int> wait_until(Deadline deadline);
  // For a child started with its standard error piped: reads that pipe as it fills, so the
  // child never blocks on it, until the child ends; kills and waits for it when `time_limit`
  // passes first. Closes the pipe.
  FinishedProcess wait_draining_stderr(std::chrono::steady_clock::duration time_limit,
                                       std::size_t keep_bytes);

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  friend Result<ChildProcess, contracts::EngineError> launch_process(
      const std::filesystem::path&, const std::vector<std::string>&, const LaunchOptions&);
  std::unique_ptr<State> state_;
};

// Starts `program` (a path, or a bare name looked up in PATH) with `args` after the program's
// name. An Io error: the system's error text when the program is missing or cannot be started,
// "<program> is not a trusted program: <refusal>" when it fails the trust check.
Result<ChildProcess, contracts::EngineError> launch_process(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            const LaunchOptions& options);

}  // namespace zavren::support
