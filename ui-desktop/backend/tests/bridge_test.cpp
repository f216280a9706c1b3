// The studio spoken to over its real loopback socket, as the windows (and attackers) would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/embedded_bundle.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {
namespace {

namespace json = contracts::json;
using namespace std::chrono_literals;

TEST(Bridge, CommandsAnswerOverTheSocket) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  auto answer = main->call("get_current_session_folder", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(result_of(*answer), "null");

  answer = main->call("inspect_path_kind", R"({"path":"/no/such/dir/IMG_0001.CR3"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      *answer,
      R"({"id":2,"ok":true,"result":{"path":"/no/such/dir/IMG_0001.CR3","isDirectory":false,"parentFolder":"/no/such/dir"}})");

  // A call without "args" reads as an empty arguments object.
  main->send_text(R"({"id":"s-1","cmd":"get_current_session_folder"})");
  auto reply = main->receive(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"id":"s-1","ok":true,"result":null})");

  // With nothing more to come, a wait for a message ends at its time limit, as a failure.
  auto nothing = main->receive(100ms);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "receive: timed out");
}

TEST(Bridge, TimelineAndLensDatabaseCommands) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  auto step = [](const char* id, const char* label, const char* kind, bool enabled) {
    TimelineStep s;
    s.id = id;
    s.label = label;
    s.kind = kind;
    s.enabled = enabled;
    return s;
  };
  ((*studio.state->document.lock())->timeline) = {step("a", "Exposure", "develop", true),
                                                  step("b", "Backdrop", "backdrop", false)};
  (*studio.state->document.lock())->timeline_cursor =
      7;  // beyond the steps: limited to their number
  auto answer = main->call("timeline_get_state", "{}");
  ASSERT_TRUE(answer);
  json::Value timeline = parse(result_of(*answer));
  EXPECT_EQ(timeline.find("cursor")->to_compact(), "2");
  EXPECT_EQ(timeline.find("total")->to_compact(), "2");
  EXPECT_EQ(timeline.find("canUndo")->to_compact(), "true");
  EXPECT_EQ(timeline.find("canRedo")->to_compact(), "false");
  ASSERT_EQ(timeline.find("steps")->as_array()->size(), 2u);
  // With no photo open a timeline change answers the replay's error; the change stays.
  answer = main->call("timeline_toggle_step", R"({"opId":"a"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "No image loaded");
  EXPECT_FALSE(((*studio.state->document.lock())->timeline)[0].enabled);

  answer = main->call("optics_get_db_stats", "{}");
  ASSERT_TRUE(answer);
  json::Value stats = parse(result_of(*answer));
  ASSERT_NE(stats.find("cameraCount"), nullptr) << *answer;
  ASSERT_NE(stats.find("lensMakers"), nullptr);
  ASSERT_NE(stats.find("dbSource"), nullptr);

  // Without a limit the searches stop at 80 lenses and 60 cameras; maker null is no filter.
  answer = main->call("optics_search_lenses", R"({"query":"","maker":null})");
  ASSERT_TRUE(answer);
  const std::size_t lenses = parse(result_of(*answer)).as_array()->size();
  EXPECT_LE(lenses, 80u);
  answer = main->call("optics_search_cameras", R"({"query":""})");
  ASSERT_TRUE(answer);
  EXPECT_LE(parse(result_of(*answer)).as_array()->size(), 60u);
  answer = main->call("optics_search_lenses", R"({"query":"","limit":3})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(parse(result_of(*answer)).as_array()->size(), std::min<std::size_t>(lenses, 3));

  // Matching the open photo's lens: none open, then one with a known camera and lens.
  answer = main->call("optics_auto_match_current", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "No image loaded");
  raw_io::ImageMeta meta;
  meta.exif.camera_make = "Canon";
  meta.exif.camera_model = "Canon EOS 5D Mark II";
  meta.exif.lens_model = "Canon EF 50mm f/1.8 II";
  meta.exif.focal_length_mm = 50.0f;
  meta.exif.aperture_f = 2.8f;
  (*studio.state->document.lock())->meta = meta;
  answer = main->call("optics_auto_match_current", "{}");
  ASSERT_TRUE(answer);
  json::Value match = parse(result_of(*answer));
  ASSERT_NE(match.find("confidence"), nullptr) << *answer;
  EXPECT_EQ(match.find("detectedFocalMm")->to_compact(), "50.0") << *answer;

  answer = main->call("optics_search_cameras", R"({"query":"x","limit":-1})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      error_of(*answer),
      "invalid args `limit` for command `optics_search_cameras`: invalid value: integer `-1`, "
      "expected usize");
}

TEST(Bridge, WorkspacePresetsSaveAndLoad) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  auto answer = main->call("load_workspace_presets", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), "[]");
  const std::string preset =
      R"({"id":"custom-1","name":"Retouch","leftWidth":282,"rightWidth":340,"bottomHeight":180,)"
      R"("leftCollapsed":false,"rightCollapsed":true,"bottomCollapsed":false,"glassOpacity":0.78})";
  // Whole sizes come back in the 64-bit float form.
  const std::string stored =
      R"({"id":"custom-1","name":"Retouch","leftWidth":282.0,"rightWidth":340.0,)"
      R"("bottomHeight":180.0,"leftCollapsed":false,"rightCollapsed":true,"bottomCollapsed":false,)"
      R"("glassOpacity":0.78})";
  answer = main->call("save_workspace_preset", R"({"preset":)" + preset + "}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"id":2,"ok":true,"result":[)" + stored + "]}");
  answer = main->call("load_workspace_presets", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"id":3,"ok":true,"result":[)" + stored + "]}");
  answer = main->call("save_workspace_preset", R"({"preset":{"id":"x"}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer),
            "invalid args `preset` for command `save_workspace_preset`: missing field `name`");
}

