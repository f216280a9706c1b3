// The page's settings module (src/generated/settings.ts), written from the tables the studio
// already keeps: the page types of the records, unions and enumerations that the commands read
// and answer (json/tables.hpp), the records' defaults, ranges and sliders, and the command tables
// (names, argument keys and types, replies).
//
//   std::vector<RecordDefault> defaults = {{&json::kPageType<PreviewAdjustments>,
//                                           json::to_json_text(PreviewAdjustments{})}};
//   auto text = settings_module_text(defaults, commands);  // or the reason it cannot be written
//
// Every type the commands reach is written out: a member or argument whose type the tables do not
// describe, a record whose sliders have no listed default, or two different records of one name
// make the module unwritable.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::settings_module {

using contracts::json::PageType;

// A record whose default value the page starts from, with that value as the studio writes it.
struct RecordDefault {
  const PageType* type = nullptr;
  std::string json;
};

struct ArgDescription {
  std::string_view key;
  const PageType* type = nullptr;
  bool optional = false;
};

struct CommandDescription {
  std::string_view name;
  // Null: the command reads no JSON argument (any payload is accepted).
  std::optional<std::vector<ArgDescription>> args;
  const PageType* reply = nullptr;
};

// The module's text: the records of the defaults and of the commands' arguments and replies, with
// `others` (records the page reads elsewhere, such as event payloads). Records, unions and
// enumerations come in the order of their names, commands in the given order.
Result<std::string, std::string> settings_module_text(std::span<const RecordDefault> defaults,
                                                      std::span<const CommandDescription> commands,
                                                      std::span<const PageType* const> others = {});

}  // namespace zavren::settings_module
