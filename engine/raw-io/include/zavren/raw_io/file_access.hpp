// Reading files named by outside input (photo paths, profile and lookup-table paths stored in a
// photo's settings) without letting the file decide what the read does.
//
// Only regular files are opened (no FIFO, device, socket or directory, which could block a render
// or stream without end), the size is checked before anything is allocated, and the read stops at
// the size found, so a file that grows meanwhile cannot make it run on.
//
// Thread safety: pure functions over the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::raw_io {

// The size of a regular file (symbolic links followed); none for anything else or on error.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// The first `max_bytes` bytes of a regular file (all of it when smaller); none when it is not a
// regular file or cannot be read.
std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes);

// The whole regular file, refused when larger than `max_bytes`. The error is an Io error with a
// short reason in the system's words ("No such file or directory", "not a regular file", "file too
// large (N bytes, limit M)").
Result<std::vector<std::uint8_t>, contracts::EngineError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes);

// The path as text that names the same file again through path_from_text: valid UTF-8 as it is,
// each byte of a name that is not (a Latin-1 folder, say) carried by a private-use code point
// (contracts/utf8.hpp). The listings, the catalogue's keys and the studio's answers carry this
// form, so a photo listed from such a folder opens and finds its edit.
std::string path_to_text(const std::filesystem::path& path);
// The file a path text names: the bytes path_to_text started from.
std::filesystem::path path_from_text(std::string_view text);
// The path for people to read: each invalid sequence shown as U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace zavren::raw_io