TEST(Bridge, FailuresCarryTheirFixedTexts) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"layers_get_stat", "{}", "Command layers_get_stat not found"},
      {"Get_diagnostics", "{}", "Command Get_diagnostics not found"},
      {"rotate_current_image", R"({"deltaDeg":"90"})",
       "invalid args `deltaDeg` for command `rotate_current_image`: invalid type: string \"90\", "
       "expected i32"},
      {"timeline_jump_to", R"({"index":2.5})",
       "invalid args `index` for command `timeline_jump_to`: invalid type: floating point `2.5`, "
       "expected usize"},
      {"brush_update_stroke", "{}",
       "invalid args `strokeId` for command `brush_update_stroke`: command brush_update_stroke "
       "missing required key strokeId"},
      // The job throws: the command's own prefix and the failure's text.
      {"rotate_current_image", R"({"deltaDeg":90})", "Rotate image worker error: boom"},
      // A body's error text goes out unchanged.
      {"open_image_file", R"({"path":"/x.jpg"})", "No such photo"},
      // A timeline change with no photo open: the replay's own text.
      {"timeline_jump_to", R"({"index":2})", "No image loaded"},
  };
  for (const Case& c : cases) {
    auto answer = main->call(c.cmd, c.args);
    ASSERT_TRUE(answer) << c.cmd << ": " << answer.error();
    EXPECT_EQ(error_of(*answer), c.error) << c.cmd << " " << c.args;
  }
}

TEST(Bridge, AnswersComeBackInFinishingOrderMatchedById) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  main->send_text(R"({"id":1,"cmd":"get_current_snapshot","args":{"delayMs":300}})");
  main->send_text(R"({"id":2,"cmd":"get_current_snapshot","args":{"delayMs":0}})");
  main->send_text(R"({"id":3,"cmd":"get_current_session_folder","args":{}})");
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    auto m = main->receive(5s);
    ASSERT_TRUE(m) << m.error();
    json::Value v = parse(*m);
    order.push_back(v.find("id")->to_compact());
    if (order.back() == "1") {
      EXPECT_EQ(result_of(*m), R"({"slept":300})");
    } else if (order.back() == "2") {
      EXPECT_EQ(result_of(*m), R"({"slept":0})");
    }
  }
  // The slow call, sent first, answers last.
  EXPECT_EQ(order.back(), "1");
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
            (std::set<std::string>{"1", "2", "3"}));
}

