#include "zavren/backend/workspace_presets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::backend {

namespace fs = std::filesystem;
namespace json = contracts::json;
using bridge_records::WorkspacePreset;

namespace {

// The file's bytes; none when it does not exist; an error when it exists but cannot be read.
Result<std::optional<std::string>, std::string> read_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::optional<std::string>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("Failed reading " + path.string() + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err("Failed reading " + path.string());
  return std::optional<std::string>(std::move(text));
}

Result<void, std::string> write_file_atomically(const fs::path& path, const std::string& text) {
  const fs::path temp = fs::path(path).concat(".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return Err("Failed writing " + temp.string() + ": " + std::strerror(errno));
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Err("Failed writing " + path.string() + ": " + ec.message());
  }
  return {};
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

  if (keep_damaged) {
    // The stored file is replaced with the new list; keep what was there for the user.
    std::error_code ec;
    fs::copy_file(path, fs::path(path).concat(".damaged"), fs::copy_options::overwrite_existing,
                  ec);
  }
  std::string text = json::to_json_text_pretty(presets, "  ");
  ZAVREN_TRY(write_file_atomically(path, text));
  return presets;
}

}  // namespace zavren::backend
