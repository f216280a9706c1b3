// Table-driven checks of a record's JSON reader for the retouch and mask records: each case is
// a text and either the record it must read as or the exact message of the error it must fail
// with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::edit_record_checks {

template <class T>
struct ReadCase {
  std::string_view text;
  std::variant<T, std::string> expected;  // the record, or the error message
};

template <class T>
void expect_reads(const std::vector<ReadCase<T>>& cases) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(std::string("reading ").append(c.text));
    auto result = json::read_json_text<T>(c.text);
    if (const T* want = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      EXPECT_TRUE(*result == *want) << "read   " << json::to_json_text(*result) << "\nwanted "
                                    << json::to_json_text(*want);
    } else {
      ASSERT_FALSE(result.has_value()) << "read " << json::to_json_text(*result);
      EXPECT_EQ(result.error().message, std::get<std::string>(c.expected));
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

}  // namespace zavren::contracts::edit_record_checks