TEST(Bridge, FrameEventsReachTheOtherWindowsBeforeTheAnswer) {
  RunningStudio studio;
  auto main = studio.connect("main");
  auto panel = studio.connect("detached-histogram");
  ASSERT_TRUE(main && panel);

  // The sender gets the frame as its answer and no event; the other window gets the event.
  auto answer = panel->call("undo_edit", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), R"({"frame":1})");
  EXPECT_TRUE(panel->others.empty());
  auto event = main->receive(5s);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, R"({"event":"zavren://frame-updated","payload":{"frame":1}})");

  // Events to every window, including the sender, come before the sender's answer.
  answer = main->call("broadcast_ui_preferences", R"({"payload":{"lang":"pl"}})");
  ASSERT_TRUE(answer);
  ASSERT_EQ(main->others.size(), 1u);
  EXPECT_EQ(main->others[0], R"({"event":"zavren://prefs-sync","payload":{"lang":"pl"}})");
  auto synced = panel->receive(5s);
  ASSERT_TRUE(synced);
  EXPECT_EQ(*synced, main->others[0]);
}

TEST(Bridge, WindowLabelComesFromTheTicketNotFromTheCall) {
  RunningStudio studio;
  auto main = studio.connect("main");
  auto panel = studio.connect("detached-histogram");
  ASSERT_TRUE(main && panel);
  // The panel claims to be "main" in its call: the frame event still goes to the real main
  // window and not back to the panel.
  panel->send_text(R"({"id":7,"cmd":"undo_edit","args":{},"window":"main","label":"main"})");
  auto answer = panel->receive(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), R"({"frame":1})");
  auto event = main->receive(5s);
  ASSERT_TRUE(event);
  EXPECT_NE(event->find("frame-updated"), std::string::npos);

  // A ticket the server never issued opens no connection.
  WsConnectOptions forged;
  forged.port = studio.port();
  forged.ticket = "main";
  forged.cookie = studio.cookie();
  EXPECT_FALSE(WsClient::connect(forged));
}

TEST(Bridge, ClosedWindowTicketNoLongerConnects) {
  RunningStudio studio;
  const std::string ticket = studio.server->open_window("detached-chat");
  EXPECT_EQ(studio.server->open_window("detached-chat"), ticket);  // reloads reuse it
  studio.server->close_window("detached-chat");
  WsConnectOptions o;
  o.port = studio.port();
  o.ticket = ticket;
  o.cookie = studio.cookie();
  EXPECT_FALSE(WsClient::connect(o));
}

TEST(Bridge, MultiMegabyteMessagesBothWays) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  // 8 MB of arguments in, 6 MB of answer out.
  std::string big_args =
      R"({"path":"/out.psd","bytes":6000000,"padding":")" + std::string(8'000'000, 'p') + "\"}";
  auto answer = main->call("layers_export_psd", big_args, 30s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->size(), 6'000'000u + std::string(R"({"id":1,"ok":true,"result":""})").size())
      << answer->substr(0, 200);
}

TEST(BridgeSecurity, TheIdBeforeAFaultInAMessageIsRead) {
  struct Case {
    const char* text;
    const char* id;
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"x","args":{"s":"\udc00"}})", "7"},
      {R"({ "id" : "a\"b" , "args":[1,2,)", R"("a\"b")"},
      {R"({"cmd":"x","args":{"deep":[{"a":1}]},"id":12.5,"more":)", "12.5"},
      {R"({"args":"\ud800","id":3})", "null"},  // the fault comes first
      {R"({"id":{"x":1},"cmd":"\ud800"})", "null"},
      {R"({"id":null})", "null"},
      {"not json", "null"},
      {"", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_id_before_fault(c.text), c.id) << c.text;
}

TEST(Bridge, MalformedMessagesAreAnsweredNotFatal) {
  RunningStudio studio;
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  main->send_text("not json");
  auto m = main->receive(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, R"({"id":null,"ok":false,"error":"Invalid bridge message: not a JSON object"})");
  main->send_text(R"({"id":5,"args":{}})");
  m = main->receive(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, R"({"id":5,"ok":false,"error":"Invalid bridge message: missing cmd"})");
  // A page's text with a lone surrogate (JSON.stringify writes it as an escape) is no JSON the
  // studio reads, but the id before it is: the call is answered instead of left waiting.
  main->send_text(R"({"id":6,"cmd":"layers_add_text","args":{"text":"\ud83d"}})");
  m = main->receive(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, R"({"id":6,"ok":false,"error":"Invalid bridge message: not a JSON object"})");
  auto answer = main->call("get_current_session_folder", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(result_of(*answer), "null");
}

// ---- serving the bundle ------------------------------------------------------------------------

std::string get(std::uint16_t port, const std::string& target, const std::string& extra) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + extra + "\r\n";
}

