// Detached panel windows, event routing between windows (several connections per label), the
// engine mode and diagnostics, and the pages' window operations, on the headless window host.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "poisoned_lock.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/diagnostics.hpp"
#include "zavren/backend/window_manager.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {
namespace {

namespace json = contracts::json;
using namespace std::chrono_literals;

// The events a connection has been sent since the last look (also those that arrived while it
// waited for an answer): a call on it answers after every event queued to it before the call,
// so nothing still in flight is missed.
std::vector<std::string> events_of(WsClient& client) {
  auto answer = client.call("get_current_session_folder", "{}");
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  std::vector<std::string> out;
  for (const std::string& m : client.others) {
    json::Value v = parse(m);
    if (const json::Value* e = v.find("event"); e && e->as_string()) out.push_back(*e->as_string());
  }
  client.others.clear();
  return out;
}

std::size_t count_of(const std::vector<std::string>& events, std::string_view name) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), name));
}

std::string detach_args(std::string_view panel, std::string extra = "") {
  return std::string(R"({"panelId":)") + json::Value(std::string(panel)).to_compact() +
         R"(,"title":"Panel","width":400,"height":300)" + extra + "}";
}

TEST(DetachedWindows, FrameGoesToEveryOtherWindowAndEachOfItsConnections) {
  RunningStudio studio;
  auto main_a = studio.connect("main");
  auto main_b = studio.connect("main");  // the same window's page, reloaded
  ASSERT_TRUE(main_a && main_b);

  // With no detached window, a frame from "main" goes to nobody: main has it as its answer.
  auto answer = main_a->call("undo_edit", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), R"({"frame":1})");
  EXPECT_EQ(count_of(events_of(*main_a), "zavren://frame-updated"), 0u);
  EXPECT_EQ(count_of(events_of(*main_b), "zavren://frame-updated"), 0u);

  for (const char* panel : {"filmstrip", "slider-inspector"}) {
    answer = main_a->call("detach_panel", detach_args(panel));
    ASSERT_TRUE(answer);
    EXPECT_EQ(result_of(*answer), "\"detached-" + std::string(panel) + "\"");
  }
  auto film_a = studio.connect("detached-filmstrip");
  auto film_b = studio.connect("detached-filmstrip");
  auto sliders = studio.connect("detached-slider-inspector");
  ASSERT_TRUE(film_a && film_b && sliders);
  events_of(*main_a);
  events_of(*main_b);

  // From the filmstrip: main and the slider inspector, on every connection; no filmstrip page.
  answer = film_a->call("undo_edit", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(count_of(events_of(*main_a), "zavren://frame-updated"), 1u);
  EXPECT_EQ(count_of(events_of(*main_b), "zavren://frame-updated"), 1u);
  EXPECT_EQ(count_of(events_of(*sliders), "zavren://frame-updated"), 1u);
  EXPECT_EQ(count_of(events_of(*film_a), "zavren://frame-updated"), 0u);
  EXPECT_EQ(count_of(events_of(*film_b), "zavren://frame-updated"), 0u);

  // From main: both detached windows, each connection once; main's pages nothing.
  answer = main_b->call("undo_edit", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(count_of(events_of(*film_a), "zavren://frame-updated"), 1u);
  EXPECT_EQ(count_of(events_of(*film_b), "zavren://frame-updated"), 1u);
  EXPECT_EQ(count_of(events_of(*sliders), "zavren://frame-updated"), 1u);
  EXPECT_EQ(count_of(events_of(*main_a), "zavren://frame-updated"), 0u);
  EXPECT_EQ(count_of(events_of(*main_b), "zavren://frame-updated"), 0u);

  // Events for every window reach every connection, the sender's included.
  answer = sliders->call("broadcast_ui_preferences", R"({"payload":{"glassOpacity":0.9}})");
  ASSERT_TRUE(answer);
  for (WsClient* c : {main_a.get(), main_b.get(), film_a.get(), film_b.get()}) {
    EXPECT_EQ(count_of(events_of(*c), "zavren://prefs-sync"), 1u);
  }
  EXPECT_EQ(sliders->others.size(), 1u);

  // A failed holder of the registry's lock: frames reach only "main".
  poison(studio.registry->lock());
  answer = film_a->call("undo_edit", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(count_of(events_of(*main_a), "zavren://frame-updated"), 1u);
  EXPECT_EQ(count_of(events_of(*sliders), "zavren://frame-updated"), 0u);
}

TEST(DetachedWindows, DetachBuildsTheWindowOnceAndFocusesItAfterwards) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  auto answer = main->call(
      "detach_panel",
      R"({"panelId":"my panel!","title":"Filmstrip","width":100,"height":5000,"lang":"pl","glassOpacity":0.5})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), R"("detached-mypanel")");
  auto w = studio.headless->window("detached-mypanel");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.title, "Zavren Studio \u2014 Filmstrip");
  EXPECT_EQ(w->spec.width, 280.0);
  EXPECT_EQ(w->spec.height, 1000.0);
  EXPECT_EQ(w->spec.min_width, 260.0);
  EXPECT_EQ(w->spec.min_height, 180.0);
  // The id travels percent-encoded; the window's ticket binds its connection.
  const std::string prefix =
      studio.server->origin() + "/index.html?detached=my%20panel%21&lang=pl&glass=0.70&w=";
  EXPECT_EQ(w->spec.url.substr(0, prefix.size()), prefix) << w->spec.url;
  EXPECT_NE(w->spec.url.find("w=" + studio.server->open_window("detached-mypanel")),
            std::string::npos);
  EXPECT_EQ(main->others.size(), 1u);
  EXPECT_EQ(main->others[0], R"({"event":"zavren://panel-detached","payload":"my panel!"})");
  main->others.clear();

  // Again: the same window is brought forward; no second window and no event.
  answer = main->call("detach_panel", detach_args("my panel!"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), R"("detached-mypanel")");
  EXPECT_TRUE(main->others.empty());
  auto requests = studio.headless->requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(requests.end() - 3, requests.end()),
            (std::vector<std::string>{"unminimize detached-mypanel", "show detached-mypanel",
                                      "focus detached-mypanel"}));
  EXPECT_EQ(studio.registry->panel_ids(), std::vector<std::string>{"my panel!"});

  // Another id that reduces to the same label would share the window: refused.
  answer = main->call("detach_panel", detach_args("mypanel"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer),
            "Could not create detached window: panel \"mypanel\" would share the window "
            "detached-mypanel of panel \"my panel!\"");
  EXPECT_EQ(studio.registry->panel_ids(), std::vector<std::string>{"my panel!"});
}

TEST(DetachedWindows, DetachCallsAtOnceBuildOneWindow) {
  RunningStudio studio;
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 6; ++i) {
    pages.push_back(studio.connect("main"));
    ASSERT_TRUE(pages.back());
  }
  // Every page sends its call before any answer is read: the tasks run side by side.
  for (auto& page : pages) {
    page->send_text(R"({"id":1,"cmd":"detach_panel","args":)" + detach_args("filmstrip") + "}");
  }
  for (auto& page : pages) {
    std::size_t detached_events = 0;
    for (;;) {
      auto message = page->receive(5s);
      ASSERT_TRUE(message);
      if (message->find("zavren://panel-detached") != std::string::npos) ++detached_events;
      if (message->find("\"id\":1") == std::string::npos) continue;
      EXPECT_EQ(result_of(*message), R"("detached-filmstrip")");
      break;
    }
    // Each page hears of the one window once.
    EXPECT_EQ(detached_events + count_of(events_of(*page), "zavren://panel-detached"), 1u);
  }
  auto requests = studio.headless->requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "create detached-filmstrip"), 1);
  EXPECT_EQ(studio.registry->panel_ids(), std::vector<std::string>{"filmstrip"});
}

