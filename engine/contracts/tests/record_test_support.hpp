// Shared helpers of the edit-record tests: table-driven read checks (a text and either the record
// it must read as or the exact message it must fail with), write/read round trips, the golden
// files under tests/data, and building a variant of a default record.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::test {

template <class T>
struct ReadCase {
  std::string_view text;
  std::variant<T, std::string> expected;  // the record, or the error message
};
template <class T>
using ReadsAs = ReadCase<T>;

struct FailsWith {
  std::string_view text;
  std::string_view message;
};

template <class T>
void expect_reads(const std::vector<ReadCase<T>>& cases) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(std::string("reading ").append(c.text));
    auto result = json::read_json_text<T>(c.text);
    if (const T* want = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      EXPECT_TRUE(*result == *want)
          << "read   " << json::to_json_text(*result) << "\nwanted " << json::to_json_text(*want);
    } else {
      ASSERT_FALSE(result.has_value()) << "read " << json::to_json_text(*result);
      EXPECT_EQ(result.error().message, std::get<std::string>(c.expected));
    }
  }
}

template <class T>
void expect_read_errors(const std::vector<FailsWith>& cases) {
  for (const FailsWith& c : cases) {
    SCOPED_TRACE(std::string("reading ").append(c.text));
    auto result = json::read_json_text<T>(c.text);
    ASSERT_FALSE(result.has_value()) << "read " << json::to_json_text(*result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Reads `T` from the parsed value of `text`: the command-argument mode, in which the bridge
// reads what the interface sends.
template <class T>
Result<T, std::string> read_arg(std::string_view text) {
  auto v = json::Value::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return Err(std::string("unparsable"));
  auto r = json::read_json_value<T>(*v);
  if (!r) return Err(r.error().message);
  return std::move(r).value();
}

template <class T>
struct ArgCase {
  std::string_view text;
  std::variant<T, std::string> expected;  // the value, or the exact error message
};

template <class T>
void expect_arg_reads(const std::vector<ArgCase<T>>& cases) {
  for (const ArgCase<T>& c : cases) {
    SCOPED_TRACE(std::string("reading ").append(c.text));
    auto r = read_arg<T>(c.text);
    if (const T* want = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(*r == *want) << json::to_json_text(*r);
    } else {
      ASSERT_FALSE(r.has_value()) << json::to_json_text(*r);
      EXPECT_EQ(r.error(), std::get<std::string>(c.expected));
    }
  }
}

// Writing a value compactly and indented and reading each text back gives the value again.
template <class T>
void expect_round_trip(const T& value) {
  for (const std::string& text : {json::to_json_text(value), json::to_json_text_pretty(value)}) {
    SCOPED_TRACE(text);
    auto back = json::read_json_text<T>(text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_TRUE(*back == value) << "read back " << json::to_json_text(*back);
  }
}

// The default record with `edit` applied.
template <class T, class Edit>
T with(Edit edit) {
  T value{};
  edit(value);
  return value;
}

// A file of engine/contracts/tests/data.
inline std::string read_data_file(const std::string& name) {
  std::ifstream in(std::string(ZAVREN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zavren::contracts::test
