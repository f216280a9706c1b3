#include "zavren/contracts/json/error.hpp"

#include <fmt/format.h>

#include "zavren/contracts/json/number.hpp"

namespace zavren::contracts::json {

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
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

std::string describe_integer(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_integer(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_float(double value) {
  std::string text = "floating point `";
  append_f64(text, value);
  text.push_back('`');
  return text;
}

std::string describe_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (unsigned char c : text) {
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
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zavren::contracts::json