TEST(DetachedWindows, SizesGlassAndLanguageOfTheAddress) {
  struct Case {
    const char* extra;
    double width;
    double height;
    double want_width;
    double want_height;
    const char* query;
  };
  const Case cases[] = {
      {"", 600.5, 400, 600.5, 400, "lang=en&glass=0.78"},
      {R"(,"glassOpacity":3)", 2000, 100, 1200, 200, "lang=en&glass=1.00"},
      {R"(,"glassOpacity":0.5,"lang":"es")", 280, 200, 280, 200, "lang=es&glass=0.70"},
      {R"(,"lang":"a&b=c")", 300, 300, 300, 300, "lang=a%26b%3Dc&glass=0.78"},
  };
  int n = 0;
  for (const Case& c : cases) {
    RunningStudio studio;
    auto main = studio.connect("main");
    ASSERT_TRUE(main);
    const std::string panel = "p" + std::to_string(n++);
    const std::string args =
        R"({"panelId":")" + panel + R"(","title":"T","width":)" +
        json::Value(json::Number::from_float(c.width)).to_compact() + R"(,"height":)" +
        json::Value(json::Number::from_float(c.height)).to_compact() + c.extra + "}";
    auto answer = main->call("detach_panel", args);
    ASSERT_TRUE(answer);
    auto w = studio.headless->window("detached-" + panel);
    ASSERT_TRUE(w) << *answer;
    EXPECT_EQ(w->spec.width, c.want_width) << args;
    EXPECT_EQ(w->spec.height, c.want_height) << args;
    EXPECT_NE(w->spec.url.find("?detached=" + panel + "&" + c.query + "&w="), std::string::npos)
        << w->spec.url;
  }
}

