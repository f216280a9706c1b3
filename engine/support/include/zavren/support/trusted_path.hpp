// The one check for what the studio runs or loads: a program it starts (the AI worker, the
// diffusion program, the chat-model server) or a library it opens (ONNX Runtime) must be a file
// that no other local user can have placed or changed.
//
// Thread safety: may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace zavren::support {

// The regular file at `path`, resolved through its links, when only this user or the system
// can have put it there: the file and every folder above it belong to this user or to root,
// nobody else may write to any of them (a folder whose sticky bit keeps others from replacing
// our entries, such as /tmp, excepted), and a group may write only when it is this user's own
// and no access list lets further users write as well.
// Nothing when the file is missing, is no regular file, or fails the rule. Start or open the
// returned path, not `path`: a link another user owns cannot be swapped afterwards.
std::optional<std::filesystem::path> trusted_file(const std::filesystem::path& path);

}  // namespace zavren::support
