// What the interface needs to know of a dropped or chosen path: whether it is a folder, and
// which folder to open for it.
//
// Thread safety: a plain function of the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zavren/bridge_records/preview_frame.hpp"

namespace zavren::backend {

// The parent of a path by component: "a/b/c.jpg" -> "a/b", "c.jpg" -> "", "/a" -> "/",
// "/" and "" -> none. Trailing and repeated separators do not count as components.
std::optional<std::string> path_parent(std::string_view path);

// Whether `path` is a folder and which folder to open for it.
bridge_records::PathKindInfo inspect_path_kind(std::string path);

}  // namespace zavren::backend