// The exchange answers a page of the studio's own that moves on, not a redirect: a browser drops
// a strict cookie set on a redirect chain that began on another site (the launch page is a
// file). Wherever the request pointed, the page only ever leads to the studio's "/index.html".
TEST(BridgeServing, TokenInTheAddressBecomesAStrictCookieAndAPageThatMovesOn) {
  RunningStudio studio;
  struct Case {
    std::string target;
    std::string destination;
  };
  const std::string t = "token=" + studio.token;
  const std::vector<Case> cases = {
      {"/index.html?w=abc&" + t, "/index.html?w=abc"},
      {"/?" + t + "&w=abc&lang=pl&glass=0.80", "/index.html?w=abc&amp;lang=pl&amp;glass=0.80"},
      {"//evil.example/?" + t, "/index.html"},
      {"//evil.example/index.html?w=abc&" + t, "/index.html?w=abc"},
      {"/assets/x.js?w=a'b&" + t, "/index.html"},
  };
  for (const Case& c : cases) {
    auto reply = raw_http(studio.port(), get(studio.port(), c.target, ""));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200) << c.target;
    EXPECT_EQ(reply->headers.count("location"), 0u) << c.target;
    EXPECT_EQ(reply->headers["set-cookie"], "zavren_token_" + std::to_string(studio.port()) + "=" +
                                                studio.token +
                                                "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_NE(reply->body.find("href=\"" + c.destination + "\""), std::string::npos)
        << c.target << "\n"
        << reply->body;
    EXPECT_EQ(reply->body.find("evil"), std::string::npos) << c.target;
    EXPECT_EQ(reply->body.find(studio.token), std::string::npos) << c.target;
    // Its one script runs by the nonce of this answer, nothing else may.
    const std::string& csp = reply->headers["content-security-policy"];
    const std::size_t at = csp.find("'nonce-");
    ASSERT_NE(at, std::string::npos) << csp;
    const std::string nonce = csp.substr(at + 7, csp.find('\'', at + 7) - at - 7);
    EXPECT_NE(reply->body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_EQ(reply->headers["x-frame-options"], "DENY");
  }
}

TEST(BridgeServing, PageIsServedBrotliOrPlain) {
  RunningStudio studio;
  const std::string cookie = "Cookie: " + studio.cookie() + "\r\n";
  const BundleAsset* index = find_bundle_asset("/index.html");
  ASSERT_NE(index, nullptr);
  auto plain = decompress_asset(*index);
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find("<title>Zavren Studio</title>"), std::string::npos);

  auto br =
      raw_http(studio.port(), get(studio.port(), "/", cookie + "Accept-Encoding: gzip, br\r\n"));
  ASSERT_TRUE(br);
  EXPECT_EQ(br->status, 200);
  EXPECT_EQ(br->headers["content-encoding"], "br");
  EXPECT_EQ(br->headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(br->body, std::string(index->brotli));
  // The interface runs under a policy of its own origin (pictures also from data: URLs, the
  // socket of this studio) and is never shown in another page's frame.
  EXPECT_EQ(br->headers["content-security-policy"], page_security_policy(studio.port()));
  EXPECT_NE(br->headers["content-security-policy"].find(
                "connect-src 'self' ws://127.0.0.1:" + std::to_string(studio.port()) + ";"),
            std::string::npos);
  EXPECT_EQ(br->headers["x-frame-options"], "DENY");

  for (const char* encodings : {"", "Accept-Encoding: gzip\r\n", "Accept-Encoding: br;q=0\r\n"}) {
    auto reply = raw_http(studio.port(), get(studio.port(), "/index.html", cookie + encodings));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << encodings;
    EXPECT_EQ(reply->headers.count("content-encoding"), 0u) << encodings;
    EXPECT_EQ(reply->body, *plain) << encodings;
  }

  // Nothing outside the bundle is reachable, however the path is spelled.
  for (const char* target :
       {"/etc/passwd", "/../../etc/passwd", "/%2e%2e/etc/passwd", "/index.htm"}) {
    auto reply = raw_http(studio.port(), get(studio.port(), target, cookie));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404) << target;
  }
}

