#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over the SQLite C library. Every failure becomes `Error::sqlite` with the
// library's result code and message. SQL text is always fixed by the caller; values travel as
// bound parameters only.
namespace tarnwick::core::sqlite {

// A prepared statement. It borrows its connection, which must outlive it.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...). Texts are copied by the library.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, std::nullopt_t);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  // Binds the arguments to ?1, ?2, ... in order; stops at the first failure.
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    Result<void> outcome;
    int index = 0;
    // Without arguments the fold is just `true` and `index` goes unused.
    (void)((outcome = bind(++index, args), outcome.has_value()) && ...);
    (void)index;
    return outcome;
  }

  // Runs one step: true when a row is ready for the column readers, false when done.
  Result<bool> step();
  // Steps until the statement is done, discarding any rows.
  Result<void> run();

  std::string column_name(int column) const;

  // Typed readers of the current row. A value of another storage class than the one asked for
  // (a text where an integer is expected, NULL where a value is required) fails the read with
  // a message naming the column.
  Result<std::int64_t> column_int64(int column) const;
  Result<std::optional<std::int64_t>> column_optional_int64(int column) const;
  Result<std::string> column_text(int column) const;
  Result<std::optional<std::string>> column_optional_text(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error last_error(int code) const;
  Error type_mismatch(int column, std::string_view expected) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One open database connection. Used by one thread at a time.
class Connection {
 public:
  // Read-write, created when missing, "file:" URI names allowed, no per-connection mutex,
  // extended result codes on; a name that is a symbolic link is refused.
  static Result<Connection> open(const std::string& name);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // Runs fixed SQL text that takes no parameters, possibly several statements.
  Result<void> execute_batch(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares one statement, binds the arguments to ?1, ?2, ..., runs it to the end and returns
  // the number of rows it changed.
  template <typename... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    Result<Statement> statement = prepare(sql);
    if (!statement) return fail(std::move(statement).error());
    if (Result<void> bound = statement->bind_all(args...); !bound) return fail(std::move(bound).error());
    if (Result<void> done = statement->run(); !done) return fail(std::move(done).error());
    return changes();
  }

  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE of this connection.
  std::int64_t changes() const;
  // True unless a transaction is open.
  bool autocommit() const;
  // The library's message for the most recent failure on this connection.
  std::string error_message() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error last_error(int code) const;

  sqlite3* db_ = nullptr;
};

}  // namespace tarnwick::core::sqlite
