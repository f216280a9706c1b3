// The studio's real windows on a virtual display: WebKitGTK pages served by the bridge, a
// detached panel as a second window, frames reaching it, and a screenshot kept as an artifact.
// Each test starts its own Xvfb; without Xvfb they are skipped with a message.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "studio_process.hpp"
#include "virtual_display.hpp"
#include "zavren/window_host/window_host.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// WebKit's GPU compositing has no GPU under Xvfb, and no accessibility bus runs there.
void set_display_environment(const std::string& display) {
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t events_sent(const BridgeServer& server, std::string_view label,
                        std::string_view event) {
  auto activity = server.activity(label);
  auto it = activity.events.find(event);
  return it == activity.events.end() ? 0 : it->second;
}

TEST(StudioWindows, PagesHandshakeAndADetachedPanelWindowGetsFrames) {
  auto display = VirtualDisplay::start();
  if (!display) GTEST_SKIP() << "no virtual display: " << display.error();
  set_display_environment((*display)->name());
  // WebKit keeps its caches and storage under the XDG folders: a fresh pair for this run.
  TempDir xdg;
  ::setenv("XDG_CACHE_HOME", (xdg.path() / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (xdg.path() / "data").c_str(), 1);
  auto made = window_host::make_desktop_window_host();
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<window_host::WindowHost> host(std::move(*made));
  RunningStudio studio(test_handlers(), 0, AppEngines{}, host);
  ASSERT_TRUE(studio.shell->open_main_window());

  // The window loop runs on this thread (GTK's); the scenario on another.
  std::thread scenario([&] {
    struct QuitAtEnd {
      window_host::WindowHost& h;
      ~QuitAtEnd() { h.quit(); }
    } quit_at_end{*host};
    BridgeServer& server = *studio.server;

    // The main window's page opened its bridge and sent a command.
    ASSERT_TRUE(wait_for([&] { return server.activity("main").calls >= 1; }))
        << "main window page never called the bridge";
    auto tester = studio.connect("main");  // a second connection of the main window
    ASSERT_TRUE(tester);

    auto answer =
        tester->call("detach_panel", R"({"panelId":"filmstrip","title":"Filmstrip","width":640,)"
                                     R"("height":360,"lang":"en","glassOpacity":0.9})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_NE(answer->find(R"("result":"detached-filmstrip")"), std::string::npos) << *answer;
    EXPECT_TRUE(host->has_window("detached-filmstrip"));
    ASSERT_TRUE(wait_for([&] { return server.activity("detached-filmstrip").calls >= 1; }))
        << "detached window page never called the bridge";

    // A frame from the main window reaches the detached window's page, not the main pages.
    answer = tester->call("undo_edit", "{}");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(wait_for(
        [&] { return events_sent(server, "detached-filmstrip", "zavren://frame-updated") == 1; }));
    EXPECT_EQ(events_sent(server, "main", "zavren://frame-updated"), 0u);

    std::this_thread::sleep_for(500ms);  // let both pages paint
    auto shot = display->get()->screenshot(test_artifacts_dir() / "studio-windows.png");
    EXPECT_TRUE(shot) << shot.error();

    // Redock: the window closes as by its close button and its destruction redocks again.
    answer = tester->call("redock_panel", R"({"panelId":"filmstrip"})");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(wait_for([&] { return !host->has_window("detached-filmstrip"); }, 10s));
    EXPECT_TRUE(studio.registry->panel_ids().empty());
    EXPECT_TRUE(
        wait_for([&] { return events_sent(server, "main", "zavren://panel-redocked") >= 4; }, 10s))
        << "two connections of main, two events each";
  });
  host->run();
  scenario.join();
  EXPECT_TRUE(fs::exists(test_artifacts_dir() / "studio-windows.png"));
}

TEST(StudioWindows, ProgramOpensItsWindowOnTheBundleAndStopsCleanly) {
  auto display = VirtualDisplay::start();
  if (!display) GTEST_SKIP() << "no virtual display: " << display.error();
  TempDir home;
  StudioProcessOptions options;
  options.home = home.path();
  options.no_window = false;
  options.display = (*display)->name();
  options.env = {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"NO_AT_BRIDGE", "1"}};
  StudioProcess studio(options);
  ASSERT_TRUE(studio.read_until("Window main sent its first command", 40s)) << studio.output;

  LaunchLink link;
  ASSERT_TRUE(read_launch_link(home.path(), link));
  auto client = WsClient::connect(window_connection(link));
  ASSERT_TRUE(client) << client.error();
  auto answer = (*client)->call(
      "detach_panel",
      R"({"panelId":"slider-inspector","title":"Sliders","width":420,"height":600})");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("result":"detached-slider-inspector")"), std::string::npos) << *answer;
  ASSERT_TRUE(studio.read_until("Window detached-slider-inspector sent its first command", 40s))
      << studio.output;
  std::this_thread::sleep_for(500ms);
  auto shot = (*display)->screenshot(test_artifacts_dir() / "studio-program-window.png");
  EXPECT_TRUE(shot) << shot.error();
  EXPECT_EQ(studio.stop(SIGTERM), 0) << studio.output;
}

}  // namespace
}  // namespace zavren::backend::testing
