#include "zavren/support/process_launch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "child_state.hpp"
#include "zavren/support/trusted_path.hpp"

extern char** environ;

namespace zavren::support {

using contracts::EngineError;

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The first executable regular file of that name in PATH, as posix_spawnp would find it.
std::optional<fs::path> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The studio's environment without the variables `set` names, then those.
std::vector<char*> environment_with(const std::vector<std::string>& set) {
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view name = name_of(*e);
    const bool replaced = std::any_of(set.begin(), set.end(),
                                      [&](const std::string& s) { return name_of(s) == name; });
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& s : set) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  return envp;
}

struct Pipes {
  int child[3] = {-1, -1, -1};   // the child's ends, for fds 0, 1, 2
  int studio[3] = {-1, -1, -1};  // the studio's ends
  ~Pipes() {
    for (int& fd : child) close_fd(fd);
    for (int& fd : studio) close_fd(fd);
  }
};

// Closes every descriptor from 3 up except `keep`, using only system calls so that it is safe
// between fork and exec. close_range is tried first; where the kernel or a sandbox refuses it,
// the open descriptors are read from /proc, and without /proc every number below `limit` is closed.
void close_descriptors_after_stderr(int keep, int limit) {
  const auto close_span = [](unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0U) == 0;
  };
  const bool spans_closed = keep < 3 ? close_span(3U, ~0U)
                                     : close_span(3U, static_cast<unsigned>(keep) - 1U) &&
                                           close_span(static_cast<unsigned>(keep) + 1U, ~0U);
  if (spans_closed) return;

  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char entries[4096];
    bool read_whole = false;
    bool closed_some = true;
    while (closed_some) {
      closed_some = false;
      long n = 0;
      while ((n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
          at += entry->d_reclen;
          int fd = 0;
          bool digits = entry->d_name[0] != '\0';
          for (const char* c = entry->d_name; *c != '\0' && digits; ++c) {
            digits = *c >= '0' && *c <= '9';
            fd = fd * 10 + (*c - '0');
          }
          if (!digits || fd <= 2 || fd == keep || fd == dir) continue;
          ::close(fd);
          closed_some = true;
        }
      }
      if (n < 0) break;
      read_whole = !closed_some;
      // Closing while reading may skip entries: read the folder again until nothing is left.
      if (closed_some && ::lseek(dir, 0, SEEK_SET) != 0) break;
    }
    ::close(dir);
    if (read_whole) return;
  }
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Started through fork so that the child can ask the kernel for its death with the parent's
// before it runs the program; only async-signal-safe calls happen in the child.
int fork_with_parent_death(const char* program, char* const* argv, char* const* envp,
                           const Pipes& pipes, pid_t* pid_out) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  const pid_t parent = ::getpid();
  rlimit open_files{};
  const int descriptor_limit =
      ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY
          ? static_cast<int>(std::min<rlim_t>(open_files.rlim_cur, 1 << 20))
          : 1 << 16;
  const pid_t pid = ::fork();
  if (pid == 0) {
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(127);
    for (int fd = 0; fd <= 2 && error == 0; ++fd) {
      int source = pipes.child[fd];
      if (source < 0) {
        source = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (source < 0) error = errno;
      }
      if (error == 0 && ::dup2(source, fd) < 0) error = errno;
    }
    if (error == 0) {
      // Nothing else of the studio's reaches the program.
      close_descriptors_after_stderr(report[1], descriptor_limit);
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &default_action, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program, argv, envp);
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    _exit(127);
  }
  const int fork_error = pid < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fork_error;
  }
  // A successful exec closes the report pipe without a word.
  int child_error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return child_error;
  }
  *pid_out = pid;
  return 0;
}

int spawn(const char* program, char* const* argv, char* const* envp, const Pipes& pipes,
          pid_t* pid_out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (pipes.child[fd] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, pipes.child[fd], fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Nothing else of the studio's reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawn(pid_out, program, &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

Result<ChildProcess, EngineError> launch_process(const fs::path& program,
                                                 const std::vector<std::string>& args,
                                                 const LaunchOptions& options) {
  std::optional<fs::path> found = program;
  if (program.native().find('/') == std::string::npos) found = find_in_path(program.native());
  std::error_code ec;
  if (!found || !fs::exists(*found, ec)) return Err(EngineError::Io(errno_text(ENOENT)));
  const auto trusted = trusted_file(*found);
  if (!trusted) {
    return Err(
        EngineError::Io(program.string() + " is not a trusted program: " + trusted.error().text()));
  }
  const std::string path = trusted->string();

  Pipes pipes;
  const ChildStream streams[3] = {options.stdin_stream, options.stdout_stream,
                                  options.stderr_stream};
  for (int fd = 0; fd <= 2; ++fd) {
    if (streams[fd] != ChildStream::Pipe) continue;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Err(EngineError::Io(errno_text(errno)));
    // The child reads stdin's read end and writes the others' write end.
    pipes.child[fd] = fd == 0 ? ends[0] : ends[1];
    pipes.studio[fd] = fd == 0 ? ends[1] : ends[0];
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = environment_with(options.environment);

  pid_t pid = -1;
  const int rc = options.die_with_parent
                     ? fork_with_parent_death(path.c_str(), argv.data(), envp.data(), pipes, &pid)
                     : spawn(path.c_str(), argv.data(), envp.data(), pipes, &pid);
  if (rc != 0) return Err(EngineError::Io(errno_text(rc)));
  auto state = std::make_unique<ChildProcess::State>();
  state->pid = pid;
  int* const ends[3] = {&state->stdin_fd, &state->stdout_fd, &state->stderr_fd};
  for (int fd = 0; fd <= 2; ++fd) {
    *ends[fd] = std::exchange(pipes.studio[fd], -1);
    if (*ends[fd] < 0) continue;
    // Whole images cross these pipes as text: larger pipe buffers mean fewer switches between
    // the two processes (the system may refuse; the default size then stays). The owner's
    // reads and writes wait with poll, so the studio's ends never block.
    ::fcntl(*ends[fd], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(*ends[fd], F_SETFL, O_NONBLOCK);
  }
  return ChildProcess(std::move(state));
}

}  // namespace zavren::support
