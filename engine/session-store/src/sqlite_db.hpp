// A thin layer over the SQLite C API: the owned connection, prepared statements with numbered
// parameters, and SQLite failures as Storage errors carrying the library's message.
//
// Thread safety: a Connection is used by one thread at a time (the store's DB lock sees to it).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::session_store::sqlite {

using contracts::EngineError;

template <class T>
using DbResult = Result<T, EngineError>;

// The Storage error of a failed call on `db`, with SQLite's message.
EngineError error_of(sqlite3* db);
EngineError error_of_code(int code);

class Connection {
 public:
  // Read-write, created when missing, URI file names allowed, no SQLite connection mutex;
  // `no_follow` also refuses a database file reached through a symbolic link.
  static DbResult<Connection> open(const std::filesystem::path& file, bool no_follow);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }

  // Runs a batch of statements without parameters.
  DbResult<void> execute_batch(const char* sql);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalized when it goes away.
class Statement {
 public:
  static DbResult<Statement> prepare(const Connection& connection, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters count from 1, as the statements number them (?1, ?2, ...).
  DbResult<void> bind_text(int index, std::string_view text);
  DbResult<void> bind_int(int index, std::int64_t value);
  DbResult<void> bind_optional_text(int index, const std::optional<std::string>& text);

  // Steps once: true when a row is ready, false when done.
  DbResult<bool> step();
  // Steps to the end (for statements without rows).
  DbResult<void> run();

  // Column readers of the current row; a value of another storage class fails as a column that
  // does not convert (a NULL never reads as a number or a text).
  DbResult<std::int64_t> column_int(int index) const;
  DbResult<std::string> column_text(int index) const;
  DbResult<std::optional<std::string>> column_optional_text(int index) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  DbResult<void> check_bind(int code);
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace zavren::session_store::sqlite
