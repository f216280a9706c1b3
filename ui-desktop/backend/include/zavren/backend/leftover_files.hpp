// Temporary files that a killed save left behind. The studio writes files it owns to a temporary
// name and renames it over the target; when the process dies between the two, the temporary file
// stays. Both kinds of temporary name carry the writing process's id:
//   "<photo>.sidecar.json.tmp.<pid>-<6 letters or digits>"  (sidecars)
//   ".<file name>.zavren-tmp-<pid>-<counter>"               (exports)
// so a leftover is told apart from the file of a save that is still running. The layer files
// (projects and PSD files) are written through ".<file name>.<8 hex digits>.tmp", which names no
// process: such a file is a leftover once nothing has written to it for kLeftoverQuietTime.
//
// The start-up sweeps the data folder; every folder the studio writes photos, exports or layer
// files into is swept when it next writes there.
//
// Thread safety: free functions of their arguments.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zavren::backend {

// How long a temporary file without a process id in its name must have gone unwritten before it
// counts as a leftover.
inline constexpr std::chrono::minutes kLeftoverQuietTime{30};

// Whether the name is the temporary name of a project (".zavren") or PSD file being written.
bool is_layer_file_temp_name(std::string_view file_name);

// The process id in a temporary name of ours; none for any other name, also one that only
// looks similar.
std::optional<long> leftover_owner_pid(std::string_view file_name);

// Removes, in `folder` only (not below it), the files with a temporary name of ours whose
// process is gone: regular files (never links) of this user, whose process id is not this
// process's and names no running process. Returns how many were removed; a folder that cannot
// be read removes nothing. Layer-file temporaries of this user go when they were last written
// kLeftoverQuietTime or longer before `now`.
std::size_t remove_own_leftovers(const std::filesystem::path& folder);
std::size_t remove_own_leftovers(const std::filesystem::path& folder,
                                 std::chrono::system_clock::time_point now);

// The start-up sweep: the data folder and the folders directly inside it. There the temporary
// name of the studio's own files, "<file name>.tmp.<pid>-<6 hex digits>", is known too.
std::size_t remove_own_leftovers_in_data_folder(const std::filesystem::path& data_dir);

}  // namespace zavren::backend
