#include "zavren/chat_assistant/completion_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_server.hpp"
#include "zavren/chat_assistant/local_chat_server.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::chat_assistant {
namespace {

namespace json = contracts::json;
using testing::TestFolder;
using testing::write_model;

// The stand-in server started the way the studio starts it, ready for requests.
struct RunningStandin {
  TestFolder folder;
  std::filesystem::path model;
  // Members are destroyed in reverse order, so the slot goes before the folder that holds the
  // model file. Keep it declared after the folder.
  LlmSlot slot;
  LlmEndpoint endpoint;

  explicit RunningStandin(const std::string& script) {
    model = write_model(folder.path(), script);
    ServerStart start;
    start.program = testing::standin_program();
    start.model = ChatModelChoice{"qwen25_3b", "Qwen 3B", model};
    start.warm_up_limit = std::chrono::seconds(10);
    // The scripts here warm up for 50 ms or less, so a 20 ms interval notices readiness after a
    // few probes, far inside the ten-second limit.
    start.probe_interval = std::chrono::milliseconds(20);
    auto info = ensure_llm_server(slot, start);
    // The result has two layers, an error or an optional server, and both must hold. EXPECT is
    // used because gtest's ASSERT macros cannot be used in a constructor; after a failure the
    // endpoint keeps its default values.
    EXPECT_TRUE(info.has_value() && info.value().has_value());
    if (info && info.value()) endpoint = LlmEndpoint{info.value()->port, info.value()->api_key};
  }

  json::Value last_request() const {
    auto v = json::Value::parse(testing::read_text(model.string() + ".request.json"));
    EXPECT_TRUE(v.has_value());
    return v ? v.value() : json::Value();
  }
};

// Builds a script with a single answer. The content is the text the model would have written, so
// JSON inside it is escaped as a string and not nested as an object.
std::string script_with(const std::string& content, const char* mode = "ok") {
  json::Value contents = json::Value::array();
  contents.push(content);
  json::Value s = json::Value::object();
  s.set("warmup_ms", json::Number::from_unsigned(50));
  s.set("mode", mode);
  s.set("contents", std::move(contents));
  return s.to_compact();
}

TEST(CompletionRequest, SendsTheBodyWithTheLastEightTurnsAndTheKey) {
  RunningStandin server(script_with(R"({"reply":"Done","actions":[{"tool":"auto_doctor"}]})"));
  std::vector<ChatTurnInput> history;
  // Twelve turns are given and eight are kept, numbers 5 to 12. The odd roles at 6 and 8 fall
  // inside that window on purpose: "system" and "ASSISTANT" are both expected to arrive as "user",
  // since just the exact text "assistant" keeps its role.
  for (int i = 1; i <= 12; ++i) {
    history.push_back({i == 6   ? "system"
                       : i == 8 ? "ASSISTANT"
                       : i % 2  ? "user"
                                : "assistant",
                       "turn " + std::to_string(i)});
  }
  auto reply = query_local_llm(server.endpoint, "You edit photos.", history, "Brighter, please");
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply.value().reply, "Done");
  ASSERT_EQ(reply.value().actions.size(), 1u);
  EXPECT_EQ(tool_id(reply.value().actions[0]), "auto_doctor");

  const json::Value body = server.last_request();
  EXPECT_EQ(*body.find("model")->as_string(), "local-gguf");
  EXPECT_DOUBLE_EQ(body.find("temperature")->as_number()->as_f64(), 0.35);
  EXPECT_EQ(body.find("max_tokens")->as_number()->as_f64(), 520);
  EXPECT_EQ(*body.find("response_format")->find("type")->as_string(), "json_object");
  EXPECT_EQ(body.find("stream"), nullptr);
  const json::Value::Array& messages = *body.find("messages")->as_array();
  // One system message, eight turns of history and the new user message make ten.
  ASSERT_EQ(messages.size(), 10u);
  EXPECT_EQ(*messages[0].find("role")->as_string(), "system");
  EXPECT_EQ(*messages[0].find("content")->as_string(), "You edit photos.");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user", "turn 5"}, {"user", "turn 6"},       {"user", "turn 7"},  {"user", "turn 8"},
      {"user", "turn 9"}, {"assistant", "turn 10"}, {"user", "turn 11"}, {"assistant", "turn 12"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Index 0 is the system message, so turn i of the window sits at i + 1.
    EXPECT_EQ(*messages[i + 1].find("role")->as_string(), expected[i].first) << i;
    EXPECT_EQ(*messages[i + 1].find("content")->as_string(), expected[i].second) << i;
  }
  EXPECT_EQ(*messages[9].find("role")->as_string(), "user");
  EXPECT_EQ(*messages[9].find("content")->as_string(), "Brighter, please");
}

TEST(CompletionRequest, AnEmptyHistorySendsOnlySystemAndUser) {
  const std::string body = build_completion_body("sys", {}, "hi");
  auto parsed = json::Value::parse(body);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed.value().find("messages")->as_array()->size(), 2u);
}

TEST(CompletionRequest, AWrongKeyIsRefusedByTheServer) {
  RunningStandin server(script_with(R"({"reply":"Done"})"));
  // Copying the endpoint keeps the right port, so the key is the one difference and the 401 must
  // come from it.
  LlmEndpoint stranger = server.endpoint;
  stranger.api_key = "not-the-key";
  auto reply = query_local_llm(stranger, "sys", {}, "hello");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "Local LLM request failed: HTTP status 401");
}

