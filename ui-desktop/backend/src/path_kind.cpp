#include "zavren/backend/path_kind.hpp"

#include <sys/stat.h>

#include "zavren/raw_io/file_access.hpp"

namespace zavren::backend {

std::optional<std::string> path_parent(std::string_view path) {
  // Drop trailing separators (they name no component), but keep a lone root.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

bridge_records::PathKindInfo inspect_path_kind(std::string path) {
  bridge_records::PathKindInfo info;
  struct stat st {};
  const std::string file = raw_io::path_from_text(path).native();
  info.is_directory = !file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  info.parent_folder = info.is_directory ? std::optional<std::string>(path) : path_parent(path);
  info.path = std::move(path);
  return info;
}

}  // namespace zavren::backend
