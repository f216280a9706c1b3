// libFuzzer target for command argument reading: arbitrary bytes are parsed as the invoke
// payload of a call and every command's arguments are read from it with the readers the
// commands use (and from a raw-byte payload when the text is no JSON). Every input must end in
// values or an argument error text; no crash, no hang, and memory bounded by the payload's tree.
//
// A leading byte below 0x20 picks one command whose arguments are wrapped around the rest of
// the input as the value of each of its keys, so the fuzzer reaches the record readers without
// having to guess the keys.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zavren/bridge_records/command_table.hpp"
#include "zavren/contracts/json/value.hpp"

namespace {

namespace br = zavren::bridge_records;
namespace json = zavren::contracts::json;

void check_all(const br::InvokePayload& payload) {
  for (const br::CommandArgs& c : br::command_arg_table()) {
    auto r = br::check_command_args(c.command, payload);
    if (!r && r.error().empty()) __builtin_trap();  // a failure always has a text
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const br::CommandArgs> table = br::command_arg_table();
  if (!text.empty() && static_cast<unsigned char>(text[0]) < 0x20) {
    const br::CommandArgs& c = table[static_cast<unsigned char>(text[0]) % table.size()];
    auto value = json::Value::parse(text.substr(1));
    if (!value) return 0;
    json::Value args = json::Value::object();
    for (const br::ArgSpec& a : c.args) args.set(std::string(a.key), *value);
    (void)br::check_command_args(c.command, br::InvokePayload(args));
    return 0;
  }
  auto value = json::Value::parse(text);
  if (!value) {
    check_all(br::InvokePayload::raw_bytes());
    return 0;
  }
  check_all(br::InvokePayload(*value));
  return 0;
}
