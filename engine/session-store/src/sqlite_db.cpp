/*
 * Wraps SQLite's C handles in move-only owners that turn result codes into storage errors. A
 * connection is opened first, then batches run on it directly or single statements are prepared
 * from it, bound, stepped and read column by column. A statement borrows the connection's raw
 * handle to fetch error texts, so the connection has to stay open while its statements are in use.
 * Parameter indexes start at 1, column indexes at 0.
 */
#include "sqlite_db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace zavren::session_store::sqlite {

EngineError error_of(sqlite3* db) {
  if (db == nullptr) return EngineError::Storage("out of memory");
  return EngineError::Storage(sqlite3_errmsg(db));
}

EngineError error_of_code(int code) {
  return EngineError::Storage(sqlite3_errstr(code));
}

DbResult<Connection> Connection::open(const std::filesystem::path& file, bool no_follow) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (no_follow) flags |= SQLITE_OPEN_NOFOLLOW;
  // A new catalogue is created readable by this user only (SQLite would make it 0644, and gives
  // its journal files the database file's mode). An existing file keeps its mode; a failure here
  // is left to SQLite to report.
  const std::string name = file.string();
  // An empty name, one such as ":memory:" and a "file:" URI have special meanings to SQLite;
  // creating them here would leave a stray file of that literal name.
  if (!name.empty() && name.front() != ':' && name.rfind("file:", 0) != 0) {
    const int fd =
        ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0), 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. SQLite can hand back a
    // handle even when opening fails, and that handle must still be closed.
    EngineError error = db != nullptr ? error_of(db) : error_of_code(code);
    sqlite3_close_v2(db);
    return Err(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// The source is left with a null handle, which its destructor can close as a no-op, so the
// database is closed once.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  sqlite3_close_v2(db_);
}

// Runs the statements in order and stops at the first failure. A transaction the batch has begun
// may then still be open, which is why upgrade_layout sends a ROLLBACK.
DbResult<void> Connection::execute_batch(const char* sql) {
  char* message = nullptr;
  int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return Err(EngineError::Storage(std::move(text)));
  }
  return {};
}

DbResult<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so the text needs no terminating NUL. With no tail pointer
  // requested, anything after the first statement is ignored.
  int code = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()),
                                &stmt, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Err(error_of(connection.handle()));
  }
  return Statement(connection.handle(), stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

DbResult<void> Statement::check_bind(int code) {
  if (code != SQLITE_OK) return Err(error_of(db_));
  return {};
}

DbResult<void> Statement::bind_text(int index, std::string_view text) {
  // SQLite takes the length as an int here. The error is built from the code because no SQLite
  // call has failed that would have set the connection's message.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return Err(error_of_code(SQLITE_TOOBIG));
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // statement runs.
  return check_bind(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT));
}

DbResult<void> Statement::bind_int(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

DbResult<void> Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
  if (!text) return check_bind(sqlite3_bind_null(stmt_, index));
  return bind_text(index, *text);
}

DbResult<bool> Statement::step() {
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return Err(error_of(db_));
}

// Steps until done and discards any rows, which suits writes.
DbResult<void> Statement::run() {
  while (ZAVREN_TRY(step())) {
  }
  return {};
}

namespace {

EngineError conversion_error(sqlite3_stmt* stmt, int index, std::string_view wanted) {
  const char* name = sqlite3_column_name(stmt, index);
  const char* found = "";
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
      found = "Integer";
      break;
    case SQLITE_FLOAT:
      found = "Real";
      break;
    case SQLITE_TEXT:
      found = "Text";
      break;
    case SQLITE_BLOB:
      found = "Blob";
      break;
    default:
      found = "Null";
      break;
  }
  return EngineError::Storage(
      std::string("Invalid column type ") + found + " at index: " + std::to_string(index) +
      ", name: " + (name ? name : "") + " (expected " + std::string(wanted) + ")");
}

}  // namespace

DbResult<std::int64_t> Statement::column_int(int index) const {
  // The stored type is checked first because SQLite would otherwise convert silently: a text '7'
  // is an error here, not 7.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return Err(conversion_error(stmt_, index, "an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<std::string> Statement::column_text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) {
    return Err(conversion_error(stmt_, index, "a text"));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The byte count is read after the text pointer, so it describes that same text, including any
  // embedded NULs.
  int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return std::string();
  return std::string(text, static_cast<std::size_t>(size));
}

// NULL becomes an empty optional, while a stored empty string stays a present, empty value.
DbResult<std::optional<std::string>> Statement::column_optional_text(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>();
  std::string text = ZAVREN_TRY(column_text(index));
  return std::optional<std::string>(std::move(text));
}

}  // namespace zavren::session_store::sqlite
