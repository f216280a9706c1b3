// The error of every JSON read: a message and, for reads from text, the line and column at
// which it was found. Record readers use the fixed message forms built by the helpers below
// ("invalid type: …, expected …", "missing field `…`", …); syntax errors carry the reader's
// own wording.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zavren/contracts/result.hpp"

namespace zavren::contracts::json {

struct Error {
  std::string message;
  // Lines and columns count from 1; a read from a parsed value tree has no position.
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when the error has a position.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using JsonResult = Result<T, Error>;

// The fixed message forms of the record readers.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::uint64_t length, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
// `names` in declaration order: one name "`a`", two "`a` or `b`", more "one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view name, const std::string_view* names,
                                    std::size_t count);

// Descriptions of an unexpected value inside those messages.
std::string describe_integer(std::uint64_t value);
std::string describe_integer(std::int64_t value);
std::string describe_float(double value);            // floating point `3.0`
std::string describe_string(std::string_view text);  // string "text", escaped
std::string describe_bool(bool value);               // boolean `true`

}  // namespace zavren::contracts::json
