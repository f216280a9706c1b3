// Reading the bridge's answers in tests: the parsed message, and the result or error text of an
// answer that is expected to succeed or fail.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {

inline contracts::json::Value parse(const std::string& text) {
  auto v = contracts::json::Value::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : contracts::json::Value();
}

inline std::string error_of(const std::string& answer) {
  contracts::json::Value v = parse(answer);
  const contracts::json::Value* ok = v.find("ok");
  EXPECT_TRUE(ok && ok->as_bool() && !*ok->as_bool()) << answer;
  const contracts::json::Value* e = v.find("error");
  return e && e->as_string() ? *e->as_string() : "<no error>";
}

inline std::string result_of(const std::string& answer) {
  contracts::json::Value v = parse(answer);
  const contracts::json::Value* ok = v.find("ok");
  EXPECT_TRUE(ok && ok->as_bool() && *ok->as_bool()) << answer;
  const contracts::json::Value* r = v.find("result");
  return r ? r->to_compact() : "<no result>";
}

}  // namespace zavren::backend::testing
