// Reading the bridge's answers in tests: a sink collecting one window's messages, the parsed
// message, and the result or error text of an answer that is expected to succeed or fail.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "zavren/backend/bridge_types.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {

// Collects the messages of one window.
class CollectingSink final : public MessageSink {
 public:
  void send(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    arrived_.notify_all();
  }
  std::string wait_one(int seconds = 5) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !messages_.empty(); });
    if (messages_.empty()) return "<no answer>";
    std::string m = std::move(messages_.front());
    messages_.erase(messages_.begin());
    return m;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
};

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
