// Temporary files that a killed save left behind, swept beside the one writer that makes them
// (atomic_file.hpp). A file the studio owns is written to a temporary name and renamed over its
// target; when the process dies between the two, the temporary file stays. The writer's name
// ".<file name>.zavren-tmp-<pid>-<16 hex digits>" carries the writing process's id, so a
// leftover is told apart from the file of a save that is still running.
//
// The names of earlier versions are known too: "<photo>.sidecar.json.tmp.<pid>-<6 letters or
// digits>" (sidecars), ".<file name>.zavren-tmp-<pid>-<counter>" (exports), and, in the studio's
// own folders only, "<file name>.tmp.<pid>-<6 hex digits>"; the layer files' ".<file
// name>.<8 hex digits>.tmp" names no process, so such a file is a leftover once nothing has
// written to it for kLeftoverQuietTime.
//
// Only the studio's own leftovers go: regular files (never links, never a file with a second
// name) of this user whose process id is not this process's and names no running process.
//
// The start-up sweeps the data folder; every folder the studio writes photos, exports,
// documents or galleries into is swept when it next writes there.
//
// Thread safety: free functions of their arguments.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zavren::support {

// How long a temporary file without a process id in its name must have gone unwritten before it
// counts as a leftover.
inline constexpr std::chrono::minutes kLeftoverQuietTime{30};

// Which names are known in a folder.
enum class SweptFolder {
  Shared,  // a folder of the photographer's (photos, exports, documents)
  Studio,  // a folder of the studio's own (the data folder and the folders in it)
};

// The process id in a temporary name of the writer's, in a folder of `kind`; none for any other
// name, also one that only looks similar.
std::optional<long> leftover_owner_pid(std::string_view file_name,
                                       SweptFolder kind = SweptFolder::Shared);

// Removes, in `folder` only (not below it; empty: the working folder), the studio's own
// leftovers as above. Returns how many were removed; a folder that cannot be read removes
// nothing. Layer-file temporaries go when they were last written kLeftoverQuietTime or longer
// before `now`.
std::size_t remove_own_leftovers(const std::filesystem::path& folder,
                                 SweptFolder kind = SweptFolder::Shared);
std::size_t remove_own_leftovers(const std::filesystem::path& folder, SweptFolder kind,
                                 std::chrono::system_clock::time_point now);

// The start-up sweep: the data folder and the folders directly inside it, as studio folders.
std::size_t remove_own_leftovers_in_data_folder(const std::filesystem::path& data_dir);

}  // namespace zavren::support
