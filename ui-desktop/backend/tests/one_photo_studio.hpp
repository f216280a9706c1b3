// A test fixture: the studio's state with its engines over a fresh catalogue, the dispatcher with
// every built-in command, and one photo open as a document; commands are called as a window would.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "answer_helpers.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend::testing {

class OnePhotoStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the XXXXXX, so this must be a writable array. Each
    // test gets a folder of its own and shares no catalogue with another.
    char tmpl[] = "/tmp/zavren-commands-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    auto store = session_store::SessionStore::open_file(root_ / "catalogue.db");
    ASSERT_TRUE(store.has_value());
    // The dispatcher's services refer to the state, so the state is built first.
    state_.emplace(AppEngineState::create(start_engines(*store), RenderGraph::develop_chain()));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the dispatcher that uses the state, the state, and
    // last the folder with its catalogue file. This also runs when SetUp stopped early, where both
    // resets do nothing.
    dispatcher_.reset();
    state_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // `photo` becomes the open document, with `name` as its id and file name.
  void open_photo(contracts::ImageRgba8 photo, const std::string& name) {
    // The size is read here, before the photo is moved into the shared picture below. No file is
    // written and no source path is set.
    raw_io::ImageMeta meta;
    meta.id = name;
    meta.filename = name + ".png";
    meta.width = photo.width();
    meta.height = photo.height();
    auto shared = std::make_shared<const contracts::ImageRgba8>(std::move(photo));
    (*s()->document.lock())->source = shared;
    (*s()->document.lock())->original = shared;
    (*s()->document.lock())->meta = meta;
  }

  const AppEngineState& s() { return *state_; }

  contracts::json::Value call(std::string_view command, std::string_view args_text) {
    auto args = contracts::json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    // A new sink for each call, so `wait_one` cannot pick up the reply to an earlier one.
    auto sink = std::make_shared<CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = contracts::json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    // The test has failed by now. ASSERT cannot be used in a function that returns a value, so an
    // empty value goes back.
    if (!answer) return contracts::json::Value();
    if (const contracts::json::Value* result = answer->find("result"); result && ok(*answer)) {
      expect_declared_reply(command, *result);
    }
    return *answer;
  }

  // True only when the field is there, is a boolean and is true.
  static bool ok(const contracts::json::Value& answer) {
    const contracts::json::Value* v = answer.find("ok");
    return v != nullptr && v->as_bool() && *v->as_bool();
  }
  static std::string error_of(const contracts::json::Value& answer) {
    const contracts::json::Value* e = answer.find("error");
    return e != nullptr && e->as_string() ? *e->as_string() : std::string();
  }

  std::filesystem::path root_;

 private:
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace zavren::backend::testing
