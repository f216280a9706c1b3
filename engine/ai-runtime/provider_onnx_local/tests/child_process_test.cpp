#include "zavren/provider_onnx_local/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;

// A descriptor the studio holds without close-on-exec (a connection socket, say) must not stay
// open in the child: its peer would never see it closed.
TEST(ChildProcess, OnlyTheThreeStandardStreamsReachTheChild) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inherited, 3);
  auto child = ChildProcess::spawn("sleep", {"10"});
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd")) {
    fds.push_back(e.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(child->kill_and_wait(), -1);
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
