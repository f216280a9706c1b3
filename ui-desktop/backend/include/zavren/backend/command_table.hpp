// The fixed table of the studio's interface commands: each command's exact name, whether it
// runs on the delivering thread or as a task with a blocking job, whether its task emits
// "zavren://frame-updated", and the prefix put before the description of a job that ends
// abnormally. The commands' arguments are listed with their readers in the bridge records.
//
// Thread safety: constant data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zavren::backend {

enum class CommandMode : std::uint8_t { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  bool emits_frame = false;             // async only: emits the frame of its value
  std::string_view job_failure_prefix;  // async only; empty for the panel commands
};

// Every command, in ascending byte order of the names.
std::span<const CommandSpec> command_table();

// The command named exactly `name` (bytes, case included), or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace zavren::backend
