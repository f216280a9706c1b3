// The studio program run as a user would, for tests: a fresh HOME, standard output read line by
// line, stopped by a signal. And a temporary folder removed with its object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bridge_test_client.hpp"

namespace zavren::backend::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct StudioProcessOptions {
  std::filesystem::path home;
  std::filesystem::path tmpdir = "/tmp";
  bool no_window = true;
  std::string display;                     // DISPLAY; empty: none
  std::map<std::string, std::string> env;  // further variables
  std::vector<std::string> unset_env;      // variables the program starts without
  std::filesystem::path program;           // empty: ZAVREN_STUDIO_EXE
};

// Runs ZAVREN_STUDIO_EXE with HOME in `home`, NO_COLOR set, no runtime folder and (unless
// given) no display.
struct StudioProcess {
  pid_t pid = -1;
  int out = -1;
  std::string output;

  explicit StudioProcess(const std::filesystem::path& home,
                         const std::filesystem::path& tmpdir = "/tmp");
  explicit StudioProcess(const StudioProcessOptions& options);
  ~StudioProcess();

  // Reads standard output until it holds `needle`; false after `timeout` or at its end.
  bool read_until(const std::string& needle,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends the signal and waits: the exit status, or minus the signal that ended it.
  int stop(int signal_number = 15);
};

// The address, window ticket and token of the launch page the studio wrote in `home`.
struct LaunchLink {
  std::string host;  // the studio's host name, "zavren-<hex>-<port>.localhost"
  std::uint16_t port = 0;
  std::string ticket;
  std::string token;

  std::string authority() const { return host + ":" + std::to_string(port); }
};
bool read_launch_link(const std::filesystem::path& home, LaunchLink& link);
// A connection of the launch page's window: its host, origin, ticket and cookie.
WsConnectOptions window_connection(const LaunchLink& link);

}  // namespace zavren::backend::testing
