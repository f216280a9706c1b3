// The chat-model server program ("llama-server"): where it is looked for, and its provisioning
// from the server project's release list into the chat folder's "bin".
//
// A copy shipped beside the studio wins over one in the chat folder; copies relative to the
// working folder count only in development builds. A release archive is fetched only when the
// sources pin its SHA-256, is checked against it before anything is unpacked, and unpacks only
// inside "bin" (no absolute paths, no "..", no links that leave the folder).
//
// Thread safety: any thread; `install_llama_runtime` is called holding the install lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/chat_assistant/llm_downloads.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/support/runtime_provision.hpp"

namespace zavren::chat_assistant {

inline constexpr std::string_view kLlamaServerProgram = "llama-server";
inline constexpr std::string_view kLlamaRuntimeArchive = "llama_vulkan_win64.zip";
// The archive's size when the server announces none (38 MiB).
inline constexpr std::uint64_t kLlamaRuntimeFallbackBytes = 39'845'888;

using support::RuntimeSearch;

// The first regular file (not a folder, not a link) named "llama-server" among: beside the
// running program (its "bundled_models/chat_llm/bin", "resources/bundled_models/chat_llm/bin",
// the program's folder), the working folder's development copies, <models_dir>/bin,
// <models_dir>, then each folder directly inside <models_dir>/bin. None when nothing matches.
std::optional<std::filesystem::path> locate_llama_server(
    const std::filesystem::path& models_dir,
    const RuntimeSearch& search = RuntimeSearch::for_this_process());

// The download address of the first asset, newest release first, whose lower-cased name holds
// "bin-win-vulkan-x64" and ends in ".zip"; none when the list is not an array or none matches.
std::optional<std::string> pick_llama_runtime_asset_url(const contracts::json::Value& releases);

// The server program, provisioned when `locate_llama_server` finds none. Errors: "Cannot create
// chat_llm bin dir: {}", "GitHub release lookup failed for llama.cpp: {}", "Failed reading
// llama.cpp release JSON: {}", "Malformed GitHub JSON: {}", "Could not find Windows Vulkan x64
// zip in recent <owner>/llama.cpp releases", a refusal when no digest is pinned for the asset,
// "Failed downloading llama.cpp Vulkan zip: {}", the download texts, a digest mismatch,
// "Expand-Archive failed extracting llama.cpp Vulkan runtime", "llama.cpp extracted, but
// llama-server.exe was not found inside bin/". Progress goes to `sink` as stage "runtime".
Result<std::filesystem::path, std::string> install_llama_runtime(
    const std::filesystem::path& models_dir, const ChatDownloadSources& sources,
    std::string_view model_id, const LlmProgressSink& sink,
    const RuntimeSearch& search = RuntimeSearch::for_this_process());

}  // namespace zavren::chat_assistant
