#include "zavren/prompt_assistant/prompt_text.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "zavren/contracts/utf8.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::prompt_assistant {

namespace {

// The code point of the valid sequence of `len` bytes at `text[pos]`.
char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  if (len == 1) return byte(0);
  char32_t c = byte(0) & (0xFFu >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (byte(i) & 0x3Fu);
  return c;
}

// The first code point of the lower-case mapping of `c` (the capital I with dot above gives i).
char32_t lower_first(std::string_view sequence) {
  const std::string lower = support::to_lower_unicode(sequence);
  const std::size_t len = contracts::utf8_sequence_length(lower, 0);
  return len == 0 ? 0 : decode(lower, 0, len);
}

char fold_accent(char32_t c) {
  switch (c) {
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE4:
    case 0x105:
      return 'a';
    case 0xE8:
    case 0xE9:
    case 0xEA:
    case 0xEB:
    case 0x119:
      return 'e';
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
      return 'i';
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF6:
      return 'o';
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
      return 'u';
    case 0xF1:
    case 0x144:
      return 'n';
    case 0x107:
      return 'c';
    case 0x142:
      return 'l';
    case 0x15B:
      return 's';
    case 0x17A:
    case 0x17C:
      return 'z';
    default:
      return 0;
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_kept_mark(char32_t c) {
  return c == '+' || c == ',' || c == '-' || c == '.' || c == ':' || c == ';';
}

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The white-space character starting at `text[pos]`: its length, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const std::size_t len = contracts::utf8_sequence_length(text, pos);
  if (len == 0) return 0;
  return is_white_space(decode(text, pos, len)) ? len : 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = white_space_at(s, 0);
    if (len == 0) break;
    s.remove_prefix(len);
  }
  // Trailing white space: walk back over continuation bytes to each character's start.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0u) == 0x80u) --start;
    if (white_space_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kProtected = {{
    {"blanco y negro", "blanco_y_negro"},
    {"black and white", "black_and_white"},
    {"dodge and burn", "dodge_and_burn"},
    {"cara y cuello", "cara_y_cuello"},
    {"face and neck", "face_and_neck"},
}};

constexpr std::array<std::string_view, 7> kConjunctions = {" y ",   " e ",    " and ", " pero ",
                                                           " but ", " oraz ", " i "};

// Reads the whole token as a decimal number: sign, digits with an optional fraction (one digit
// at least) and an optional exponent.
std::optional<double> read_decimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  const std::string copy(t);
  return std::strtod(copy.c_str(), nullptr);
}

// Letters a keyword may run on by and still name its word: any two (a plural or a short case
// ending: "neones", "czarne", "parku"), or a longer Polish ending, on its own or after the "n",
// "ow" or "sk" that make an adjective of a noun ("czarnego", "jesiennym", "parkowej",
// "cyberpunkowym", "niebieskiego"). Spanish and English endings are two letters or fewer, so
// "neonato" and "parking" stay other words.
constexpr std::array<std::string_view, 5> kAdjectiveSuffixes = {"", "n", "ow", "sk", "ck"};
constexpr std::array<std::string_view, 26> kCaseEndings = {
    "",    "a",  "e",   "i",   "o",   "u",  "y",  "ie",  "ej",  "ego",  "emu",  "ym",  "ymi",
    "ych", "im", "imi", "ich", "iej", "em", "om", "ami", "ach", "iego", "iemu", "owi", "ow"};

bool is_word_ending(std::string_view run_on) {
  if (run_on.size() <= 2) return true;
  for (std::string_view suffix : kAdjectiveSuffixes) {
    if (!run_on.starts_with(suffix)) continue;
    const std::string_view rest = run_on.substr(suffix.size());
    for (std::string_view ending : kCaseEndings) {
      if (rest == ending) return true;
    }
  }
  return false;
}

bool number_edge(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string normalize_prompt_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = contracts::utf8_sequence_length(text, pos);
    if (len == 0) {
      out.push_back(' ');
      ++pos;
      continue;
    }
    const std::string_view sequence = text.substr(pos, len);
    const char32_t c = decode(text, pos, len);
    const char32_t lower = c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : lower_first(sequence);
    if (const char folded = fold_accent(lower)) {
      out.push_back(folded);
    } else if (lower < 0x80 && is_ascii_word(static_cast<char>(lower))) {
      out.push_back(static_cast<char>(lower));
    } else if (is_white_space(c)) {
      out.append(sequence);
    } else if (is_kept_mark(lower)) {
      out.push_back(static_cast<char>(lower));
    } else {
      out.push_back(' ');
    }
    pos += len;
  }
  return out;
}

bool contains_any_keyword(std::string_view text, Keywords keywords) {
  for (std::string_view k : keywords) {
    if (text.find(k) != std::string_view::npos) return true;
  }
  return false;
}

bool contains_keyword_word(std::string_view text, Keywords keywords) {
  for (std::string_view k : keywords) {
    if (k.empty()) return true;
    for (std::size_t hit = text.find(k); hit != std::string_view::npos;
         hit = text.find(k, hit + 1)) {
      if (hit > 0 && is_ascii_word(text[hit - 1])) continue;
      const std::size_t start = hit + k.size();
      std::size_t end = start;
      while (end < text.size() && is_ascii_word(text[end])) ++end;
      if (is_ascii_word(k.back()) && !is_word_ending(text.substr(start, end - start))) continue;
      return true;
    }
  }
  return false;
}

std::optional<float> parse_first_number(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const std::size_t ws = white_space_at(text, pos)) {
      pos += ws;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && white_space_at(text, end) == 0) {
      const std::size_t len = contracts::utf8_sequence_length(text, end);
      end += len == 0 ? 1 : len;
    }
    std::string_view token = text.substr(pos, end - pos);
    pos = end;
    while (!token.empty() && !number_edge(token.front())) token.remove_prefix(1);
    while (!token.empty() && !number_edge(token.back())) token.remove_suffix(1);
    if (token.empty() || token == "+" || token == "-" || token == ".") continue;
    const std::optional<double> value = read_decimal(token);
    if (!value) continue;
    const auto single = static_cast<float>(*value);
    if (!std::isfinite(single)) continue;
    return single;
  }
  return std::nullopt;
}

std::vector<std::string> split_prompt_clauses(std::string_view normalized) {
  std::string text(normalized);
  for (const auto& [phrase, guarded] : kProtected) text = replace_all(text, phrase, guarded);
  for (std::string_view c : kConjunctions) text = replace_all(text, c, " , ");
  text = replace_all(text, ";", " , ");
  std::vector<std::string> clauses;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece(trim_white_space(std::string_view(text).substr(start, comma - start)));
    for (const auto& [phrase, guarded] : kProtected) piece = replace_all(piece, guarded, phrase);
    if (!piece.empty()) clauses.push_back(std::move(piece));
    start = comma + 1;
  }
  if (clauses.empty()) clauses.emplace_back(trim_white_space(normalized));
  return clauses;
}

}  // namespace zavren::prompt_assistant
