// Workspace presets: saved panel layouts in "workspaces.json" in the per-application folder.
//
// The file is one JSON array of presets in saving order (a re-saved id moves to the end),
// indented by two spaces, without a trailing newline. A load of a missing or unparseable file
// answers an empty list; a save starts from the stored list (empty when it cannot be read),
// replaces the presets with the same id, appends the new one and rewrites the file through a
// temporary file (flushed to the disk) and a rename, so a save that is cut short leaves the old
// file whole. A stored file that cannot be read or parsed is moved aside as
// "workspaces.json.damaged" (or "...damaged-2", "-3", ... when that name is taken) before it is
// replaced, so a hand-edited file that broke is not lost; when it cannot be moved, the save fails.
//
// Thread safety: the commands run on the delivery thread only; the functions here assume no
// other writer of the file in the process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "zavren/bridge_records/workspace_preset.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

inline constexpr const char* kWorkspacesFileName = "workspaces.json";

// "workspaces.json" in `config_dir`, creating the folder (and its parents) first; fails with the
// file-system error's text.
Result<std::filesystem::path, std::string> workspaces_file_path(
    const std::filesystem::path& config_dir);

Result<std::vector<bridge_records::WorkspacePreset>, std::string> load_workspace_presets(
    const std::filesystem::path& config_dir);

Result<std::vector<bridge_records::WorkspacePreset>, std::string> save_workspace_preset(
    const std::filesystem::path& config_dir, bridge_records::WorkspacePreset preset);

}  // namespace zavren::backend
