// What each command of the command table answers, as a page type
// (zavren/contracts/json/tables.hpp): the record, list, pair or plain value its success value is
// written as. The page's settings module types every command's reply from this table.
//
// Thread safety: constant data.
#pragma once

#include <span>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::backend {

struct CommandReply {
  std::string_view command;
  const contracts::json::PageType* type = nullptr;
};

// One row for every command of command_table(), in the same order.
std::span<const CommandReply> command_reply_table();

// The reply of the command named exactly `name`, or nullptr.
const contracts::json::PageType* find_command_reply(std::string_view name);

}  // namespace zavren::backend
