// The chat assistant's built-in keyword rules in Spanish, English and Polish (Spanish and Polish
// also without diacritics): quick backdrop and rotation commands, undo, reset, conversation and
// generative requests, and the guard that drops crops the user did not ask for.
//
// Every rule takes the user's message trimmed and lower-cased (full Unicode lower-casing, see
// `prepare_message`) and tests for phrases anywhere in it, also inside longer words. The one
// exception is a reset phrase: it must stand as whole words, so "preset" or "originally" never
// wipe the user's edits.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/chat_assistant/chat_action.hpp"

namespace zavren::chat_assistant {

// The message as the rules read it: trimmed of white space and lower-cased.
std::string prepare_message(std::string_view message);

// `actions` without its `SetCrop` entries unless the message names a crop; order kept.
std::vector<ChatAction> drop_unrequested_crops(std::string_view message,
                                               std::vector<ChatAction> actions);

bool is_undo_request(std::string_view message);
bool is_reset_request(std::string_view message);
bool is_conversation_request(std::string_view message);
bool is_generative_request(std::string_view message);

// A quick backdrop or photo rotation command: RemoveBackdrop, FlipBackdrop, RotateBackdrop or
// RotateImage, or nothing when the message is about anything else.
std::optional<ChatAction> match_backdrop_command(std::string_view message);

}  // namespace zavren::chat_assistant