// ---- an attacker on the same machine
// -------------------------------------------------------------

TEST(BridgeSecurity, RequestsWithoutTheStudiosTokenHostOrOriginAreRefused) {
  RunningStudio studio;
  const std::uint16_t port = studio.port();
  const std::string p = std::to_string(port);
  const std::string good_cookie = "Cookie: " + studio.cookie() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
  };
  const std::string wrong = std::string(studio.token.size(), '0');
  const std::string name = token_cookie_name(port);
  const std::vector<Case> cases = {
      {"no token", get(port, "/index.html", "")},
      {"wrong token in the address", get(port, "/index.html?token=" + wrong, "")},
      {"wrong token cookie", get(port, "/index.html", "Cookie: " + name + "=" + wrong + "\r\n")},
      {"token prefix", get(port, "/index.html?token=" + studio.token.substr(0, 10), "")},
      {"token under the name of another port",
       get(port, "/index.html",
           "Cookie: " + token_cookie_name(port + 1) + "=" + studio.token + "\r\n")},
      {"token under the old port-less name",
       get(port, "/index.html", "Cookie: zavren_token=" + studio.token + "\r\n")},
      {"foreign origin", get(port, "/index.html", good_cookie + "Origin: http://evil.example\r\n")},
      {"foreign host (DNS rebinding)", "GET /index.html HTTP/1.1\r\nHost: evil.example:" + p +
                                           "\r\nConnection: close\r\n" + good_cookie + "\r\n"},
      {"localhost is another origin", "GET /index.html HTTP/1.1\r\nHost: localhost:" + p +
                                          "\r\nConnection: close\r\n" + good_cookie + "\r\n"},
      {"no host", "GET /index.html HTTP/1.0\r\n" + good_cookie + "\r\n"},
  };
  for (const Case& c : cases) {
    auto reply = raw_http(port, c.request);
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    EXPECT_EQ(reply->status, 403) << c.what;
    EXPECT_EQ(reply->headers.count("set-cookie"), 0u) << c.what;
    EXPECT_EQ(reply->body.find("<html"), std::string::npos) << c.what;
  }
}

TEST(BridgeSecurity, WebSocketUpgradeNeedsCookieOriginHostAndTicket) {
  RunningStudio studio;
  const std::uint16_t port = studio.port();
  const std::string p = std::to_string(port);
  const std::string ticket = studio.server->open_window("main");
  auto upgrade = [&](const std::string& host, const std::string& target, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           extra + "\r\n";
  };
  const std::string host = "127.0.0.1:" + p;
  const std::string origin = "Origin: http://127.0.0.1:" + p + "\r\n";
  const std::string cookie = "Cookie: " + studio.cookie() + "\r\n";
  const std::string target = "/bridge?window=" + ticket;
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"all present", upgrade(host, target, origin + cookie), 101},
      {"no cookie", upgrade(host, target, origin), 403},
      {"token only in the address", upgrade(host, target + "&token=" + studio.token, origin), 403},
      {"wrong cookie",
       upgrade(host, target,
               origin + "Cookie: " + token_cookie_name(port) + "=" + std::string(64, 'a') + "\r\n"),
       403},
      {"no origin", upgrade(host, target, cookie), 403},
      {"foreign origin", upgrade(host, target, "Origin: http://evil.example\r\n" + cookie), 403},
      {"null origin", upgrade(host, target, "Origin: null\r\n" + cookie), 403},
      {"foreign host", upgrade("evil.example:" + p, target, origin + cookie), 403},
      {"no ticket", upgrade(host, "/bridge", origin + cookie), 403},
      {"label instead of ticket", upgrade(host, "/bridge?window=main", origin + cookie), 403},
  };
  for (const Case& c : cases) {
    auto reply = raw_http(port, c.request);
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.what;
  }
}

