/*
 * Builds the wording of JSON errors as plain strings. The describe functions phrase what was
 * found, and the message functions join such a phrase with what was expected; a position is added
 * only when an Error is turned into text. Strings and variant names taken from the input are
 * shortened first, so that a message stays small.
 */
#include "zavren/contracts/json/error.hpp"

#include <fmt/format.h>

#include "zavren/contracts/json/number.hpp"
#include "zavren/contracts/json/text_reader.hpp"

namespace zavren::contracts::json {

namespace {

// A value quoted in a message keeps at most this many bytes: a text can hold a string of
// hundreds of megabytes where a number belongs, and its error must stay a line, not a copy.
constexpr std::size_t kMaxQuotedBytes = 100;

// `text`, cut after kMaxQuotedBytes at a character boundary with "…" added.
std::string_view shortened(std::string_view text, bool& cut) {
  cut = text.size() > kMaxQuotedBytes;
  if (!cut) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a lead byte.
  // With a three-byte character at bytes 99 to 101, byte 100 is a continuation and the cut falls
  // at 99. Reading text[end] is in range because the text is longer than the limit.
  std::size_t end = kMaxQuotedBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return text.substr(0, end);
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

}  // namespace

std::string Error::to_string() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_message(std::uint64_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_message(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field_message(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_variant_message(std::string_view name, const std::string_view* names,
                                    std::size_t count) {
  std::string expected;
  // The names are not read for a count of zero, so the pointer is not dereferenced then.
  if (count == 0) {
    expected = "there are no variants";
  } else if (count == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (count == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) expected.append(", ");
      expected.append("`").append(names[i]).append("`");
    }
  }
  bool cut = false;
  // Only the name from the input is shortened; the list of accepted names is written in full.
  const std::string_view shown = shortened(name, cut);
  return fmt::format("unknown variant `{}{}`, expected {}", shown, cut ? kEllipsis : "", expected);
}

std::string list_memory_message() {
  return "list entries would take more memory than a text of this size may hold";
}

std::string stored_text_too_large_message(std::size_t size) {
  return fmt::format("text of {} bytes is larger than the limit of {} bytes", size,
                     kMaxStoredTextBytes);
}

std::string describe_integer(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_integer(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_float(double value) {
  // A whole number keeps its decimal part, so 2 is shown as `2.0` and stays distinct from an
  // integer.
  std::string text = "floating point `";
  append_f64(text, value);
  text.push_back('`');
  return text;
}

std::string describe_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string describe_string(std::string_view text) {
  bool cut = false;
  std::string out = "string \"";
  // The limit applies before escaping, so the quoted result can be longer than 100 bytes: a
  // hundred quotes become two hundred characters.
  for (unsigned char c : shortened(text, cut)) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append(fmt::format("\\u{{{:x}}}", c));
        } else {
          // Bytes from 0x80 up pass through unchanged, which keeps multi-byte characters whole.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  if (cut) out.append(kEllipsis);
  out.push_back('"');
  return out;
}

}  // namespace zavren::contracts::json
