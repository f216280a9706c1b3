// The life of the studio process: start-up in a fixed order, serving until asked to stop, and
// the clean-shutdown steps.
//
// Start-up: log output; data folder; session catalogue (with its fallback); engines; develop
// stage graph; edit history "Original"; application state; dispatcher; the loopback bridge on
// the last run's port when free; the main window's page (the default browser when a display
// exists and a window is wanted, else the address is printed). The delivery loop then runs on
// the main thread until SIGINT or SIGTERM; the exit steps stop the AI runtime and the chat-model
// server and mark the run as cleanly shut down.
//
// Thread safety: run_app is called once, from main(). The helpers are plain functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/result.hpp"
#include "zavren/support/data_dir.hpp"

namespace zavren::backend {

inline constexpr std::string_view kProductName = "Zavren Studio";
inline constexpr std::string_view kProductVersion = "1.0.0";
inline constexpr std::string_view kPackageName = "zavren-studio";
inline constexpr std::string_view kMainWindowLabel = "main";

// Fatal start-up errors end the process with this status.
inline constexpr int kFatalExitStatus = 101;

struct StudioOptions {
  bool no_window = false;  // serve and print the address only
};

int run_app(const StudioOptions& options);

// "zavren_sessions.db" in the data folder of the environment.
std::filesystem::path primary_catalogue_path(const support::EnvironmentSnapshot& env);

// The bridge port the previous run used, kept in `file`; none when absent or unreadable.
std::optional<std::uint16_t> read_last_port(const std::filesystem::path& file);
// Writes it through a temporary file (mode 0600) and a rename.
Result<void, std::string> write_last_port(const std::filesystem::path& file, std::uint16_t port);
// The bridge's host name kept in `file` (the same on every run, so the page's origin stays);
// a fresh one, kept there, when the file is missing or holds anything else.
std::string bridge_host_name_in(const std::filesystem::path& file);

// Makes `dir` (creating it and its parents when missing) a folder of this user only: a real
// folder (a link in its place is refused, not followed), owned by this user, mode 0700.
Result<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& dir);

// The per-application folder (workspace presets, custom recipes). Where the environment puts it
// directly in the shared temporary folder (no HOME), it is used only as a private folder of this
// user, else a folder in this user's private temporary folder; empty when neither can be made.
std::filesystem::path settings_dir_for(const support::EnvironmentSnapshot& env);

// Writes the launch page (write_launch_page) into the first private folder where writing works:
// $XDG_RUNTIME_DIR/zavren-studio when that variable is set, "launch" in the data folder, then
// "launch" in this user's private folder under `temp_dir`. Returns the page's path, or every
// failure.
Result<std::filesystem::path, std::string> place_launch_page(const std::filesystem::path& data_dir,
                                                             const std::filesystem::path& temp_dir,
                                                             std::string_view url);

// Writes a page, readable by this user only (mode 0600), that sends the browser on to `url`
// (which carries the token). Opening this file keeps the token off every command line.
Result<std::filesystem::path, std::string> write_launch_page(const std::filesystem::path& dir,
                                                             std::string_view url);

}  // namespace zavren::backend