// Browsers do not keep cookies apart by port: another local server on 127.0.0.1 receives the
// studio's cookie, and with it the token, from the user's browser. That alone opens no window's
// connection and runs no command: all it can fetch is the interface bundle, the same for every
// run, and no answer names a window's ticket, which the studio hands only to its own windows in
// their addresses and which the socket demands beside the cookie.
TEST(BridgeSecurity, TheCookieAloneGivesNoTicketAndNoCommand) {
  RunningStudio studio;
  const std::uint16_t port = studio.port();
  const std::string p = std::to_string(port);
  const std::vector<std::string> tickets = {studio.server->open_window("main"),
                                            studio.server->open_window("detached-chat")};
  const std::string cookie = "Cookie: " + studio.cookie() + "\r\n";
  std::vector<std::string> targets = {"/", "/?token=" + studio.token,
                                      "/index.html?detached=chat&token=" + studio.token, "/bridge",
                                      "/bridge?window=" + tickets[0]};
  for (std::string_view path : bundle_paths()) targets.emplace_back(path);
  for (const std::string& target : targets) {
    auto reply = raw_http(port, get(port, target, cookie));
    ASSERT_TRUE(reply) << target << ": " << reply.error();
    for (const std::string& ticket : tickets) {
      EXPECT_EQ(reply->body.find(ticket), std::string::npos) << target;
      for (const auto& [name, value] : reply->headers) {
        EXPECT_EQ(value.find(ticket), std::string::npos) << target << " " << name;
      }
    }
  }
  // The socket's path answers no command over plain HTTP.
  for (const std::string& target : {std::string("/bridge"), "/bridge?window=" + tickets[0]}) {
    auto reply = raw_http(port, get(port, target, cookie));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404) << target;
    const std::string command = R"({"id":1,"cmd":"get_current_session_folder","args":{}})";
    auto posted = raw_http(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                                     "\r\nConnection: close\r\n" + cookie +
                                     "Content-Type: application/json\r\nContent-Length: " +
                                     std::to_string(command.size()) + "\r\n\r\n" + command);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405) << target;
    EXPECT_EQ(posted->body.find("\"ok\""), std::string::npos) << target;
  }
  // Nor does the cookie stand in for a ticket on the socket.
  for (const std::string& guess : {studio.token, generate_bridge_token(), std::string("main")}) {
    WsConnectOptions o;
    o.port = port;
    o.ticket = guess;
    o.cookie = studio.cookie();
    EXPECT_FALSE(WsClient::connect(o)) << guess;
  }
}

// Under a host name of its own the bridge answers that name only: the browser then keeps the
// studio's cookie for that name and sends it to no other server of 127.0.0.1.
TEST(BridgeSecurity, UnderItsOwnHostNameTheBridgeAnswersNothingElse) {
  BridgeOptions options;
  options.token = generate_bridge_token();
  options.host_name = generate_bridge_host_name();
  options.on_call = [](BridgeCall) {};
  auto started = BridgeServer::start(options);
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<BridgeServer> server = std::move(*started);
  const std::uint16_t port = server->port();
  const std::string served = bridge_host_name_for_port(options.host_name, port);
  const std::string named = served + ":" + std::to_string(port);
  EXPECT_EQ(server->origin(), "http://" + named);
  const std::string ticket = server->open_window("main");
  const std::string cookie = token_cookie_name(port) + "=" + options.token;
  auto request = [&](const std::string& host, const std::string& target, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra +
           "\r\n";
  };
  const std::string exchange = "/index.html?w=" + ticket + "&token=" + options.token;

  // The launch page's exchange under the name sets the cookie; the page may reach the socket of
  // that name only.
  auto traded = raw_http(port, request(named, exchange, ""));
  ASSERT_TRUE(traded);
  EXPECT_EQ(traded->status, 200);
  EXPECT_EQ(traded->headers["set-cookie"].rfind(cookie + ";", 0), 0u);
  EXPECT_EQ(traded->headers["set-cookie"].find("Domain"), std::string::npos);
  auto page = raw_http(port, request(named, "/index.html", "Cookie: " + cookie + "\r\n"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->headers["content-security-policy"], page_security_policy(port, served));
  EXPECT_NE(page->headers["content-security-policy"].find("ws://" + named + ";"),
            std::string::npos);

  // Under 127.0.0.1 (or plain "localhost") nothing is served, token or cookie.
  for (const std::string& host :
       {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)}) {
    for (const std::string& extra : {std::string(), "Cookie: " + cookie + "\r\n"}) {
      auto reply = raw_http(port, request(host, exchange, extra));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 403) << host;
      EXPECT_EQ(reply->headers.count("set-cookie"), 0u) << host;
    }
  }

  WsConnectOptions o;
  o.port = port;
  o.ticket = ticket;
  o.cookie = cookie;
  EXPECT_FALSE(WsClient::connect(o));  // the loopback address
  o.host = named;
  o.origin = "http://" + named;
  auto client = WsClient::connect(o);
  ASSERT_TRUE(client) << client.error();
  o.origin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_FALSE(WsClient::connect(o));  // a page of 127.0.0.1
}

