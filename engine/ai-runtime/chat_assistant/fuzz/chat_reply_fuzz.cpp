// Feeds arbitrary text to the reading of the chat model's answer and to the intent rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zavren/chat_assistant/completion_request.hpp"
#include "zavren/chat_assistant/intent_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zavren::chat_assistant;
  const LlmChatReply reply = reply_from_model_text(text);
  (void)drop_unrequested_crops(text, reply.actions);
  const std::string message = prepare_message(text);
  (void)match_backdrop_command(message);
  (void)is_reset_request(message);
  (void)is_undo_request(message);
  (void)is_conversation_request(message);
  (void)is_generative_request(message);
  return 0;
}
