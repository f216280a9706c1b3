// A child program with piped standard streams, started directly (no shell) with its arguments
// one by one: standard input a pipe or the null device, standard output a pipe, standard error
// the null device; no other descriptor of the studio stays open in it. The child starts with
// the default signal dispositions for SIGPIPE and an empty signal mask, whatever the studio
// blocks or ignores.
//
// Reads and writes take an optional deadline; a wait that passes it fails with the text
// "timed out". A child that is still running when its object is destroyed is killed and
// waited for, so no exited child is left unreaped.
//
// Thread safety: one thread at a time per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/result.hpp"

namespace zavren::provider_onnx_local {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A deadline `limit` from now.
Deadline deadline_in(std::chrono::milliseconds limit);

// Ignores SIGPIPE for the whole process (once), so a write to a pipe whose reader has gone
// fails with an error instead of ending the program.
void ignore_broken_pipe_signal();

class ChildProcess {
 public:
  struct Options {
    bool pipe_stdin = true;  // else the null device
  };

  // Starts `program` (a path, or a bare name looked up on PATH) with `args`. The error is the
  // system's text.
  static Result<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 Options options);
  static Result<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
    return spawn(program, args, Options{});
  }

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The system's process id.
  std::uint32_t pid() const;

  // Writes all of `bytes` to the child's standard input.
  Result<void, std::string> write_all(std::string_view bytes, Deadline deadline);
  // Closes the child's standard input (it sees the end of its input).
  void close_stdin();
  // Bytes up to and including the next line feed, or up to the end of the output; empty when
  // the output has ended without a further byte. A line that grows past `max_bytes` without
  // its line feed fails with "line too long".
  Result<std::string, std::string> read_line(Deadline deadline,
                                             std::size_t max_bytes = static_cast<std::size_t>(-1));
  // Everything the child writes until its output ends.
  Result<std::string, std::string> read_to_end(Deadline deadline);

  // Whether the process has ended (asked without waiting); a failed question counts as ended.
  bool has_exited();
  // Kills the process if it still runs and waits for it; its exit status, when it exited by
  // itself (-1 when it was killed or the status is unknown).
  int kill_and_wait();
  // Waits for the process to end by itself, up to `deadline`; its exit status, or nothing when
  // the deadline passed (the process is then still running).
  std::optional<int> wait_until(Deadline deadline);

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zavren::provider_onnx_local
