// The text operations every keyword test of the prompt assistant rests on: the normalised form
// of a request (lower case, the accents of English, Spanish and Polish folded, other punctuation
// turned into spaces, one output character per input character), keyword tests, the first
// number of a text and the division of a request into clauses.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavren::prompt_assistant {

using Keywords = std::span<const std::string_view>;

// The normalised form of `text`: each character becomes an ASCII lower-case letter, a digit,
// itself (white space and the marks + , - . : ;) or one space. Bytes that are no valid UTF-8
// each become one space.
std::string normalize_prompt_text(std::string_view text);

// True when an entry occurs in `text` as a run of bytes (entries and text normalised).
bool contains_any_keyword(std::string_view text, Keywords keywords);

// True when an entry occurs where a word starts and its last word runs on only by an ending of
// the three languages: at most two letters ("neones", "czarnym", "parku") or a longer Polish
// case ending, also after an adjective-forming "n", "ow" or "sk" ("czarnego", "jesiennym",
// "parkowej", "cyberpunkowym"). A word that only begins with the entry ("neonato", "reduce" for
// "red", "parking") does not match. For the keywords that name scenes and replacement
// backgrounds.
bool contains_keyword_word(std::string_view text, Keywords keywords);

// The first whitespace-separated token that reads as a finite decimal number, with the
// characters other than digits, '+', '-' and '.' trimmed from its ends.
std::optional<float> parse_first_number(std::string_view text);

// The clauses of a normalised request, cut at the conjunctions of the three languages, at
// commas and at semicolons; never empty.
std::vector<std::string> split_prompt_clauses(std::string_view normalized);

}  // namespace zavren::prompt_assistant
