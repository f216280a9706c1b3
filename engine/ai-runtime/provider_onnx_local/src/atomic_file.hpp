// The provider's folders: the leftovers of writes cut short (support::write_file_atomically
// names its temporary files "<target>.tmp.<pid>-<6 hex digits>") and owner-only access.
//
// Thread safety: plain file-system calls.
#pragma once

#include <filesystem>

namespace zavren::provider_onnx_local::detail {

// Removes the temporary files that writers which are no longer running left in `folder` (a
// save cut short by a kill); the files of running writers and every other file stay.
void remove_stale_temps(const std::filesystem::path& folder);

// Lets only the owner into a folder the provider made (a real folder, not a link to one).
void make_private_folder(const std::filesystem::path& folder);

}  // namespace zavren::provider_onnx_local::detail
