// The one writer's temporary names, shared by the writer (atomic_file.cpp) and the sweep of the
// leftovers of killed saves (leftover_files.cpp), which must recognise exactly what it makes.
//
// Thread safety: free functions.
#pragma once

#include <filesystem>
#include <string_view>

namespace zavren::support::detail {

// What every temporary name holds between the target's name and the process id.
inline constexpr std::string_view kTempMarker = ".zavren-tmp-";

// ".<target's name>.zavren-tmp-<this process's id>-<16 random hex digits>" in the target's
// folder: hidden, naming the process that writes it, and not to be guessed by anyone who wants
// to take the name first. A long target name is shortened in it, so that it stays within the
// file system's limit on a name.
std::filesystem::path temp_name_for(const std::filesystem::path& target);

}  // namespace zavren::support::detail
