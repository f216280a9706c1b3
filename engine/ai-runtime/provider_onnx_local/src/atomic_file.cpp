#include "atomic_file.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zavren::provider_onnx_local::detail {

namespace {
// The process id of a temporary name "<name>.tmp.<pid>-<six hex digits>", else 0.
long temp_owner(const std::string& name) {
  const std::size_t dash = name.rfind('-');
  if (dash == std::string::npos || name.size() - dash != 7) return 0;
  for (std::size_t i = dash + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string::npos || dot < 4 || name.compare(dot - 4, 4, ".tmp") != 0) return 0;
  if (dot + 1 == dash || dash - dot > 11) return 0;
  long pid = 0;
  for (std::size_t i = dot + 1; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}
}  // namespace

void remove_stale_temps(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const long pid = temp_owner(it->path().filename().string());
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // A writer that is still running keeps its file; one that is gone left it behind.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);  // a link is removed, never followed
  }
}

void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
}

}  // namespace zavren::provider_onnx_local::detail
