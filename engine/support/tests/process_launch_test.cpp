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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zavren::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything the child writes to its standard output, then its exit code.
std::pair<std::string, int> output_and_exit(ChildProcess& child) {
  const Deadline deadline = deadline_in(30s);
  std::string text = child.read_to_end(deadline).value_or("?");
  return {text, child.wait_until(deadline).value_or(-2)};
}

// The descriptors open in `pid`, by number.
std::vector<std::string> open_descriptors(long pid) {
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds.push_back(e.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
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
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_FALSE(child->write_all("x", deadline_in(1s)));  // its standard input is /dev/null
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
  EXPECT_EQ(refused.error().text(),
            program.string() + " is not a trusted program: " + fs::canonical(open_dir).string() +
                " can be changed by every user");
  fs::remove_all(open_dir);
}

TEST(ProcessLaunchTest, StandardErrorIsDrainedAndTheTimeLimitStopsTheChild) {
  // Far more than a pipe holds: a child whose standard error nobody read would block.
  auto chatty = launch_process(
      "sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; printf end >&2; exit 3"},
      {.stderr_stream = ChildStream::Pipe});
  ASSERT_TRUE(chatty) << chatty.error().text();
  const FinishedProcess done = chatty->wait_draining_stderr(600s, 100);
  EXPECT_FALSE(done.timed_out);
  EXPECT_EQ(done.exit_code, 3);
  EXPECT_TRUE(done.stderr_tail.ends_with("xxend")) << done.stderr_tail.size();
  EXPECT_LE(done.stderr_tail.size(), 200u);

  auto stuck = launch_process("sleep", {"600"}, {.stderr_stream = ChildStream::Pipe});
  ASSERT_TRUE(stuck) << stuck.error().text();
  const pid_t stuck_pid = stuck->pid();
  const FinishedProcess stopped = stuck->wait_draining_stderr(50ms, 100);
  EXPECT_TRUE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_code, -1);
  // Killed and waited for: nothing of it is left, and its id is never signalled again.
  EXPECT_EQ(stuck->pid(), -1);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(stuck_pid)));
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
    const pid_t pid = child ? child->pid() : -1;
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

// A descriptor the studio holds without close-on-exec (a connection socket, say), low or high,
// must not stay open in the child: its peer would never see it closed. The child's descriptors
// are read once it has said it started: before that its own start-up (the dynamic loader
// opening the C library, here a descriptor the shell holds until it is told to go on) has
// descriptors of its own open, which are not the launcher's.
TEST(ChildProcess, OnlyTheThreeStandardStreamsReachTheChild) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inherited, 3);
  const int high = ::dup2(inherited, 200);
  ASSERT_EQ(high, 200);
  auto child = launch_process(
      "sh", {"-c", "exec 7</dev/null; read go; exec 7<&-; echo started; read end || exit 0"},
      {.stdin_stream = ChildStream::Pipe, .stdout_stream = ChildStream::Pipe});
  ASSERT_TRUE(child) << child.error().text();
  const Deadline d = deadline_in(30s);
  ASSERT_TRUE(child->write_all("go\n", d));
  ASSERT_EQ(child->read_line(d).value_or("?"), "started\n");
  EXPECT_EQ(open_descriptors(child->pid()), (std::vector<std::string>{"0", "1", "2"}));
  child->close_stdin();
  EXPECT_EQ(child->wait_until(d), 0);
  ::close(high);
  ::close(inherited);
}

TEST(ChildProcess, OutputLinesAndTheEndOfOutput) {
  auto child =
      launch_process("sh", {"-c", "printf 'a\\nbc\\nlast'"}, {.stdout_stream = ChildStream::Pipe});
  ASSERT_TRUE(child) << child.error().text();
  const Deadline d = deadline_in(10s);
  EXPECT_EQ(child->read_line(d).value_or("?"), "a\n");
  EXPECT_EQ(child->read_line(d).value_or("?"), "bc\n");
  EXPECT_EQ(child->read_line(d).value_or("?"), "last");
  EXPECT_EQ(child->read_line(d).value_or("?"), "") << "the end of the output";
  EXPECT_EQ(child->wait_until(d), 0);
}

// Reads and waits keep their deadline, and the owner that goes kills and waits for what still
// runs.
TEST(ChildProcess, DeadlinesHoldAndTheOwnerLeavesNothingRunning) {
  pid_t pid = -1;
  {
    auto child = launch_process("sleep", {"600"}, {.stdout_stream = ChildStream::Pipe});
    ASSERT_TRUE(child) << child.error().text();
    pid = child->pid();
    const auto started = std::chrono::steady_clock::now();
    auto line = child->read_line(deadline_in(50ms));
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), contracts::EngineError::Io(std::string(kTimedOut)));
    EXPECT_FALSE(child->wait_until(deadline_in(50ms)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(child->has_exited());
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  // A child that ended by itself keeps its exit status.
  auto done = launch_process("sh", {"-c", "exit 7"}, {});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->wait_until(std::nullopt), 7);
  EXPECT_EQ(done->kill_and_wait(), 7);
  EXPECT_EQ(done->pid(), -1);
}

}  // namespace
}  // namespace zavren::support
