// Helpers of the bridge-record tests: calling an argument reader on a payload written as JSON
// text, and table checks of value reads (text → record, or the exact error message).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/bridge_records/command_args.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::bridge_records::test {

inline json::Value parse(std::string_view text) {
  auto v = json::Value::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(v).value() : json::Value();
}

// Reads `T` from the parsed value of `text` (the command-argument mode).
template <class T>
Result<T, std::string> read_value_text(std::string_view text) {
  return read_arg_value<T>(parse(text));
}

template <class T>
struct Case {
  std::string_view text;
  std::variant<T, std::string> expected;  // the value, or the exact error message
};

template <class T>
void expect_value_reads(const std::vector<Case<T>>& cases) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(std::string("reading ").append(c.text));
    auto r = read_value_text<T>(c.text);
    if (const T* want = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(*r == *want) << "read " << json::to_json_text(*r);
    } else {
      ASSERT_FALSE(r.has_value()) << "read " << json::to_json_text(*r);
      EXPECT_EQ(r.error(), std::get<std::string>(c.expected));
    }
  }
}

// Only the error messages of a table of texts.
inline void expect_value_errors(
    const std::vector<std::pair<std::string_view, std::string_view>>& cases,
    Result<void, std::string> (*read)(std::string_view)) {
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(std::string("reading ").append(text));
    auto r = read(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), message);
  }
}

template <class T>
Result<void, std::string> read_discard(std::string_view text) {
  auto r = read_value_text<T>(text);
  if (!r) return Err(std::move(r).error());
  return {};
}

}  // namespace zavren::bridge_records::test

#include <fstream>
#include <sstream>

namespace zavren::bridge_records::test {

// A file of tests/data. With ZAVREN_WRITE_GOLDEN=1 in the environment, `expect_golden` rewrites
// the file from the actual text instead (review the diff before committing).
inline std::string read_data_file(const std::string& name) {
  std::ifstream in(std::string(ZAVREN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void expect_golden(const std::string& name, const std::string& actual) {
  if (const char* w = std::getenv("ZAVREN_WRITE_GOLDEN"); w && std::string_view(w) == "1") {
    std::ofstream(std::string(ZAVREN_TEST_DATA_DIR) + "/" + name, std::ios::binary) << actual;
    return;
  }
  std::string want = read_data_file(name);
  while (!want.empty() && want.back() == '\n') want.pop_back();
  EXPECT_EQ(actual, want) << name;
}

}  // namespace zavren::bridge_records::test
