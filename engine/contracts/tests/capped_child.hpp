// Runs a piece of test work in a child process that may take only so much memory and time, so a
// decompression bomb that gets through fails its test instead of taking the machine down.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "zavren/support/parallel.hpp"

namespace zavren::testing {

// The address space this process maps now, in bytes.
inline std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// What `work` returns, run in a forked child whose address space may grow by `headroom` bytes
// beyond this process's and which has `seconds` to finish; else a text that says how the child
// ended ("killed by signal 14" when it ran out of time). A child has no worker threads, so the
// row-parallel helper runs every band in it on the calling thread. Under the address sanitizer,
// whose reservations do not fit under a cap, only the time is limited.
inline std::string in_capped_child(const std::function<std::string()>& work, std::uint64_t headroom,
                                   unsigned seconds = 20) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    [&]() noexcept {
      ::close(pipe_ends[0]);
      support::set_parallel_enabled(false);
      ::alarm(seconds);
      std::string answer;
#if defined(__SANITIZE_ADDRESS__)
      (void)headroom;
      answer = work();
#else
      const rlimit limit{address_space_in_use() + headroom, RLIM_INFINITY};
      answer = ::setrlimit(RLIMIT_AS, &limit) == 0 ? work() : "setrlimit failed";
#endif
      (void)!::write(pipe_ends[1], answer.data(), answer.size());
    }();
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return answer;
}

inline constexpr std::uint64_t kHostileFileHeadroom = std::uint64_t{500} << 20;

}  // namespace zavren::testing
