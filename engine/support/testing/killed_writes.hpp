// For the tests of what killed saves leave behind: processes that are gone, and a save of the
// one writer killed between its temporary file and the rename.
//
// Thread safety: each call forks a child of its own; call from one thread at a time.
#pragma once

#include <filesystem>
#include <string_view>

namespace zavren::support::testing {

// The id of a process that has ended (a child started and waited for).
long dead_pid();

// Starts a save of `target` through support::AtomicFile in a child process, writes `bytes` and
// kills the child before the rename; the temporary file it left (empty when the save could not
// start).
std::filesystem::path write_killed_before_rename(const std::filesystem::path& target,
                                                 std::string_view bytes);

}  // namespace zavren::support::testing