TEST(CompletionRequest, FailuresOfTheServer) {
  struct Case {
    const char* mode;
    const char* error_prefix;
  };
  // The three modes fail at successive stages: the HTTP status, the parsing of the body, and the
  // search for an answer in valid JSON. Prefixes are compared because the parser adds its own
  // detail.
  for (const Case& c : {Case{"status_500", "Local LLM request failed: HTTP status 500"},
                        Case{"non_json", "Malformed LLM JSON: "},
                        Case{"no_choices", "Empty response from local LLM"}}) {
    RunningStandin server(script_with("{}", c.mode));
    auto reply = query_local_llm(server.endpoint, "sys", {}, "hello");
    ASSERT_FALSE(reply.has_value()) << c.mode;
    EXPECT_TRUE(reply.error().text().starts_with(c.error_prefix))
        << c.mode << ": " << reply.error().text();
  }
}

TEST(CompletionRequest, ASlowAnswerRunsIntoTheTimeLimit) {
  json::Value s = json::Value::object();
  s.set("warmup_ms", json::Number::from_unsigned(0));
  s.set("mode", "slow");
  // The answer takes 3000 ms against a limit of 300 ms set below, a margin wide enough that a busy
  // machine does not change the outcome.
  s.set("delay_ms", json::Number::from_unsigned(3000));
  RunningStandin server(s.to_compact());
  LlmEndpoint hurried = server.endpoint;
  hurried.time_limit = std::chrono::milliseconds(300);
  auto reply = query_local_llm(hurried, "sys", {}, "hello");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "Local LLM request failed: timed out");
}

TEST(CompletionRequest, NoServerListeningFailsTheRequest) {
  // The port is free when it is looked up and no server is started on it, so the connection has no
  // one to answer. The two-second limit bounds the wait if the system does not refuse at once.
  auto port = find_free_loopback_port();
  ASSERT_TRUE(port.has_value());
  auto reply =
      query_local_llm(LlmEndpoint{port.value(), "k", std::chrono::seconds(2)}, "sys", {}, "hello");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().text().starts_with("Local LLM request failed: "))
      << reply.error().text();
}

struct TextCase {
  const char* content;
  const char* reply;
  bool suggests;
  std::vector<std::string_view> tools;
};

TEST(CompletionRequest, ReadsTheModelsText) {
  // The object is taken from the first opening to the last closing brace, so code fences and
  // surrounding prose drop away. When that gives no object, as with "} backwards {" or "[1,2]",
  // the whole text is the reply. An object without a reply text is also shown whole, and its
  // actions are dropped. A blank "reply" gives way to "message", and unknown or non-object actions
  // are skipped while the rest keep their order.
  const std::vector<TextCase> cases = {
      {"```json\n{\"reply\":\"Warmer "
       "now\",\"actions\":[{\"tool\":\"develop\",\"warmth\":20}]}\n```",
       "Warmer now",
       false,
       {"set_develop"}},
      {"Sure! {\"reply\":\"Done\",\"suggestsGenAi\":\"yes\",\"actions\":[{\"tool\":\"undo_last\"}]}"
       " Hope that helps.",
       "Done",
       true,
       {"undo_last"}},
      {"} backwards {", "} backwards {", false, {}},
      {"{\"actions\":[{\"tool\":\"auto_doctor\"}]}",
       "{\"actions\":[{\"tool\":\"auto_doctor\"}]}",
       false,
       {}},
      {"", "", false, {}},
      {"{\"reply\":\"   \",\"message\":\"From message\"}", "From message", false, {}},
      {"{\"text\":\" Plain \",\"suggests_gen_ai\":1,\"actions\":\"none\"}", "Plain", true, {}},
      {"{\"reply\":\"Two\",\"actions\":[{\"tool\":\"nope\"},\"undo\",{\"tool\":\"reset\"},"
       "{\"tool\":\"crop\"}]}",
       "Two",
       false,
       {"reset_original", "set_crop"}},
      {"[1,2]", "[1,2]", false, {}},
      {"Just some friendly words.", "Just some friendly words.", false, {}},
  };
  for (const TextCase& c : cases) {
    const LlmChatReply r = reply_from_model_text(c.content);
    EXPECT_EQ(r.reply, c.reply) << c.content;
    EXPECT_EQ(r.suggestsGenAi, c.suggests) << c.content;
    // The sizes must agree before the loop indexes both lists, hence ASSERT and not EXPECT.
    ASSERT_EQ(r.actions.size(), c.tools.size()) << c.content;
    for (std::size_t i = 0; i < c.tools.size(); ++i) {
      EXPECT_EQ(tool_id(r.actions[i]), c.tools[i]) << c.content;
    }
  }
}

TEST(CompletionRequest, TheContentIsTrimmedBeforeItIsRead) {
  RunningStandin server(script_with("  \n Just words \n "));
  auto reply = query_local_llm(server.endpoint, "sys", {}, "hello");
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply.value().reply, "Just words");
  EXPECT_TRUE(reply.value().actions.empty());
}

}  // namespace
}  // namespace zavren::chat_assistant
