// Helpers of the catalogue tests: a fresh temporary folder per test, a log collector, and direct
// SQL on the catalogue file through a second connection (to look at or damage what the store
// wrote).
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::session_store::test {

namespace fs = std::filesystem;

// A folder of its own under the system temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zavren-store-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Collects the messages of every logger from the moment it is installed.
class LogCollector : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static std::shared_ptr<LogCollector> instance() {
    static std::shared_ptr<LogCollector> collector = [] {
      auto c = std::make_shared<LogCollector>();
      support::install_log_sink(c);
      return c;
    }();
    return collector;
  }
  // Messages of `target` logged at warning level or above since the last clear().
  std::vector<std::string> messages(std::string_view target) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, text] : lines_) {
      if (name == target) out.push_back(text);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::warn) return;
    lines_.emplace_back(std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// A second connection on a catalogue file, for looking at and changing rows in tests.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + file.string());
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  ~RawDb() { sqlite3_close_v2(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      ADD_FAILURE() << sql << ": " << text;
    }
  }

  // The rows of a query, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string value(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty()) return "<no row>";
    return r[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// Settings that differ from the defaults in warmth only: an edit that is easy to tell apart.
inline contracts::PreviewAdjustments warm(float warmth) {
  contracts::PreviewAdjustments a;
  a.warmth = warmth;
  return a;
}

}  // namespace zavren::session_store::test
