// A command body's view of its interface arguments: typed reads by key with the fixed texts of
// argument errors, through the command-argument readers of the bridge records.
//
//   CommandArgs args("rotate_current_image", call.args);
//   std::int32_t delta = ZAVREN_TRY(args.required<std::int32_t>("deltaDeg"));
//
// Thread safety: a CommandArgs only reads the tree it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zavren/bridge_records/command_args.hpp"
#include "zavren/bridge_records/command_table.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const contracts::json::Value& args)
      : command_(command), args_(args), payload_(args) {}
  // With the values the dispatcher already read from `args` (read_command_args): a typed read
  // takes its value from there instead of reading the JSON again.
  CommandArgs(std::string_view command, const contracts::json::Value& args,
              bridge_records::ReadArgs read)
      : command_(command), args_(args), payload_(args), read_(std::move(read)) {}

  // The value under `key`, or nullptr when the key is absent (or the arguments are no object).
  const contracts::json::Value* find(std::string_view key) const { return args_.find(key); }

  template <class T>
  Result<T, std::string> required(std::string_view key) const {
    if (std::optional<T> v = read_.template take<T>(key)) return std::move(*v);
    return bridge_records::read_arg<T>(bridge_records::ArgRef{command_, key, payload_});
  }

  template <class T>
  Result<std::optional<T>, std::string> optional(std::string_view key) const {
    if (auto v = read_.template take<std::optional<T>>(key)) return std::move(*v);
    return bridge_records::read_optional_arg<T>(bridge_records::ArgRef{command_, key, payload_});
  }

  std::string_view command() const { return command_; }
  const bridge_records::InvokePayload& payload() const { return payload_; }

 private:
  std::string_view command_;
  const contracts::json::Value& args_;
  bridge_records::InvokePayload payload_;
  // Handed out once each; a body runs on one thread, so taking needs no lock.
  mutable bridge_records::ReadArgs read_;
};

}  // namespace zavren::backend
