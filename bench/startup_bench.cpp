// Start-up of the studio program: `zavren-studio --no-window` with a fresh home folder, from
// launch until its page answers over HTTP. Prints, over the runs, the best and median wall time,
// the studio's CPU time (user + system) and its peak resident memory.
//
//   build/default/bench/startup_bench [runs [studio program]]   (default 15 runs of the
//   program built beside it)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_mb = 0;
};

// GET `target` from the studio at `host` (its name and port) on 127.0.0.1:`port`; true when the
// status line says 200.
bool page_answers(int port, const std::string& host, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[64] = {};
      const ssize_t n = ::read(fd, buf, sizeof buf - 1);
      ok = n > 12 && std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 200", 0) == 0;
    }
  }
  ::close(fd);
  return ok;
}

std::optional<Run> run_once(const fs::path& home, const char* program) {
  fs::remove_all(home);
  fs::create_directories(home);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("LOCALAPPDATA");
    ::execl(program, program, "--no-window", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string output;
  std::smatch m;
  const std::regex serving(R"(serving at http://([a-z0-9.-]+:([0-9]+))/)");
  const auto deadline = start + std::chrono::seconds(30);
  bool served = false;
  int port = 0;
  std::string host;
  char buf[4096];
  while (Clock::now() < deadline) {
    if (port == 0) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
      if (std::regex_search(output, m, serving)) {
        host = m[1];
        port = std::stoi(m[2]);
      }
      continue;
    }
    // The launch page holds the main window's address with its token.
    std::ifstream in(home / ".local/share/ZavrenStudio/launch/open-studio.html");
    std::stringstream text;
    text << in.rdbuf();
    const std::string html = text.str();
    std::smatch link;
    if (std::regex_search(html, link,
                          std::regex(R"((/index\.html\?w=[0-9a-f]+&token=[0-9a-f]+))")) &&
        page_answers(port, host, link[1])) {
      served = true;
      break;
    }
    ::usleep(1000);
  }
  Run run;
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ::close(fds[0]);
  if (!served) {
    std::fprintf(stderr, "the studio did not serve its page:\n%s\n", output.c_str());
    return std::nullopt;
  }
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Positional arguments only: `./zavren bench` hands every benchmark the Google Benchmark
  // options it was given, which this program does not take.
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') args.push_back(argv[i]);
  }
  const int runs = !args.empty() ? std::max(1, std::atoi(args[0])) : 15;
  const char* program = args.size() > 1 ? args[1] : ZAVREN_STUDIO_EXE;
  const fs::path home =
      fs::temp_directory_path() / ("zavren-startup-bench-" + std::to_string(::getpid()));
  std::vector<double> wall, cpu, peak;
  for (int i = 0; i < runs; ++i) {
    const auto run = run_once(home, program);
    if (!run) {
      fs::remove_all(home);
      return 1;
    }
    wall.push_back(run->wall_ms);
    cpu.push_back(run->cpu_ms);
    peak.push_back(run->peak_mb);
  }
  fs::remove_all(home);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("studio start-up until its page answers, %d runs (load average %.2f %.2f %.2f)\n",
              runs, load[0], load[1], load[2]);
  std::printf("  wall      best %8.1f ms   median %8.1f ms\n",
              *std::min_element(wall.begin(), wall.end()), median(wall));
  std::printf("  cpu       best %8.1f ms   median %8.1f ms\n",
              *std::min_element(cpu.begin(), cpu.end()), median(cpu));
  std::printf("  peak RSS  best %8.1f MB   median %8.1f MB\n",
              *std::min_element(peak.begin(), peak.end()), median(peak));
  return 0;
}
