// Reading the bridge's answers in tests: a sink collecting one window's messages, the parsed
// message, the result or error text of an answer that is expected to succeed or fail, and a
// command called over a window's socket with its answer taken apart and its result checked
// against the command's declared reply.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_test_client.hpp"
#include "zavren/backend/bridge_types.hpp"
#include "zavren/backend/command_replies.hpp"
#include "zavren/contracts/json/page_check.hpp"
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
  // The limit only guards against an answer that never comes: on a machine running the whole
  // suite an analysis or a develop can take many times its usual few hundred milliseconds.
  std::string wait_one(int seconds = 60) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !messages_.empty(); });
    if (messages_.empty()) return "<no answer>";
    std::string m = std::move(messages_.front());
    messages_.erase(messages_.begin());
    return m;
  }
  // How many messages have arrived and not been taken.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
};

inline contracts::json::Value parse(const std::string& text) {
  auto v = contracts::json::Value::parse(text);
  EXPECT_TRUE(v.has_value()) << text.substr(0, 200);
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

// The result of an answer that is expected to succeed, as a value.
inline contracts::json::Value result_value(const std::string& answer) {
  contracts::json::Value v = parse(answer);
  const contracts::json::Value* ok = v.find("ok");
  EXPECT_TRUE(ok && ok->as_bool() && *ok->as_bool()) << answer.substr(0, 300);
  const contracts::json::Value* r = v.find("result");
  return r ? *r : contracts::json::Value();
}

// A member of an object read as text, number or flag: empty, NaN or false when it is missing
// or of another type.
inline std::string text_of(const contracts::json::Value& v, std::string_view key) {
  const contracts::json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string();
}
inline double number_of(const contracts::json::Value& v, std::string_view key) {
  const contracts::json::Value* m = v.find(key);
  return m && m->as_number() ? m->as_number()->as_f64() : std::numeric_limits<double>::quiet_NaN();
}
inline bool flag_of(const contracts::json::Value& v, std::string_view key) {
  const contracts::json::Value* m = v.find(key);
  return m && m->as_bool() && *m->as_bool();
}

// A successful answer's result has the form the command's reply is declared with, the form the
// page's settings module types it with.
inline void expect_declared_reply(std::string_view cmd, const contracts::json::Value& result) {
  const contracts::json::PageType* reply = find_command_reply(cmd);
  ASSERT_NE(reply, nullptr) << cmd << " declares no reply";
  const auto mismatch = contracts::json::page_form_mismatch(*reply, result);
  EXPECT_EQ(mismatch, std::nullopt) << cmd << " answered " << result.to_compact().substr(0, 300);
}

// A command's answer: whether it succeeded, its result and its error text.
struct Answer {
  bool ok = false;
  contracts::json::Value result;
  std::string error;
};

// `cmd` with the JSON arguments `args` called over `client`'s socket, waiting up to a minute.
inline Answer call(WsClient& client, std::string_view cmd, std::string_view args) {
  auto text = client.call(cmd, args, std::chrono::seconds(60));
  EXPECT_TRUE(text.has_value()) << cmd << ": " << (text ? std::string() : text.error());
  auto v = contracts::json::Value::parse(text ? *text : std::string("{}"));
  EXPECT_TRUE(v.has_value());
  Answer a;
  if (!v) return a;
  if (const contracts::json::Value* ok = v->find("ok"); ok && ok->as_bool()) a.ok = *ok->as_bool();
  if (const contracts::json::Value* r = v->find("result")) a.result = *r;
  if (const contracts::json::Value* e = v->find("error"); e && e->as_string()) {
    a.error = *e->as_string();
  }
  if (a.ok) expect_declared_reply(cmd, a.result);
  return a;
}

}  // namespace zavren::backend::testing
