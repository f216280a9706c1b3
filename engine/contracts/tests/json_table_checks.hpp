// Table-driven checks of record JSON forms: texts that must read as a given record, texts that
// must fail with an exact message, and write/read round trips.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::test {

template <class T>
struct ReadsAs {
  std::string_view text;
  T expected;
};

struct FailsWith {
  std::string_view text;
  std::string_view message;
};

template <class T>
void expect_reads(const std::vector<ReadsAs<T>>& cases) {
  for (const ReadsAs<T>& c : cases) {
    SCOPED_TRACE(c.text);
    json::JsonResult<T> r = json::read_json_text<T>(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(*r == c.expected);
  }
}

template <class T>
void expect_read_errors(const std::vector<FailsWith>& cases) {
  for (const FailsWith& c : cases) {
    SCOPED_TRACE(c.text);
    json::JsonResult<T> r = json::read_json_text<T>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Both writers' texts read back to a record equal to the one written.
template <class T>
void expect_round_trip(const T& value) {
  const std::string compact = json::to_json_text(value);
  const std::string pretty = json::to_json_text_pretty(value, "  ");
  for (const std::string& text : {compact, pretty}) {
    SCOPED_TRACE(text);
    json::JsonResult<T> r = json::read_json_text<T>(text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(*r == value);
  }
}

}  // namespace zavren::contracts::test
