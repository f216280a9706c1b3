// The one check for what the studio runs or loads: a program it starts (the AI worker, the
// diffusion program, the chat-model server) or a library it opens (ONNX Runtime) must be a file
// that no other local user can have placed or changed.
//
// Thread safety: may be called from any thread (the walk over the account database is
// serialised inside).
#pragma once

#include <filesystem>
#include <string>

#include "zavren/contracts/result.hpp"

namespace zavren::support {

// Why a path failed the check: the entry that fails (the file or a folder above it) and what is
// wrong with it.
struct TrustRefusal {
  std::filesystem::path path;
  std::string reason;  // e.g. "can be changed by group \"photo\", which user \"bob\" is also in"
  // "<path> <reason>"
  std::string text() const;
};

// The regular file at `path`, resolved through its links, when only this user or the system
// can have put it there: the file and every folder above it belong to this user or to root,
// nobody else may write to any of them (a folder whose sticky bit keeps others from replacing
// our entries, such as /tmp, excepted), and a group may write only when it is this user's own
// group, no other account can be in it (no other member in the group database, no other account
// with it as primary group; root aside, who may write anywhere) and no access list lets further
// users write as well.
// Refused when the file is missing, is no regular file, or fails the rule. Start or open the
// returned path, not `path`: a link another user owns cannot be swapped afterwards.
Result<std::filesystem::path, TrustRefusal> trusted_file(const std::filesystem::path& path);

}  // namespace zavren::support
