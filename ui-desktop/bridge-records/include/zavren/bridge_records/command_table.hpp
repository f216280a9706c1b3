// The argument table of every command that reads JSON arguments: for each command its arguments
// in reading order, with key, type and whether the argument is optional.
//
// The command wrappers read their typed arguments with read_arg / read_optional_arg
// (command_args.hpp); this table states the same list once more as data, so that every command's
// arguments can be checked in one place (the dispatcher's tests, the fuzz target) and the list
// stays in step with the readers: `check_command_args` reads each argument with the very reader
// its wrapper uses and stops at the first failure, with the same text.
//
// Commands that are not in the table read no JSON argument and accept any payload.
//
// Thread safety: constant tables and pure functions.
#pragma once

#include <span>
#include <string_view>

#include "zavren/bridge_records/command_args.hpp"
#include "zavren/generative_engine/generative_records.hpp"

namespace zavren::bridge_records {

struct ArgSpec {
  std::string_view key;
  std::string_view type;  // "string", "f32", "PreviewAdjustments", ...
  bool optional = false;
  ArgResult<void> (*check)(const ArgRef&) = nullptr;
};

struct CommandArgs {
  std::string_view command;
  std::span<const ArgSpec> args;  // in reading order
};

// The `request` of `gen_run_variations`, read as sent and then bounded: 1..3 variations and
// margins of 0..45 percent (GenerativeRequest::bounded).
ArgResult<generative_engine::GenerativeRequest> read_generative_request_arg(const ArgRef& a);

// Every command that reads JSON arguments, in no particular order.
std::span<const CommandArgs> command_arg_table();

// The argument list of `command`, or nullptr when it reads no JSON argument.
const CommandArgs* find_command_args(std::string_view command);

// Reads every argument of `command` in order; the first failure's argument error text.
ArgResult<void> check_command_args(std::string_view command, const InvokePayload& payload);

}  // namespace zavren::bridge_records
