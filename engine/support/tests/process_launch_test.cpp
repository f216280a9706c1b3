#include "zavren/support/process_launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace zavren::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything the child writes to the pipe, then its exit code.
std::pair<std::string, int> output_and_exit(LaunchedProcess& child) {
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(child.stdout_fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(child.stdout_fd);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ProcessLaunchTest, TheChildGetsOnlyTheStandardStreamsAndTheEnvironmentGiven) {
  // A descriptor the studio left inheritable must not reach the child either.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  for (const bool die_with_parent : {false, true}) {
    SCOPED_TRACE(die_with_parent ? "dies with the parent" : "plain");
    LaunchOptions options;
    options.stdout_stream = ChildStream::Pipe;
    options.environment = {"ZAVREN_LAUNCH_PROBE=seen", "HOME=/nowhere"};
    options.die_with_parent = die_with_parent;
    // No pipeline in the shell: it holds a pipe's end open while it starts the next command, and
    // ls could list that descriptor.
    auto child = launch_process(
        "sh", {"-c", "ls /proc/$$/fd; printf '|%s|%s' \"$ZAVREN_LAUNCH_PROBE\" \"$HOME\""},
        options);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->stdin_fd, -1);
    EXPECT_EQ(child->stderr_fd, -1);
    auto [text, code] = output_and_exit(*child);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "0\n1\n2\n|seen|/nowhere");
  }
  ::close(leaked);
}

// Some sandboxes refuse close_range; the launch must still close what the studio left open.
TEST(ProcessLaunchTest, WithoutCloseRangeTheChildStillGetsOnlyTheStandardStreams) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto refuse_close_range = [] {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
  };
  // Exits 0 when the child saw only descriptors 0, 1 and 2.
  const auto launch_in_the_sandbox = [&](bool die_with_parent) {
    if (!refuse_close_range()) std::_Exit(2);
    for (int i = 0; i < 3; ++i) (void)::open("/dev/null", O_RDONLY);
    LaunchOptions options;
    options.stdout_stream = ChildStream::Pipe;
    options.die_with_parent = die_with_parent;
    auto child = launch_process("sh", {"-c", "ls /proc/$$/fd; exit 0"}, options);
    if (!child) std::_Exit(3);
    const auto result = output_and_exit(*child);
    std::_Exit(result.second == 0 && result.first == "0\n1\n2\n" ? 0 : 4);
  };
  // The launch that dies with the studio closes them itself; a plain launch leaves that to the
  // C library's spawn.
  EXPECT_EXIT(launch_in_the_sandbox(true), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessLaunchTest, MissingAndUntrustedProgramsAreNotStarted) {
  EXPECT_FALSE(launch_process("/no/such/program", {}, {}));
  EXPECT_FALSE(launch_process("zavren-no-such-program", {}, {}));

  // A program in a folder anyone may write to could have been put there by another user.
  std::string pattern = (fs::temp_directory_path() / "zavren-launch-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path open_dir = pattern;
  const fs::path program = open_dir / "tool";
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  fs::permissions(program, fs::perms::owner_all);
  fs::permissions(open_dir, fs::perms::all);
  auto refused = launch_process(program, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), program.string() +
                                 " is not a trusted program: " + fs::canonical(open_dir).string() +
                                 " can be changed by every user");
  fs::remove_all(open_dir);
}

TEST(ProcessLaunchTest, StandardErrorIsDrainedAndTheTimeLimitStopsTheChild) {
  // Far more than a pipe holds: a child whose standard error nobody read would block.
  auto chatty = launch_process(
      "sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; printf end >&2; exit 3"},
      {.stderr_stream = ChildStream::Pipe});
  ASSERT_TRUE(chatty) << chatty.error();
  const FinishedProcess done = wait_draining_stderr(*chatty, 600s, 100);
  EXPECT_FALSE(done.timed_out);
  EXPECT_EQ(done.exit_code, 3);
  EXPECT_TRUE(done.stderr_tail.ends_with("xxend")) << done.stderr_tail.size();
  EXPECT_LE(done.stderr_tail.size(), 200u);

  auto stuck = launch_process("sleep", {"600"}, {.stderr_stream = ChildStream::Pipe});
  ASSERT_TRUE(stuck) << stuck.error();
  const FinishedProcess stopped = wait_draining_stderr(*stuck, 50ms, 100);
  EXPECT_TRUE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_code, -1);
}

TEST(ProcessLaunchTest, AChildThatShouldDieWithTheStudioDies) {
  // A stand-in studio starts the child, reports its process id and is gone.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t studio = ::fork();
  ASSERT_GE(studio, 0);
  if (studio == 0) {
    ::close(report[0]);
    auto child = launch_process("sleep", {"600"}, {.die_with_parent = true});
    const pid_t pid = child ? child->pid : -1;
    (void)!::write(report[1], &pid, sizeof pid);
    _exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ASSERT_GT(child, 0);
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  int status = 0;
  ASSERT_EQ(::waitpid(studio, &status, 0), studio);
  if (watch < 0) {
    // Already gone and reaped before it could be watched.
    EXPECT_EQ(errno, ESRCH);
    return;
  }
  // The process's end makes the watch readable; a generous bound keeps a broken launcher from
  // hanging the suite.
  pollfd p{watch, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 60'000), 1);
  ::close(watch);
}

}  // namespace
}  // namespace zavren::support
