// Starts the stand-in chat-model server for a test: a model file in a fresh folder of the test's
// own holds the behaviour, and the server runs until the helper goes away.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "zavren/chat_assistant/local_chat_server.hpp"

namespace zavren::chat_assistant::testing {

inline std::filesystem::path standin_program() {
  return ZAVREN_LLAMA_STANDIN;
}

// The tests point TMPDIR at a folder of their own inside the build tree, so what they make in
// "the temporary folder" stays theirs and goes with them.
class PrivateTempFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device rd;
    path_ = std::filesystem::current_path() / ("chat_tmp_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

inline const bool kPrivateTempFolderRegistered =
    (::testing::AddGlobalTestEnvironment(new PrivateTempFolder), true);

// A folder of the test's own under the build tree's test folder, removed at the end.
class TestFolder {
 public:
  TestFolder() {
    std::random_device rd;
    path_ = std::filesystem::current_path() / ("chat_test_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `script` as a model file in `folder` and returns its path.
inline std::filesystem::path write_model(const std::filesystem::path& folder,
                                         const std::string& script,
                                         const std::string& name = "model.gguf") {
  const std::filesystem::path model = folder / name;
  write_text(model, script);
  return model;
}

}  // namespace zavren::chat_assistant::testing