TEST(BridgeSecurity, HostNamesAreFreshAndOfOneForm) {
  const std::string a = generate_bridge_host_name();
  const std::string b = generate_bridge_host_name();
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_bridge_host_name(a)) << a;
  EXPECT_EQ(a.size(), std::string("zavren-.localhost").size() + 32);
  for (const char* name : {"", "127.0.0.1", "localhost", "zavren-.localhost",
                           "zavren-0123456789abcdef0123456789ABCDEF.localhost",
                           "zavren-0123456789abcdef0123456789abcdef.localhost.evil.example",
                           "evil-0123456789abcdef0123456789abcdef.localhost",
                           "zavren-0123456789abcdef0123456789abcdef.localhost\n"}) {
    EXPECT_FALSE(is_bridge_host_name(name)) << name;
  }
  EXPECT_TRUE(is_bridge_host_name("zavren-0123456789abcdef0123456789abcdef.localhost"));
  // Served under a name that carries the port: a server on another run's port is never sent
  // this run's cookie.
  EXPECT_EQ(bridge_host_name_for_port(a, 47123), a.substr(0, a.size() - 10) + "-47123.localhost");
  EXPECT_NE(bridge_host_name_for_port(a, 47123), bridge_host_name_for_port(a, 47124));
  EXPECT_EQ(bridge_host_name_for_port("127.0.0.1", 47123), "127.0.0.1");
}

TEST(BridgeSecurity, TokensAreLongAndFresh) {
  const std::string a = generate_bridge_token();
  const std::string b = generate_bridge_token();
  EXPECT_EQ(a.size(), 64u);  // 256 bits
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isxdigit(c) != 0; }));
  EXPECT_TRUE(tokens_equal(a, a));
  EXPECT_FALSE(tokens_equal(a, b));
  EXPECT_FALSE(tokens_equal(a, a.substr(0, 63)));
  EXPECT_FALSE(tokens_equal("", a));
}

// A local program opening connections and sending nothing must not use up the studio's file
// descriptors (its photos and catalogue need them): connections that have not shown the token
// are kept to a small number, the oldest closed first, and serving goes on.
TEST(BridgeSecurity, ConnectionFloodIsCappedOldestFirstAndServingGoesOn) {
  BridgeOptions options;
  options.token = generate_bridge_token();
  options.max_pending_connections = 8;
  auto started = BridgeServer::start(options);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = (*started)->port();

  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    flood.push_back(fd);
  }
  // Connections the server closed read as ended; the others stay open without an answer.
  std::set<int> closed;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (closed.size() < 32 && std::chrono::steady_clock::now() < deadline) {
    for (int fd : flood) {
      if (closed.count(fd) != 0) continue;
      pollfd p{fd, POLLIN, 0};
      char byte = 0;
      if (::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) closed.insert(fd);
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(closed.size(), 32u);
  for (std::size_t i = 0; i < flood.size(); ++i) {
    EXPECT_EQ(closed.count(flood[i]) != 0, i < 32) << "connection " << i;
  }

  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\nCookie: " + token_cookie_name(port) + "=" + options.token +
      "\r\n\r\n";
  auto reply = raw_http(port, request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  for (int fd : flood) ::close(fd);
}

TEST(BridgeServer, ReusesThePreferredPortWhenFree) {
  std::uint16_t port = 0;
  {
    RunningStudio first;
    port = first.port();
  }
  RunningStudio second(test_handlers(), port);
  EXPECT_EQ(second.port(), port);
  // Taken: another port, no failure.
  RunningStudio third(test_handlers(), port);
  EXPECT_NE(third.port(), port);
}

}  // namespace
}  // namespace zavren::backend::testing
