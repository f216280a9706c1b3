// The bodies of the assistant's action kinds, one per kind, as the chat turn dispatches them.
// Each sends its own start (and mid) events, changes the state, fills the turn's outcome and
// tells the turn whether the photo changed and what its completion text is.
//
// Thread safety: as the chat turn (chat_turn.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/backend/chat_turn.hpp"
#include "zavren/chat_assistant/action_edits.hpp"

namespace zavren::backend::chat_actions {

struct ActionRun {
  const AppEngineState& state;
  const AppHandle* app;
  std::string_view language;  // "en", "es" or "pl"
  std::string_view message;
  chat_assistant::ActionPercents percents;
  std::uint64_t index;  // one-based
  std::uint64_t total;
  ChatTurnOutcome& outcome;

  void start(std::string_view label) const;
  void mid(std::string_view label, std::string_view completed) const;
  // The text of the turn's language.
  std::string_view pick(std::string_view en, std::string_view es, std::string_view pl) const;
};

struct ActionResult {
  bool changed = false;
  std::optional<std::string> completion;
};

Result<ActionResult, std::string> run_action(const ActionRun& run,
                                             const chat_assistant::ChatAction& action);

}  // namespace zavren::backend::chat_actions
