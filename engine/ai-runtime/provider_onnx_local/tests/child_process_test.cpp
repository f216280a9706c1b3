#include "zavren/provider_onnx_local/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;

// The descriptors open in `pid`, by number.
std::vector<std::string> open_descriptors(long pid) {
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds.push_back(e.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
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
  ChildProcess::Options options;
  options.pipe_stdin = true;
  auto child = ChildProcess::spawn(
      "sh", {"-c", "exec 7</dev/null; read go; exec 7<&-; echo started; read end || exit 0"},
      options);
  ASSERT_TRUE(child) << child.error();
  const Deadline d = deadline_in(std::chrono::seconds(30));
  ASSERT_TRUE(child->write_all("go\n", d));
  ASSERT_EQ(child->read_line(d).value_or("?"), "started\n");
  EXPECT_EQ(open_descriptors(child->pid()), (std::vector<std::string>{"0", "1", "2"}));
  child->close_stdin();
  EXPECT_EQ(child->wait_until(d), 0);
  ::close(high);
  ::close(inherited);
}

TEST(ChildProcess, OutputLinesAndTheEndOfOutput) {
  auto child = ChildProcess::spawn("sh", {"-c", "printf 'a\\nbc\\nlast'"});
  ASSERT_TRUE(child) << child.error();
  const Deadline d = deadline_in(std::chrono::seconds(10));
  EXPECT_EQ(child->read_line(d).value_or("?"), "a\n");
  EXPECT_EQ(child->read_line(d).value_or("?"), "bc\n");
  EXPECT_EQ(child->read_line(d).value_or("?"), "last");
  EXPECT_EQ(child->read_line(d).value_or("?"), "") << "the end of the output";
  EXPECT_EQ(child->wait_until(d), 0);
  EXPECT_FALSE(ChildProcess::spawn("/no/such/program", {}));
}

}  // namespace
}  // namespace zavren::provider_onnx_local
