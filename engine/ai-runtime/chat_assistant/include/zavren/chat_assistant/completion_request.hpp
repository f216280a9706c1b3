// The completion request to the local chat-model server: the system prompt, the last eight
// turns of the conversation and the user's message go out as one OpenAI-style chat request; the
// model's text comes back as a reply with its actions. The model is asked for one JSON object
// with "reply", "suggestsGenAi" and "actions"; that object is also found when other text
// surrounds it, and a text without one becomes a plain reply without actions.
//
// Thread safety: no shared state; the call blocks its thread for up to its time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/chat_assistant/chat_action.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::chat_assistant {

// One earlier turn of the conversation as the interface sent it.
struct ChatTurnInput {
  std::string role;
  std::string content;
};

struct LlmChatReply {
  std::string reply;
  std::vector<ChatAction> actions;  // in the model's order
  bool suggestsGenAi = false;
};

// Where the running server listens and the key it was started with (sent as a bearer token).
struct LlmEndpoint {
  std::uint16_t port = 0;
  std::string api_key;
  std::chrono::milliseconds time_limit{90'000};  // the whole exchange
};

// The request body: model "local-gguf", the messages, temperature 0.35, at most 520 tokens and a
// JSON-object answer.
std::string build_completion_body(std::string_view system_prompt,
                                  const std::vector<ChatTurnInput>& history,
                                  std::string_view message);

// The reply read from the model's text (already taken from the answer).
LlmChatReply reply_from_model_text(std::string_view content);

// Asks the server; the error (Io) is what the chat turn logs before it falls back to its rules.
Result<LlmChatReply, contracts::EngineError> query_local_llm(
    const LlmEndpoint& endpoint, std::string_view system_prompt,
    const std::vector<ChatTurnInput>& history, std::string_view message);

}  // namespace zavren::chat_assistant
