/*
 * Drives the headless host through its public methods and checks the request log, window states,
 * notices and scripted results. Notices arrive on the host's own thread, so tests call settle()
 * before reading what a handler collected. Each test builds its own host, so no scripted answer or
 * failure carries over.
 */
#include "zavren/window_host/headless_window_host.hpp"

#include <gtest/gtest.h>

namespace zavren::window_host {
namespace {

WindowSpec spec(std::string label) {
  WindowSpec s;
  s.label = std::move(label);
  s.url = "http://127.0.0.1:1/index.html";
  s.title = "Zavren Studio";
  s.width = 1480;
  s.height = 920;
  return s;
}

TEST(HeadlessWindowHost, RecordsRequestsAndSendsTheDestroyedNoticeAfterAClose) {
  // Declared before the host so that they outlive it, as its callbacks write to them.
  std::vector<std::string> notices;
  std::vector<std::string> announced;
  HeadlessWindowHost host([&](const WindowSpec& s) { announced.push_back(s.url); });
  host.set_notice_handler([&](const WindowNotice& n) {
    if (n.kind == WindowNotice::Kind::Destroyed) notices.push_back("destroyed " + n.label);
  });
  ASSERT_TRUE(host.create_window(spec("main")));
  // The refused duplicate is still logged, hence "create main" twice in the list below, but it is
  // not announced, hence 2 announcements for 3 calls.
  EXPECT_FALSE(host.create_window(spec("main")));  // one window per label
  ASSERT_TRUE(host.create_window(spec("detached-filmstrip")));
  ASSERT_TRUE(host.minimize("detached-filmstrip"));
  ASSERT_TRUE(host.unminimize("detached-filmstrip"));
  ASSERT_TRUE(host.focus("main"));
  EXPECT_TRUE(host.window("main")->focused);
  EXPECT_FALSE(host.window("detached-filmstrip")->focused);
  EXPECT_FALSE(host.window("detached-filmstrip")->minimized);
  ASSERT_TRUE(host.toggle_maximize("main"));
  EXPECT_TRUE(*host.is_maximized("main"));
  // An unknown label fails, yet the request is logged.
  EXPECT_FALSE(host.focus("detached-nothing"));

  ASSERT_TRUE(host.request_close("detached-filmstrip"));
  // Two notices are pending or done by now, Resized from the toggle and Destroyed from the close.
  // Waiting for both makes it safe to read the vector, and the handler keeps just the second.
  host.settle();
  EXPECT_FALSE(host.has_window("detached-filmstrip"));
  EXPECT_EQ(notices, std::vector<std::string>{"destroyed detached-filmstrip"});
  EXPECT_EQ(announced.size(), 2u);
  EXPECT_EQ(host.requests(), (std::vector<std::string>{
                                 "create main", "create main", "create detached-filmstrip",
                                 "minimize detached-filmstrip", "unminimize detached-filmstrip",
                                 "focus main", "toggle-maximize main", "is-maximized main",
                                 "focus detached-nothing", "close detached-filmstrip"}));
}

// Each dialog kind has its own queue, so the three answers can be scripted together and used one
// by one.
TEST(HeadlessWindowHost, DialogsAnswerFromTheScriptAndCancelWithout) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(spec("main")));
  host.script_open_answer(std::vector<std::string>{"/photos/a.CR2", "/photos/b.jpg"});
  host.script_save_answer(std::string("/exports/a.jpg"));
  host.script_message_answer(true);
  auto opened = host.open_dialog("main", {});
  // Checks the result and then the optional inside it, since the next line reads through both.
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(opened->value().size(), 2u);
  // The first dereference unwraps the result, the second the optional path.
  EXPECT_EQ(**host.save_dialog("main", {}), "/exports/a.jpg");
  EXPECT_TRUE(*host.message_dialog("main", {}));
  // Nothing scripted: cancelled.
  EXPECT_FALSE(host.open_dialog("main", {})->has_value());
  EXPECT_FALSE(host.save_dialog("main", {})->has_value());
  EXPECT_FALSE(*host.message_dialog("main", {}));
}

TEST(HeadlessWindowHost, ScriptedFailureHitsTheNextRequestOfItsKindOnly) {
  HeadlessWindowHost host;
  host.fail_next("create", "no more windows");
  auto failed = host.create_window(spec("main"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no more windows");
  EXPECT_FALSE(host.has_window("main"));
  // Succeeds because the failure was used up, and because the failed call added no window that
  // would now count as a duplicate.
  EXPECT_TRUE(host.create_window(spec("main")));
}

// A quit asked before the loop starts is not lost: run() finds it and returns on the calling
// thread having served nothing (no request recorded, no notice handled), the quit stays in
// effect for a second run(), and the host still answers its owner afterwards.
TEST(HeadlessWindowHost, QuitBeforeRunReturnsAtOnce) {
  HeadlessWindowHost host;
  std::vector<std::string> noticed;
  host.set_notice_handler([&](const WindowNotice& n) { noticed.push_back(n.label); });
  host.quit();
  host.run();
  EXPECT_TRUE(host.requests().empty());
  // Nothing has been posted, so the target is 0 and this returns at once.
  host.settle();
  EXPECT_TRUE(noticed.empty());
  host.run();
  ASSERT_TRUE(host.create_window(spec("main")));
  // Quitting does not stop the notice thread, so this close is still delivered.
  host.destroy_as_user("main");
  host.settle();
  EXPECT_EQ(noticed, std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace zavren::window_host
