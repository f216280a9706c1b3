// What a ChildProcess holds: the child's id and whether it has been waited for, the studio's
// ends of its pipes (-1 where the stream is /dev/null) and the output read past the last line.
// Private to the launcher and the owner.
#pragma once

#include <sys/types.h>

#include <string>

#include "zavren/support/process_launch.hpp"

namespace zavren::support {

struct ChildProcess::State {
  pid_t pid = -1;
  bool reaped = false;
  int exit_status = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::string pending;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Closes the pipes, then kills the child if it still runs and waits for it.
  ~State();
  // Kills the child if it still runs and waits for it.
  void kill_and_reap();
  // Waits for the child to end, as long as it takes.
  void reap();
  // Keeps the exit status of a child that has been waited for.
  void record_status(int status);
};

}  // namespace zavren::support
