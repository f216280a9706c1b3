/*
 * Sends one chat turn to a language model server on the local machine and turns its answer into a
 * reply with actions. query_local_llm builds the body, posts it through loopback_exchange, checks
 * the HTTP status and unwraps the first choice. Failures up to that point become an EngineError,
 * whereas reply_from_model_text accepts any content and falls back to showing it as plain text.
 */
#include "zavren/chat_assistant/completion_request.hpp"

#include <algorithm>

#include "loopback_http.hpp"
#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::chat_assistant {

using contracts::EngineError;

namespace json = contracts::json;

namespace {

// Counts single turns, not question and answer pairs.
constexpr std::size_t kHistoryItems = 8;

json::Value message_value(std::string_view role, std::string_view content) {
  json::Value m = json::Value::object();
  m.set("role", std::string(role));
  m.set("content", std::string(content));
  return m;
}

}  // namespace

std::string build_completion_body(std::string_view system_prompt,
                                  const std::vector<ChatTurnInput>& history,
                                  std::string_view message) {
  json::Value messages = json::Value::array();
  messages.push(message_value("system", system_prompt));
  // Keeps the newest turns: with 11 in history, first is 3 and turns 3 to 10 are sent. The test
  // before the subtraction stops the unsigned result from wrapping when history is short.
  const std::size_t first = history.size() > kHistoryItems ? history.size() - kHistoryItems : 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    const ChatTurnInput& item = history[i];
    // Any role other than "assistant" is sent as "user", so history cannot add a second system
    // message.
    messages.push(message_value(item.role == "assistant" ? "assistant" : "user", item.content));
  }
  messages.push(message_value("user", message));

  json::Value format = json::Value::object();
  format.set("type", "json_object");
  json::Value body = json::Value::object();
  body.set("model", "local-gguf");
  body.set("messages", std::move(messages));
  body.set("temperature", json::Number::from_float(0.35));
  body.set("max_tokens", json::Number::from_unsigned(520));
  body.set("response_format", std::move(format));
  return body.to_compact();
}

LlmChatReply reply_from_model_text(std::string_view content) {
  LlmChatReply plain;
  plain.reply = std::string(content);

  std::string_view candidate = content;
  // Cutting from the first brace to the last drops prose around the object: 'Sure: {"reply":"ok"}
  // done' becomes '{"reply":"ok"}'.
  const std::size_t open = content.find('{');
  const std::size_t close = content.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    candidate = content.substr(open, close - open + 1);
  }
  auto parsed = json::Value::parse(candidate);
  if (!parsed || parsed.value().as_object() == nullptr) return plain;
  const json::Value& object = parsed.value();

  auto reply = read_text_field(object, {"reply", "message", "response", "text"});
  // Without usable reply text the whole content is shown as it came, and any actions in it are
  // dropped.
  if (!reply) return plain;

  LlmChatReply out;
  out.reply = std::move(*reply);
  out.suggestsGenAi = read_flag_field(object, {"suggestsGenAi", "suggests_gen_ai"}).value_or(false);
  if (const json::Value* actions = object.find("actions")) {
    if (const json::Value::Array* items = actions->as_array()) {
      for (const json::Value& item : *items) {
        // Entries that parse_chat_action does not recognise are skipped one by one; the rest keep
        // their order.
        if (auto action = parse_chat_action(item)) out.actions.push_back(std::move(*action));
      }
    }
  }
  return out;
}

Result<LlmChatReply, EngineError> query_local_llm(const LlmEndpoint& endpoint,
                                                  std::string_view system_prompt,
                                                  const std::vector<ChatTurnInput>& history,
                                                  std::string_view message) {
  const std::string body = build_completion_body(system_prompt, history, message);

  detail::HttpRequest request;
  request.method = "POST";
  request.path = "/v1/chat/completions";
  request.headers.emplace_back("Content-Type", "application/json");
  if (!endpoint.api_key.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + endpoint.api_key);
  }
  request.body = body;
  auto answer = detail::loopback_exchange(endpoint.port, request, endpoint.time_limit);
  if (!answer) return Err(EngineError::Io("Local LLM request failed: " + answer.error().text()));
  if (answer.value().status < 200 || answer.value().status > 299) {
    return Err(EngineError::Io("Local LLM request failed: HTTP status " +
                               std::to_string(answer.value().status)));
  }

  auto parsed = json::Value::parse(answer.value().body);
  if (!parsed) return Err(EngineError::Io("Malformed LLM JSON: " + parsed.error().to_string()));

  // Points into parsed, which therefore has to stay alive until the text has been handed on below.
  const json::Value* content = nullptr;
  if (const json::Value* choices = parsed.value().find("choices")) {
    if (const json::Value::Array* list = choices->as_array(); list && !list->empty()) {
      if (const json::Value* m = list->front().find("message")) content = m->find("content");
    }
  }
  if (content == nullptr || content->as_string() == nullptr) {
    return Err(EngineError::Io("Empty response from local LLM"));
  }
  return reply_from_model_text(contracts::trim_white_space(*content->as_string()));
}

}  // namespace zavren::chat_assistant
