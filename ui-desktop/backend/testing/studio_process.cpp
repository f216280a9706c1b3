/*
 * Starts the studio program as a child process with a controlled environment and collects its
 * standard output through a pipe. Tests wait for a piece of output with read_until and end the
 * program with stop, which the destructor calls if the test did not. The launch page found under
 * the same home folder then supplies what a WebSocket client needs to connect as that page's
 * window.
 */
#include "studio_process.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "zavren/backend/bridge_security.hpp"

namespace zavren::backend::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  char tmpl[] = "/tmp/zavren-studio-test-XXXXXX";
  // On failure the path stays empty, which the destructor checks before removing anything.
  if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

StudioProcess::StudioProcess(const fs::path& home, const fs::path& tmpdir)
    : StudioProcess([&] {
        StudioProcessOptions options;
        options.home = home;
        options.tmpdir = tmpdir;
        return options;
      }()) {}

StudioProcess::StudioProcess(const StudioProcessOptions& options) {
  const std::string program =
      options.program.empty() ? std::string(ZAVREN_STUDIO_EXE) : options.program.string();
  int fds[2];
  // Without a pipe nothing is started: pid stays -1 and the destructor has nothing to stop.
  if (::pipe(fds) != 0) return;
  pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("WAYLAND_DISPLAY");
    if (options.display.empty()) {
      ::unsetenv("DISPLAY");
    } else {
      ::setenv("DISPLAY", options.display.c_str(), 1);
    }
    ::setenv("HOME", options.home.c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("TMPDIR", options.tmpdir.c_str(), 1);
    // Applied after the defaults above, so an entry here can replace even HOME; unset_env comes
    // last and wins over both.
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : options.unset_env) ::unsetenv(name.c_str());
    // execl returns only when it fails; the child then leaves with 127, which stop() hands back as
    // the exit status.
    if (options.no_window) {
      ::execl(program.c_str(), program.c_str(), "--no-window", static_cast<char*>(nullptr));
    } else {
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its copy of the write end, otherwise a read would never see the end of
  // output after the program exits.
  out = fds[0];
}

bool StudioProcess::read_until(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  // Text gathered by earlier calls counts too, so a needle already in `output` succeeds without
  // reading.
  while (output.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{out, POLLIN, 0};
    // Waiting in slices of 200 ms lets the deadline be checked while the program is silent; the
    // call can overrun it by about one slice.
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Needs a child that has not been waited for yet, because kill treats a pid of -1 as every process
// it may signal.
int StudioProcess::stop(int signal_number) {
  ::kill(pid, signal_number);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out);
  pid = -1;
  // A normal exit with status 0 gives 0, while a program ended by SIGTERM gives -15.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

StudioProcess::~StudioProcess() {
  if (pid > 0) stop();
}

bool read_launch_link(const fs::path& home, LaunchLink& link) {
  const fs::path page = home / ".local/share/ZavrenStudio/launch/open-studio.html";
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  const std::string html = text.str();
  std::smatch m;
  // A missing page reads as empty text, so it ends here as well, with `link` unchanged.
  if (!std::regex_search(
          html, m,
          std::regex(
              R"(http://([a-z0-9.-]+):(\d+)/index\.html\?w=([0-9a-f]+)&token=([0-9a-f]+))"))) {
    return false;
  }
  link.host = m[1];
  link.port = static_cast<std::uint16_t>(std::stoi(m[2]));
  link.ticket = m[3];
  link.token = m[4];
  return true;
}

WsConnectOptions window_connection(const LaunchLink& link) {
  WsConnectOptions o;
  o.port = link.port;
  o.ticket = link.ticket;
  o.cookie = token_cookie_name(link.port) + "=" + link.token;
  o.host = link.authority();
  o.origin = "http://" + link.authority();
  return o;
}

}  // namespace zavren::backend::testing
