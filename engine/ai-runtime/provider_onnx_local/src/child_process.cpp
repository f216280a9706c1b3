/*
 * Starts a child program and exchanges bytes with it over pipes, with an optional deadline on each
 * wait. This side's pipe ends are non-blocking: a read or write is tried first, and poll() waits
 * only when the pipe is empty or full. Bytes read past a line stay in the state for the next read,
 * so all reading has to go through read_line. An exit check, a kill or the state's destructor
 * reaps the child, and its exit status is kept from then on.
 */
#include "zavren/provider_onnx_local/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "zavren/support/process_launch.hpp"

namespace zavren::provider_onnx_local {

namespace {

// As large as the pipe buffer spawn asks for, so one read can empty a full pipe.
constexpr std::size_t kReadChunk = 1024 * 1024;
constexpr std::string_view kTimedOut = "timed out";

std::string errno_text(int err) {
  return std::strerror(err);
}

// Resetting to -1 makes a second close harmless, even if the system has reused the number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left until the deadline for poll(): -1 without a deadline, 0 when it passed.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  // Less than a millisecond left is cut to 0 and counts as passed. The cap, about eleven and a
  // half days, keeps the cast to int in range.
  if (left.count() <= 0) return 0;
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
Result<bool, std::string> wait_ready(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    // poll() also reports a hang-up or an error this way, so true means that the next call will
    // not block, not that it will succeed.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return Err(errno_text(errno));
  }
}

}  // namespace

// A fixed point in time, so several calls can share one limit.
Deadline deadline_in(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

// By default, writing to a child that has closed its input would end this process; with the signal
// ignored, write() fails with EPIPE. The setting holds for the whole process.
void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct ChildProcess::State {
  pid_t pid = -1;
  // Once set, the pid must not be signalled or waited for again, as the system may give it to
  // another process.
  bool reaped = false;
  // Stays -1 for a child that was ended by a signal or whose status could not be fetched.
  int exit_status = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  std::string pending;  // bytes read past the last line handed out

  // Kills and reaps a child that is still running, so it does not stay behind as a zombie.
  ~State() {
    close_fd(stdin_fd);
    close_fd(stdout_fd);
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  void record_status(int status) {
    reaped = true;
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
// Assigning over a running child destroys its State, which kills that child and waits for it.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      Options options) {
  ignore_broken_pipe_signal();
  support::LaunchOptions launch;
  launch.stdin_stream =
      options.pipe_stdin ? support::ChildStream::Pipe : support::ChildStream::Null;
  launch.stdout_stream = support::ChildStream::Pipe;
  auto launched = support::launch_process(program, args, launch);
  if (!launched) return Err(std::move(launched).error());
  auto state = std::make_unique<State>();
  state->stdin_fd = launched->stdin_fd;
  state->stdout_fd = launched->stdout_fd;
  state->pid = launched->pid;
  // Whole images cross these pipes as text: larger pipe buffers mean fewer switches between
  // the two processes (the system may refuse; the default size then stays).
  constexpr int kPipeBytes = 1 << 20;
  // Non-blocking mode is what lets the deadlines hold: a blocking call could stay in the kernel
  // past them.
  if (state->stdin_fd >= 0) {
    ::fcntl(state->stdin_fd, F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(state->stdin_fd, F_SETFL, O_NONBLOCK);
  }
  ::fcntl(state->stdout_fd, F_SETPIPE_SZ, kPipeBytes);
  ::fcntl(state->stdout_fd, F_SETFL, O_NONBLOCK);
  return ChildProcess(std::move(state));
}

std::uint32_t ChildProcess::pid() const {
  return static_cast<std::uint32_t>(state_->pid);
}

// After an error or a timeout, part of the bytes may already be in the pipe, and the caller is not
// told how many.
Result<void, std::string> ChildProcess::write_all(std::string_view bytes, Deadline deadline) {
  if (state_->stdin_fd < 0) return Err(errno_text(EBADF));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(state_->stdin_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Err(errno_text(errno));
    const bool ready = ZAVREN_TRY(wait_ready(state_->stdin_fd, POLLOUT, deadline));
    if (!ready) return Err(std::string(kTimedOut));
  }
  return {};
}

void ChildProcess::close_stdin() {
  close_fd(state_->stdin_fd);
}

// The line keeps its line feed, so an empty string means the end of the output, and a last line
// without one is still returned. After a timeout the bytes read so far stay pending for the next
// call.
Result<std::string, std::string> ChildProcess::read_line(Deadline deadline, std::size_t max_bytes) {
  std::string& pending = state_->pending;
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t lf = pending.find('\n', scanned);
    if (lf != std::string::npos && lf <= max_bytes) {
      if (lf + 1 == pending.size()) return std::exchange(pending, {});
      std::string line = pending.substr(0, lf + 1);
      pending.erase(0, lf + 1);
      return line;
    }
    // Also catches a line feed found beyond the limit. The bytes stay pending, so another call
    // with the same limit fails again.
    if (pending.size() > max_bytes) return Err(std::string("line too long"));
    // Bytes before this place hold no line feed, so a long line arriving in pieces is not searched
    // from its start each time.
    scanned = pending.size();
    if (state_->stdout_fd < 0) return std::exchange(pending, {});
    const std::size_t old = pending.size();
    pending.resize(old + kReadChunk);
    const ssize_t n = ::read(state_->stdout_fd, pending.data() + old, kReadChunk);
    if (n > 0) {
      pending.resize(old + static_cast<std::size_t>(n));
      continue;
    }
    // Cuts off the unused room before any return below; shrinking allocates nothing, so errno
    // still holds read()'s error.
    pending.resize(old);
    if (n == 0) {
      close_fd(state_->stdout_fd);
      return std::exchange(pending, {});
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Err(errno_text(errno));
    const bool ready = ZAVREN_TRY(wait_ready(state_->stdout_fd, POLLIN, deadline));
    if (!ready) return Err(std::string(kTimedOut));
  }
}

// Stops at the empty string read_line gives at the end. An error discards the text gathered so
// far, and the deadline covers the whole read.
Result<std::string, std::string> ChildProcess::read_to_end(Deadline deadline) {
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

// A repeated call only returns the recorded status. A child ended by this kill gives -1; one that
// had already exited keeps its own code.
int ChildProcess::kill_and_wait() {
  if (!state_->reaped) {
    ::kill(state_->pid, SIGKILL);
    int status = 0;
    pid_t r = -1;
    while ((r = ::waitpid(state_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == state_->pid) {
      state_->record_status(status);
    } else {
      state_->reaped = true;
    }
  }
  return state_->exit_status;
}

// Asks every 2 ms, as waitpid() takes no time limit. The exit is checked before the deadline, so a
// child that has ended is reported even when time is up; nullopt leaves it running.
std::optional<int> ChildProcess::wait_until(Deadline deadline) {
  for (;;) {
    if (has_exited()) return state_->exit_status;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    ::usleep(2000);
  }
}

}  // namespace zavren::provider_onnx_local
