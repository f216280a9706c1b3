// The system prompt of one chat-model request: who the assistant is, the answer language, the
// LIVE PHOTO STATE, the learned style block, the behaviour rules and the JSON answer form with
// the sixteen edit tools.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace zavren::chat_assistant {

// "es" and "pl" (exactly) name Spanish and Polish; every other code English. The two texts are
// put in unchanged.
std::string build_chat_system_prompt(std::string_view language, std::string_view live_photo_state,
                                     std::string_view style_memory_block);

}  // namespace zavren::chat_assistant
