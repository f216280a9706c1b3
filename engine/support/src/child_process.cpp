/*
 * Runs the parent's side of a child process: writing its stdin, reading lines from its stdout,
 * draining its stderr, and waiting for it or killing it. Reads and writes try the descriptor first
 * and turn to poll() only after EAGAIN, so their deadlines rely on non-blocking descriptors.
 * Output read past a line stays in `pending` for the next read_line. The exit status is collected
 * once, and `reaped` then keeps later calls from signalling or waiting for a pid the system may
 * have given to another process.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "child_state.hpp"
#include "zavren/support/process_launch.hpp"

namespace zavren::support {

using contracts::EngineError;

namespace {

constexpr std::size_t kReadChunk = 1024 * 1024;

std::string errno_text(int err) {
  return std::strerror(err);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left until the deadline for poll(): -1 without a deadline, 0 when it passed.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  // The cast truncates, so 0.7 ms left already counts as passed, and 0 makes poll() check once
  // without sleeping.
  if (left.count() <= 0) return 0;
  // poll() takes an int, so a far deadline is capped at about 11.5 days before the narrowing cast.
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
Result<bool, EngineError> wait_ready(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    // poll() also reports POLLHUP and POLLERR unasked, so true means the next read or write won't
    // wait, not that it will succeed.
    if (n > 0) return true;
    if (n == 0) return false;
    // After a signal the timeout is computed afresh from the deadline, so interruptions don't
    // lengthen the wait.
    if (errno != EINTR) return Err(EngineError::Io(errno_text(errno)));
  }
}

}  // namespace

Deadline deadline_in(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

// With SIGPIPE ignored, writing to a pipe whose reader is gone fails with EPIPE instead of ending
// the process. The setting is process-wide.
void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

ChildProcess::State::~State() {
  close_fd(stdin_fd);
  close_fd(stdout_fd);
  close_fd(stderr_fd);
  kill_and_reap();
}

void ChildProcess::State::kill_and_reap() {
  // A pid of 0 or -1 must not reach kill(): it would signal the caller's process group or every
  // process it may signal.
  if (pid <= 0 || reaped) return;
  ::kill(pid, SIGKILL);
  reap();
}

void ChildProcess::State::reap() {
  if (pid <= 0 || reaped) return;
  int status = 0;
  pid_t r = -1;
  while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid) {
    record_status(status);
  } else {
    reaped = true;  // the question failed: nothing left to wait for
  }
}

void ChildProcess::State::record_status(int status) {
  reaped = true;
  // A child ended by a signal has no exit code and reads as -1, the same as a status that was
  // never collected.
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
// Moving leaves the source with a null state_; of the methods here, only pid() checks for that.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

pid_t ChildProcess::pid() const {
  return state_ && !state_->reaped ? state_->pid : -1;
}

// After an error or a timeout the child may already have received part of `bytes`; how much is not
// reported.
Result<void, EngineError> ChildProcess::write_all(std::string_view bytes, Deadline deadline) {
  if (state_->stdin_fd < 0) return Err(EngineError::Io(errno_text(EBADF)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(state_->stdin_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return Err(EngineError::Io(errno_text(errno)));
    const bool ready = ZAVREN_TRY(wait_ready(state_->stdin_fd, POLLOUT, deadline));
    if (!ready) return Err(EngineError::Io(std::string(kTimedOut)));
  }
  return {};
}

// The child sees end of input once no other copy of the write end is open. A later write_all fails
// with EBADF.
void ChildProcess::close_stdin() {
  close_fd(state_->stdin_fd);
}

// The line keeps its newline, so a blank line is "\n" and an empty string can only mean the end of
// output. A last line without a newline is returned as it is.
Result<std::string, EngineError> ChildProcess::read_line(Deadline deadline, std::size_t max_bytes) {
  std::string& pending = state_->pending;
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t lf = pending.find('\n', scanned);
    // The limit leaves out the newline: with max_bytes 4, "abcd\n" has lf 4 and passes, while
    // "abcde\n" has lf 5 and fails the size check below.
    if (lf != std::string::npos && lf <= max_bytes) {
      if (lf + 1 == pending.size()) return std::exchange(pending, {});
      std::string line = pending.substr(0, lf + 1);
      pending.erase(0, lf + 1);
      return line;
    }
    if (pending.size() > max_bytes) return Err(EngineError::Io("line too long"));
    // No newline lies before this point, so the next search skips these bytes instead of
    // rescanning a long line for each chunk.
    scanned = pending.size();
    if (state_->stdout_fd < 0) return std::exchange(pending, {});
    const std::size_t old = pending.size();
    // Reads straight into the string's grown tail; both outcomes below cut it back, so filler
    // bytes never pass for output.
    pending.resize(old + kReadChunk);
    const ssize_t n = ::read(state_->stdout_fd, pending.data() + old, kReadChunk);
    if (n > 0) {
      pending.resize(old + static_cast<std::size_t>(n));
      continue;
    }
    pending.resize(old);
    if (n == 0) {
      close_fd(state_->stdout_fd);
      return std::exchange(pending, {});
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Err(EngineError::Io(errno_text(errno)));
    const bool ready = ZAVREN_TRY(wait_ready(state_->stdout_fd, POLLIN, deadline));
    if (!ready) return Err(EngineError::Io(std::string(kTimedOut)));
  }
}

// All lines share one deadline, and an error drops the text collected so far.
Result<std::string, EngineError> ChildProcess::read_to_end(Deadline deadline) {
  std::string out;
  for (;;) {
    std::string line = ZAVREN_TRY(read_line(deadline));
    if (line.empty()) return out;
    out += line;
  }
}

bool ChildProcess::has_exited() {
  if (state_->reaped) return true;
  int status = 0;
  const pid_t r = ::waitpid(state_->pid, &status, WNOHANG);
  if (r == 0) return false;
  if (r == state_->pid) {
    state_->record_status(status);
  } else {
    state_->reaped = true;  // the question failed: nothing left to wait for
  }
  return true;
}

int ChildProcess::kill_and_wait() {
  state_->kill_and_reap();
  return state_->exit_status;
}

std::optional<int> ChildProcess::wait_until(Deadline deadline) {
  // Without a deadline this blocks in waitpid; for a started child `reaped` is then set and the
  // loop returns at once.
  if (!deadline) state_->reap();
  for (;;) {
    if (has_exited()) return state_->exit_status;
    // Checked after has_exited(), so a child that has already ended is reported even past the
    // deadline. On nullopt the child is left running.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    ::usleep(2000);
  }
}

FinishedProcess ChildProcess::wait_draining_stderr(std::chrono::steady_clock::duration time_limit,
                                                   std::size_t keep_bytes) {
  FinishedProcess out;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  const auto stop = [&] {
    close_fd(state_->stderr_fd);
    state_->kill_and_reap();
    out.timed_out = true;
    out.exit_code = -1;
    return out;
  };
  char buf[8192];
  while (state_->stderr_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return stop();
    pollfd p{state_->stderr_fd, POLLIN, 0};
    // Sleeps at most one second at a time; a timeout loops back to the deadline check.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(state_->stderr_fd, buf, sizeof buf);
    if (n > 0) {
      out.stderr_tail.append(buf, static_cast<std::size_t>(n));
      // Trimming only past twice the size keeps the moves rare: with keep_bytes 1000, 2000 bytes
      // stay whole and 2001 are cut to the last 1000.
      if (out.stderr_tail.size() > 2 * keep_bytes) {
        out.stderr_tail.erase(0, out.stderr_tail.size() - keep_bytes);
      }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  close_fd(state_->stderr_fd);
  // The pipe closed; the child is exiting. Wait for it, still within the limit.
  const std::optional<int> status = wait_until(deadline);
  if (!status) return stop();
  out.exit_code = *status;
  return out;
}

}  // namespace zavren::support
