#include "zavren/backend/workspace_presets.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/support/atomic_file.hpp"

namespace zavren::backend {

namespace fs = std::filesystem;
namespace json = contracts::json;
using bridge_records::WorkspacePreset;

namespace {

// A workspaces file is a few kilobytes; anything far larger is not one the studio wrote.
constexpr std::uint64_t kMaxWorkspacesFileBytes = std::uint64_t{16} << 20;

// The file's bytes; none when it does not exist; an error when it exists but cannot be read.
// Only a regular file of sensible size is read: a FIFO or device put in its place would block
// the command thread or feed it without end.
Result<std::optional<std::string>, std::string> read_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<std::string>{};
  auto bytes = raw_io::read_regular_file(path, kMaxWorkspacesFileBytes);
  if (!bytes) return Err("Failed reading " + path.string() + ": " + bytes.error().text());
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

std::string errno_text() {
  return std::strerror(errno);
}

// Writes `text` to a fresh temporary file beside `path`, flushes it to the disk and renames it
// over `path`: whatever stops the process (a kill, a crash, a full disk) leaves either the old
// file or the new one, never a part of either.
Result<void, std::string> write_file_atomically(const fs::path& path, const std::string& text) {
  auto written = support::write_file_atomically(path, text);
  if (!written) {
    return Err("Failed writing " + written.error().path.string() + ": " +
               written.error().system_text());
  }
  return {};
}

// Moves a stored file that could not be read or parsed to the first free name of
// "workspaces.json.damaged", "workspaces.json.damaged-2", ..., so that no earlier kept copy is
// overwritten either.
Result<void, std::string> keep_aside(const fs::path& path) {
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = fs::path(path).concat(n == 1 ? ".damaged" : ".damaged-" + std::to_string(n));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    // link() refuses an existing name, so two studios cannot pick the same one.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return {};
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return {};  // nothing left to keep
    return Err("Failed keeping the damaged " + path.string() + " aside: " + errno_text());
  }
  return Err("Failed keeping the damaged " + path.string() + " aside: too many kept copies");
}

}  // namespace

Result<fs::path, std::string> workspaces_file_path(const fs::path& config_dir) {
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return Err(ec.message());
  return config_dir / kWorkspacesFileName;
}

Result<std::vector<WorkspacePreset>, std::string> load_workspace_presets(
    const fs::path& config_dir) {
  const fs::path path = ZAVREN_TRY(workspaces_file_path(config_dir));
  std::optional<std::string> text = ZAVREN_TRY(read_file(path));
  if (!text) return std::vector<WorkspacePreset>{};
  auto parsed = json::read_json_text_list<WorkspacePreset>(*text);
  if (!parsed) return std::vector<WorkspacePreset>{};
  return std::move(parsed).value();
}

Result<std::vector<WorkspacePreset>, std::string> save_workspace_preset(const fs::path& config_dir,
                                                                        WorkspacePreset preset) {
  const fs::path path = ZAVREN_TRY(workspaces_file_path(config_dir));
  std::vector<WorkspacePreset> presets;
  bool keep_damaged = false;
  auto stored = read_file(path);
  if (!stored) {
    keep_damaged = true;
  } else if (*stored) {
    auto parsed = json::read_json_text_list<WorkspacePreset>(**stored);
    if (parsed) {
      presets = std::move(parsed).value();
    } else {
      keep_damaged = true;
    }
  }
  std::erase_if(presets, [&](const WorkspacePreset& p) { return p.id == preset.id; });
  presets.push_back(std::move(preset));

  // The stored file is about to be replaced with the new list: what was there is kept for the
  // user, and the save fails rather than lose it.
  if (keep_damaged) ZAVREN_TRY(keep_aside(path));
  std::string text = json::to_json_text_pretty(presets, "  ");
  ZAVREN_TRY(write_file_atomically(path, text));
  return presets;
}

}  // namespace zavren::backend
