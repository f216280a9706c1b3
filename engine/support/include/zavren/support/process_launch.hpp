// Starting the outside programs the studio runs (the AI worker, the diffusion program, the
// chat-model server): one launcher, so each gets the same care. Only the three standard streams
// reach the child (each a pipe to the studio or /dev/null), never another descriptor of the
// studio's (an inherited connection socket would stay open in the child after the studio closed
// it); the child starts with default signal handling and no blocked signals, with the studio's
// environment plus the variables given; and the program must pass support::trusted_file first.
//
// Thread safety: launch_process may be called from any thread; a LaunchedProcess belongs to
// one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "zavren/contracts/result.hpp"

namespace zavren::support {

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

// A started child. The pipe ends are the studio's (close-on-exec); -1 where the stream is
// /dev/null. The caller waits for the child (or kills it) and closes the ends.
struct LaunchedProcess {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `program` (a path, or a bare name looked up in PATH) with `args` after the program's
// name. The system's error text when the program is missing or cannot be started, "<program>
// is not a trusted program" when it fails the trust check.
Result<LaunchedProcess, std::string> launch_process(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const LaunchOptions& options);

struct FinishedProcess {
  int exit_code = -1;  // -1 when killed by a signal or at the time limit
  bool timed_out = false;
  std::string stderr_tail;  // at least the last `keep_bytes` it wrote to its standard error
};

// Waits for a child started with its standard error piped, reading that pipe as it fills so the
// child never blocks on it; kills the child when `time_limit` passes. Closes the pipe.
FinishedProcess wait_draining_stderr(LaunchedProcess& child,
                                     std::chrono::steady_clock::duration time_limit,
                                     std::size_t keep_bytes);

}  // namespace zavren::support
