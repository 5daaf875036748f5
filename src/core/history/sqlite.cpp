/*
 * Wraps SQLite handles in two move-only owners whose calls return a Result instead of throwing or
 * handing back raw codes. A Connection is opened first, prepare turns SQL text into a Statement,
 * and that statement is bound, stepped and read column by column. Both classes share the raw
 * connection pointer, since a Statement needs it to fetch error text. That text belongs to the
 * latest library call, so it is copied into an Error before another call can replace it. Column
 * readers check the stored type first, because SQLite would otherwise convert values silently.
 */
#include "core/history/sqlite.h"

#include <sqlite3.h>

#include <climits>

namespace tarnwick::core::sqlite {
namespace {

// Used only for error text, with the names SQLite's own typeof() gives. SQLITE_NULL takes the
// default branch.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held so far is finalized before the new one is taken over, or it would leak. The
// source is left with null pointers, so its destructor has nothing to release. The self-check
// keeps an object from finalizing the statement it is about to keep.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Finalizing null does nothing, so a moved-from statement is fine here.
Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::last_error(int code) const {
  // The connection's message belongs to the most recent call on it, which is ours.
  return Error::sqlite(code, sqlite3_errmsg(db_));
}

// Builds the error itself, as the library reports nothing when a value merely has another type.
// Reading the text 'abc' from a first column called port as an integer gives "invalid column type
// text at index 0 (port), expected integer". Columns count from 0, while bound parameters count
// from 1.
Error Statement::type_mismatch(int column, std::string_view expected) const {
  std::string message = "invalid column type " + std::string(storage_class_name(sqlite3_column_type(stmt_, column))) +
                        " at index " + std::to_string(column) + " (" + column_name(column) + "), expected " +
                        std::string(expected);
  return Error::sqlite(SQLITE_MISMATCH, std::move(message));
}

// Binding has to come before the first step. SQLite answers SQLITE_MISUSE for a statement that is
// already running, and this class offers no reset.
Result<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return ok();
}

Result<void> Statement::bind(int index, std::string_view value) {
  // The library takes the length as an int. A larger size would turn negative in the cast, and
  // SQLite reads a negative length as "up to the first NUL".
  if (value.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(Error::sqlite(SQLITE_TOOBIG, "string or blob too big"));
  }
  // The explicit length keeps embedded NUL bytes, and SQLITE_TRANSIENT lets the caller pass a
  // temporary.
  int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return ok();
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return ok();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Constraint and lock failures surface here and not in bind. Statements come from
  // sqlite3_prepare_v2, so step returns the specific code directly.
  return fail(last_error(rc));
}

Result<void> Statement::run() {
  // A statement that yields rows needs one step per row before it reports done, so a single step
  // might leave its work unfinished.
  while (true) {
    Result<bool> row = step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return ok();
  }
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  // The library returns null for a column out of range or when memory runs out, and a std::string
  // must not be built from null.
  return name != nullptr ? name : "";
}

Result<std::int64_t> Statement::column_int64(int column) const {
  // Without this check SQLite would convert, and the text 'abc' would come back as 0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_mismatch(column, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int column) const {
  // NULL is a successful read with an empty optional. Other classes go on to column_int64, so 1.5
  // still fails.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  Result<std::int64_t> value = column_int64(column);
  if (!value) return fail(std::move(value).error());
  return std::optional<std::int64_t>(*value);
}

Result<std::string> Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_mismatch(column, "text"));
  // The text is fetched before its size, so that the byte count describes this UTF-8 form. The
  // pointer belongs to the statement and is good only until the next step, hence the copy below.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr) return fail(last_error(sqlite3_errcode(db_)));  // out of memory
  return std::string(bytes, static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  Result<std::string> value = column_text(column);
  if (!value) return fail(std::move(value).error());
  return std::optional<std::string>(std::move(*value));
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& name) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The handle, when there is one, carries the message and must still be closed.
    Error error = Error::sqlite(rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // The error has already copied the message, which dies with the handle. Closing null does
    // nothing.
    sqlite3_close(db);
    return fail(error);
  }
  // With extended codes a broken NOT NULL rule reports SQLITE_CONSTRAINT_NOTNULL rather than the
  // general SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// close_v2 defers the close until any statement still open is finalized, so a stray statement
// can never leave a dangling handle.
Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::last_error(int code) const { return Error::sqlite(code, sqlite3_errmsg(db_)); }

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  // SQLite takes an int, so waits above 2147483647 ms, nearly 25 days, are cut to that. Zero turns
  // waiting off.
  int rc = sqlite3_busy_timeout(db_, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return ok();
}

// Stops at the first statement that fails. Those before it keep their effect unless the text
// opened a transaction.
Result<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error = Error::sqlite(rc, message != nullptr ? message : sqlite3_errmsg(db_));
    // The message was allocated by the library and must be released with its own function, after
    // the error has copied it.
    sqlite3_free(message);
    return fail(error);
  }
  return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(Error::sqlite(SQLITE_TOOBIG, "string or blob too big"));
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled. The null last argument means that the
  // position of anything after it is not reported.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(last_error(rc));
  }
  // Text that is empty or holds just a comment compiles without error to a null statement, which
  // is turned into a failure here so that a Statement starts with something to run.
  if (stmt == nullptr) return fail(Error::sqlite(SQLITE_MISUSE, "no statement in the SQL text"));
  return Statement(db_, stmt);
}

// Gives 0 when this connection has not inserted a row yet.
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

}  // namespace tarnwick::core::sqlite
