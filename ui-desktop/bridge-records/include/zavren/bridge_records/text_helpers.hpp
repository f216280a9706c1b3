// Small text helpers shared by command bodies.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zavren::bridge_records {

// The first `n` characters (Unicode scalar values decoded from UTF-8) of `text`, never cut inside
// a character; a shorter text comes back whole. Labels of history entries and timeline steps are
// shortened with it. A byte that starts no valid UTF-8 sequence counts as one character.
std::string take_chars(std::string_view text, std::size_t n);

// Only the ASCII letters, digits, '_' and '-' of `text`, in their order: the part of a panel id
// that may stand in a window label ("detached-<panel>").
std::string sanitize_window_label(std::string_view text);

}  // namespace zavren::bridge_records
