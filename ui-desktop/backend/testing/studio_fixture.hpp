// An in-process studio for tests: the real bridge on a loopback port, the dispatcher with the
// built-in bodies plus test bodies, the delivery loop on a thread of its own, and a window host
// (the headless one unless a test brings another) whose notices reach the window manager.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bridge_test_client.hpp"
#include "zavren/backend/bridge_security.hpp"
#include "zavren/backend/bridge_server.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/shell_operations.hpp"
#include "zavren/window_host/headless_window_host.hpp"

namespace zavren::backend::testing {

// Test bodies under real command names (the commands' own bodies are not part of this build):
//   get_current_snapshot  answers {"slept": ms} after sleeping args.delayMs
//   rotate_current_image  its job throws std::runtime_error("boom")
//   open_image_file       answers the error text "No such photo"
//   undo_edit             answers a frame {"frame": 1} (emitted to the other windows)
//   layers_export_psd     answers a JSON string of args.bytes 'x' characters
CommandHandlers test_handlers();

class RunningStudio {
 public:
  // `engines`: the shared engines of the state (none by default); `host`: the window host (the
  // headless one by default).
  explicit RunningStudio(CommandHandlers handlers = test_handlers(), std::uint16_t port = 0,
                         AppEngines engines = {},
                         std::shared_ptr<window_host::WindowHost> host = nullptr);
  ~RunningStudio();

  std::uint16_t port() const { return server->port(); }
  std::string cookie() const { return token_cookie_name(port()) + "=" + token; }
  // `query`: more of the socket address's query, as a page adds it ("pictures=bytes").
  std::unique_ptr<WsClient> connect(const std::string& label, const std::string& query = {});

  std::string token;
  std::filesystem::path config_dir;  // a fresh folder, removed with the studio
  std::shared_ptr<BridgeServer> server;
  AppEngineState state;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<DetachedWindowRegistry> registry;
  std::shared_ptr<window_host::WindowHost> host;
  // The headless host, when the studio runs on it.
  std::shared_ptr<window_host::HeadlessWindowHost> headless;
  std::shared_ptr<WindowShell> shell;
  std::shared_ptr<const AppHandle> app;

 private:
  std::unique_ptr<TaskPool> delivery_;
  std::unique_ptr<TaskPool> window_work_;
};

}  // namespace zavren::backend::testing
