/*
 * Runs Xvfb as a child process and returns an object that owns it. start() looks for the program,
 * forks, and reads the display number the child reports through a pipe; the destructor stops the
 * child and waits for it, so no zombie stays behind. A screenshot is taken by a second,
 * short-lived child that connects to the same display, so it works only while the object lives.
 */
#include "virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace zavren::backend::testing {

namespace fs = std::filesystem;

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    // After the last ':' end is npos, so the length is larger than what is left and substr takes
    // the whole last entry.
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<VirtualDisplay>, std::string> VirtualDisplay::start() {
  if (!on_path("Xvfb")) return Err(std::string("Xvfb is not installed"));
  int fds[2];
  if (::pipe(fds) != 0) return Err(std::string("no pipe"));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    // The write end stays open across exec, so Xvfb can be given its descriptor number as text.
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The number is complete only with its newline. The parent has closed its own write end, so a
  // child that exits early gives end of file (n is 0) and ends the loop before the deadline.
  while (number.find('\n') == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd p{fds[0], POLLIN, 0};
    // Waking every 200 ms lets the loop check the deadline while the child is silent.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Err(std::string("Xvfb did not start"));
  }
  // Output "99" plus newline becomes the name ":99".
  number.erase(number.find('\n'));
  return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(pid, ":" + number));
}

VirtualDisplay::~VirtualDisplay() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

Result<void, std::string> VirtualDisplay::screenshot(const fs::path& png) const {
  std::error_code ec;
  fs::create_directories(png.parent_path(), ec);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("import", "import", "-display", name_.c_str(), "-window", "root", png.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Err("import failed with status " + std::to_string(status));
  }
  return {};
}

fs::path test_artifacts_dir() {
  return fs::path(ZAVREN_TEST_ARTIFACTS_DIR);
}

}  // namespace zavren::backend::testing