TEST(DetachedWindows, RedockClosesTheWindowAndTheDestroyedNoticeRedocksAgain) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->call("detach_panel", detach_args("histogram")));
  auto panel = studio.connect("detached-histogram");
  ASSERT_TRUE(panel);
  events_of(*main);

  auto answer = main->call("redock_panel", R"({"panelId":"histogram"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), "null");
  studio.headless->settle();
  EXPECT_FALSE(studio.headless->has_window("detached-histogram"));
  EXPECT_TRUE(studio.registry->panel_ids().empty());
  // One from the command, one from the window's destruction.
  EXPECT_EQ(count_of(events_of(*main), "zavren://panel-redocked"), 2u);
  // The bridge forgot the window: its page is disconnected and its ticket opens nothing.
  EXPECT_FALSE(panel->call("get_current_session_folder", "{}", 2s));

  // A panel without a window: null, and the event once.
  answer = main->call("redock_panel", R"({"panelId":"navigator"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), "null");
  // Events for every window reach the sender before its answer.
  ASSERT_EQ(main->others.size(), 1u);
  EXPECT_EQ(main->others[0], R"({"event":"zavren://panel-redocked","payload":"navigator"})");
}

TEST(DetachedWindows, UserClosingTheWindowRedocksOnce) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->call("detach_panel", detach_args("filmstrip")));
  events_of(*main);
  studio.headless->destroy_as_user("detached-filmstrip");
  studio.headless->settle();
  EXPECT_TRUE(studio.registry->panel_ids().empty());
  EXPECT_EQ(count_of(events_of(*main), "zavren://panel-redocked"), 1u);

  // It can be detached again, with a new window and a new event.
  auto answer = main->call("detach_panel", detach_args("filmstrip"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(count_of(events_of(*main), "zavren://panel-detached"), 1u);
  EXPECT_TRUE(studio.headless->has_window("detached-filmstrip"));
}

TEST(DetachedWindows, HostFailuresAnswerTheirTextsAndChangeNothing) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  studio.headless->fail_next("create", "out of windows");
  auto answer = main->call("detach_panel", detach_args("filmstrip"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "Could not create detached window: out of windows");
  EXPECT_TRUE(studio.registry->panel_ids().empty());
  EXPECT_TRUE(main->others.empty());

  ASSERT_TRUE(main->call("detach_panel", detach_args("filmstrip")));
  events_of(*main);
  studio.headless->fail_next("close", "window busy");
  answer = main->call("redock_panel", R"({"panelId":"filmstrip"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "Could not close detached window: window busy");
  EXPECT_EQ(studio.registry->panel_ids(), std::vector<std::string>{"filmstrip"});
  EXPECT_EQ(count_of(events_of(*main), "zavren://panel-redocked"), 0u);

  answer = main->call("detach_panel", R"({"panelId":"x","title":"T","width":"wide","height":1})");
  ASSERT_TRUE(answer);
  EXPECT_NE(error_of(*answer).find("invalid args"), std::string::npos) << *answer;
}

TEST(EngineMode, DiagnosticsReportAndModeSwitchToEveryWindow) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->call("detach_panel", detach_args("scopes")));
  auto panel = studio.connect("detached-scopes");
  ASSERT_TRUE(panel);
  events_of(*main);

  auto answer = main->call("get_diagnostics", "{}");
  ASSERT_TRUE(answer);
  json::Value report = parse(result_of(*answer));
  EXPECT_EQ(*report.find("appVersion")->as_string(), "1.0.0");
  EXPECT_EQ(*report.find("activeMode")->as_string(), "local_ai_offline");
  EXPECT_EQ(*report.find("activeProviderName")->as_string(),
            "Zavren Local ONNX AI Engine (100% Offline)");
  EXPECT_EQ(report.find("dagSchedule")->as_array()->size(), 8u);
  EXPECT_EQ(report.find("detachedPanels")->to_compact(), R"(["scopes"])");
  EXPECT_EQ(*report.find("dbJournalMode")->as_string(), "wal");

  answer = panel->call("set_engine_mode", R"({"mode":"pure_math"})");
  ASSERT_TRUE(answer);
  report = parse(result_of(*answer));
  EXPECT_EQ(*report.find("activeProviderName")->as_string(),
            "Zavren Pure Mathematical Studio Engine (0% AI)");
  std::vector<std::string> ids;
  for (const json::Value& c : *report.find("capabilities")->as_array()) {
    ids.push_back(*c.find("id")->as_string());
  }
  EXPECT_EQ(ids,
            (std::vector<std::string>{"pure_acescg_raw", "pure_dodge_burn_heal",
                                      "pure_freq_separation", "pure_lab_skin", "pure_manual_masks",
                                      "pure_manual_mls", "pure_wavelet_denoise_expand"}));
  // Every window hears of it, the sender too, with the same report.
  ASSERT_EQ(panel->others.size(), 1u);
  EXPECT_EQ(parse(panel->others[0]).find("payload")->to_compact(), report.to_compact());
  EXPECT_EQ(count_of(events_of(*main), "zavren://mode-changed"), 1u);

  // Again in pure_math: stored again, event again.
  ASSERT_TRUE(main->call("set_engine_mode", R"({"mode":"pure_math"})"));
  EXPECT_EQ(main->others.size(), 1u);

  // The photo analysis goes back to the AI engine and says so to every window.
  events_of(*panel);
  EXPECT_TRUE(enter_ai_mode_for_analysis(studio.app.get(), studio.state, studio.registry.get()));
  EXPECT_FALSE(enter_ai_mode_for_analysis(studio.app.get(), studio.state, studio.registry.get()));
  EXPECT_EQ(count_of(events_of(*panel), "zavren://mode-changed"), 1u);
  answer = main->call("get_diagnostics", "{}");
  EXPECT_EQ(*parse(result_of(*answer)).find("activeMode")->as_string(), "local_ai_offline");

  answer = main->call("set_engine_mode", R"({"mode":"turbo"})");
  ASSERT_TRUE(answer);
  EXPECT_NE(error_of(*answer).find("invalid args"), std::string::npos) << *answer;

  // A failed holder of the Graph lock fails the report, not the stored mode.
  poison(studio.state->graph);
  answer = main->call("set_engine_mode", R"({"mode":"pure_math"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "Graph lock poisoned");
  EXPECT_EQ(**studio.state->mode.lock(), bridge_records::EngineMode::PureMath);
  poison(studio.state->mode);
  answer = main->call("get_diagnostics", "{}");
  EXPECT_EQ(error_of(*answer), "Mode lock poisoned");
}

TEST(WindowOperations, PagesActOnTheirOwnWindowAndDialogsAnswerFromTheHost) {
  RunningStudio studio;
  ASSERT_TRUE(studio.shell->open_main_window());
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->call("detach_panel", detach_args("filmstrip")));
  auto panel = studio.connect("detached-filmstrip");
  ASSERT_TRUE(panel);

  // Without a display there is no chooser to show: the page is told so and asks for a path.
  auto answer = main->call("shell:dialog.available", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), "false");

  studio.headless->script_open_answer(std::vector<std::string>{"/shoot/IMG_1.CR2", "/shoot/é.jpg"});
  answer = main->call(
      "shell:dialog.open",
      R"({"title":"Open","multiple":true,"filters":[{"name":"Photos","extensions":["cr2","jpg"]}]})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), R"(["/shoot/IMG_1.CR2","/shoot/é.jpg"])");
  answer = main->call("shell:dialog.save", R"({"defaultPath":"bride_zavren.jpg"})");
  EXPECT_EQ(result_of(*answer), "null");  // cancelled
  studio.headless->script_message_answer(true);
  answer = main->call("shell:dialog.message", R"({"message":"Delete?","buttons":"yesNo"})");
  EXPECT_EQ(result_of(*answer), "true");

  // The panel's page maximises its own window, whatever it names; the resize is told to it alone.
  answer = panel->call("shell:window.toggle_maximize", R"({"label":"main"})");
  ASSERT_TRUE(answer);
  studio.headless->settle();
  EXPECT_TRUE(studio.headless->window("detached-filmstrip")->maximized);
  EXPECT_FALSE(studio.headless->window("main")->maximized);
  answer = panel->call("shell:window.is_maximized", "{}");
  EXPECT_EQ(result_of(*answer), "true");
  auto panel_events = events_of(*panel);
  EXPECT_EQ(count_of(panel_events, "zavren://window-resized"), 1u);
  EXPECT_EQ(count_of(events_of(*main), "zavren://window-resized"), 0u);

  // Dropped files reach the window they were dropped on, as native paths.
  studio.headless->drop_files("main", {"/shoot/IMG_2.CR2"});
  studio.headless->settle();
  main->others.clear();
  ASSERT_TRUE(main->call("get_current_session_folder", "{}"));
  ASSERT_EQ(main->others.size(), 1u);
  EXPECT_EQ(main->others[0],
            R"({"event":"zavren://window-file-drop","payload":{"paths":["/shoot/IMG_2.CR2"]}})");
  EXPECT_EQ(count_of(events_of(*panel), "zavren://window-file-drop"), 0u);

  answer = main->call("shell:window.fly", "{}");
  EXPECT_EQ(error_of(*answer), "Command shell:window.fly not found");
}

}  // namespace
}  // namespace zavren::backend::testing
