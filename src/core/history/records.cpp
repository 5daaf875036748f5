#include "core/history/records.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/utc.h"

namespace tarnwick::core {
namespace {

using sqlite::Statement;

std::optional<std::string> copy(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// `time` as SQLite's CURRENT_TIMESTAMP writes it: "YYYY-MM-DD HH:MM:SS", UTC.
std::string table_time(std::chrono::system_clock::time_point time) {
  std::string text = utc_stamp(time).seconds;
  std::replace(text.begin(), text.end(), 'T', ' ');
  return text;
}

// Runs one write on its own pooled connection; returns the connection's last inserted row id.
template <typename... Args>
Result<std::int64_t> write_row(const Database& db, std::string_view sql, const Args&... args) {
  Result<PooledConnection> conn = db.get_conn();
  if (!conn) return fail(std::move(conn).error());
  Result<std::int64_t> done = (*conn)->execute(sql, args...);
  if (!done) return fail(std::move(done).error());
  return (*conn)->last_insert_rowid();
}

// Reads the columns of the current row by position, keeping the first failure so that a
// record can be filled field by field and checked once.
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : statement_(statement) {}

  // The id: absent only in a record built for insertion, always there in a stored row.
  void read(int column, std::optional<std::int64_t>& member) { member = int64(column); }
  void read(int column, std::int64_t& member) { member = int64(column); }
  void read(int column, std::uint16_t& member) { member = integer<std::uint16_t>(column); }
  void read(int column, std::uint32_t& member) { member = integer<std::uint32_t>(column); }
  void read(int column, std::int32_t& member) { member = integer<std::int32_t>(column); }
  void read(int column, bool& member) { member = integer<std::int32_t>(column) != 0; }
  void read(int column, std::optional<std::int32_t>& member) {
    std::optional<std::int64_t> value = take(statement_.column_optional_int64(column), std::optional<std::int64_t>());
    member = value ? std::optional(integer<std::int32_t>(column)) : std::nullopt;
  }
  void read(int column, std::string& member) { member = take(statement_.column_text(column), std::string()); }
  void read(int column, std::optional<std::string>& member) {
    member = take(statement_.column_optional_text(column), std::optional<std::string>());
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  std::int64_t int64(int column) { return take(statement_.column_int64(column), std::int64_t{0}); }

  // An integer that must fit `T` (a port, a pid, a 32-bit count).
  template <typename T>
  T integer(int column) {
    std::int64_t value = int64(column);
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      fail(Error::sqlite(SQLITE_MISMATCH, "integer " + std::to_string(value) + " out of range at index " +
                                              std::to_string(column) + " (" + statement_.column_name(column) + ")"));
      return T{};
    }
    return static_cast<T>(value);
  }

  template <typename T>
  T take(Result<T> value, T fallback) {
    if (!value) {
      fail(std::move(value).error());
      return fallback;
    }
    return std::move(*value);
  }
  void fail(Error error) {
    if (!error_) error_ = std::move(error);
  }

  const Statement& statement_;
  std::optional<Error> error_;
};

// "SELECT <every column> FROM <table> ", in the record's column order, which is the order the
// row is read back in.
template <HistoryRow Record>
std::string select_from() {
  std::string list;
  const Record blank;
  Record::fields(
      blank, [&](std::string_view name, const auto&, Filled) { list.append(list.empty() ? "" : ", ").append(name); });
  return "SELECT " + list + " FROM " + std::string(Record::kTable) + " ";
}

template <HistoryRow Record>
Record read_row(RowReader& reader) {
  Record record;
  int column = 0;
  Record::fields(record, [&](std::string_view, auto& member, Filled) { reader.read(column++, member); });
  return record;
}

// Adds the record as a row on `conn`: the columns the insert fills, bound to ?1, ?2, ... in
// order. Returns the new row's id.
template <HistoryRow Record>
Result<std::int64_t> insert_on(sqlite::Connection& conn, const Record& record) {
  static const std::string sql = [] {
    std::string names;
    std::string places;
    int count = 0;
    const Record blank;
    Record::fields(blank, [&](std::string_view name, const auto&, Filled filled) {
      if (filled == Filled::ByTable) return;
      ++count;
      const std::string place = "?" + std::to_string(count);
      names.append(count == 1 ? "" : ", ").append(name);
      places.append(count == 1 ? "" : ", ")
          .append(filled == Filled::ByInsert ? place : "COALESCE(" + place + ", CURRENT_TIMESTAMP)");
    });
    return "INSERT INTO " + std::string(Record::kTable) + " (" + names + ") VALUES (" + places + ")";
  }();
  Result<Statement> statement = conn.prepare(sql);
  if (!statement) return fail(std::move(statement).error());
  Result<void> bound;
  int index = 0;
  Record::fields(record, [&](std::string_view, const auto& member, Filled filled) {
    if (filled != Filled::ByTable && bound) bound = statement->bind(++index, member);
  });
  if (!bound) return fail(std::move(bound).error());
  if (Result<void> done = statement->run(); !done) return fail(std::move(done).error());
  return conn.last_insert_rowid();
}

// Adds the record as a row on its own pooled connection.
template <HistoryRow Record>
Result<std::int64_t> insert_row(const Database& db, const Record& record) {
  Result<PooledConnection> conn = db.get_conn();
  if (!conn) return fail(std::move(conn).error());
  return insert_on(**conn, record);
}

// The failure of a row that cannot be read or stepped to: the reason, naming the table.
template <HistoryRow Record>
Error unreadable_row(const Error& reason) {
  return Error::database(reason.message()).context("failed to read a row of " + std::string(Record::kTable));
}

// Runs a query on its own pooled connection and turns every row into a record. A failed
// prepare or bind is the library's error; a row that cannot be read or stepped to fails the
// whole query.
template <HistoryRow Record, typename... Args>
Result<std::vector<Record>> query_rows(const Database& db, std::string_view sql, std::size_t limit,
                                       const Args&... args) {
  if (limit > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(Error::sqlite(SQLITE_MISMATCH, "limit " + std::to_string(limit) + " exceeds the signed 64-bit range"));
  }
  Result<PooledConnection> conn = db.get_conn();
  if (!conn) return fail(std::move(conn).error());
  Result<Statement> statement = (*conn)->prepare(sql);
  if (!statement) return fail(std::move(statement).error());
  if (Result<void> bound = statement->bind_all(args..., static_cast<std::int64_t>(limit)); !bound) {
    return fail(std::move(bound).error());
  }

  std::vector<Record> records;
  while (true) {
    Result<bool> row = statement->step();
    if (!row) return fail(unreadable_row<Record>(row.error()));
    if (!*row) return records;
    RowReader reader(*statement);
    Record record = read_row<Record>(reader);
    if (reader.error()) return fail(unreadable_row<Record>(*reader.error()));
    records.push_back(std::move(record));
  }
}

}  // namespace

// ---- Records ----

KillLogEntry KillLogEntry::make(std::uint16_t port, std::uint32_t pid, std::optional<std::string_view> process_name,
                                bool force_kill) {
  KillLogEntry entry;
  entry.port = port;
  entry.pid = pid;
  entry.process_name = copy(process_name);
  entry.force_kill = force_kill;
  return entry;
}

KillLogEntry KillLogEntry::with_error(std::string_view error) const {
  KillLogEntry entry = *this;
  entry.success = false;
  entry.error_message = std::string(error);
  return entry;
}

Result<std::int64_t> KillLogEntry::insert(const Database& db) const { return insert_row(db, *this); }

IdleKillLogEntry IdleKillLogEntry::make(std::uint16_t port, std::uint32_t pid,
                                        std::optional<std::string_view> process_name,
                                        std::uint64_t idle_duration_secs) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  IdleKillLogEntry entry;
  entry.port = port;
  entry.pid = pid;
  entry.process_name = copy(process_name);
  entry.idle_duration_secs = static_cast<std::int64_t>(std::min(idle_duration_secs, kMax));
  return entry;
}

Result<std::int64_t> IdleKillLogEntry::insert(const Database& db) const { return insert_row(db, *this); }

std::string_view port_event_name(PortEventKind kind) {
  switch (kind) {
    case PortEventKind::Opened:
      return "opened";
    case PortEventKind::Closed:
      return "closed";
    case PortEventKind::ProcessChanged:
      return "process_changed";
  }
  return "";
}

PortHistoryEntry PortHistoryEntry::make(std::uint16_t port, std::uint32_t pid,
                                        std::optional<std::string_view> process_name, PortEventKind kind) {
  PortHistoryEntry entry;
  entry.recorded_at = table_time(std::chrono::system_clock::now());
  entry.port = port;
  entry.pid = pid;
  entry.process_name = copy(process_name);
  entry.event_type = std::string(port_event_name(kind));
  return entry;
}

Result<std::int64_t> PortHistoryEntry::insert(const Database& db) const { return insert_row(db, *this); }

Result<void> PortHistoryEntry::insert_all(const Database& db, std::span<const PortHistoryEntry> rows) {
  if (rows.empty()) return ok();
  Result<PooledConnection> conn = db.get_conn();
  if (!conn) return fail(std::move(conn).error());
  // IMMEDIATE takes the write lock first, so that a lock held by another program is met (and
  // waited for) before any row, never halfway through.
  if (Result<void> begun = (*conn)->execute_batch("BEGIN IMMEDIATE"); !begun) return fail(std::move(begun).error());
  Result<void> written;
  for (const PortHistoryEntry& row : rows) {
    if (Result<std::int64_t> added = insert_on(**conn, row); !added) {
      written = fail(std::move(added).error());
      break;
    }
  }
  if (written) written = (*conn)->execute_batch("COMMIT");
  // A connection still inside the transaction after this is discarded by the pool, which
  // rolls it back.
  if (!written) (void)(*conn)->execute_batch("ROLLBACK");
  return written;
}

WebhookLogEntry WebhookLogEntry::make(std::string_view event_type, std::uint16_t port, std::string_view url) {
  WebhookLogEntry entry;
  entry.event_type = std::string(event_type);
  entry.port = port;
  entry.url = std::string(url);
  return entry;
}

Result<std::int64_t> WebhookLogEntry::insert(const Database& db) const { return insert_row(db, *this); }

Result<void> WebhookLogEntry::mark_completed(const Database& db, std::int64_t id, std::int32_t status_code,
                                             const std::optional<std::string>& response) {
  Result<std::int64_t> done = write_row(db,
                                        "UPDATE webhook_logs "
                                        "SET status_code = ?1, response = ?2, completed_at = CURRENT_TIMESTAMP "
                                        "WHERE id = ?3",
                                        std::int64_t{status_code}, response, id);
  if (!done) return fail(std::move(done).error());
  return ok();
}

Result<void> WebhookLogEntry::mark_failed(const Database& db, std::int64_t id, std::string_view error_message,
                                          std::int32_t retry_count, std::optional<std::int32_t> status_code,
                                          const std::optional<std::string>& response) {
  Result<std::int64_t> done = write_row(db,
                                        "UPDATE webhook_logs "
                                        "SET error_message = ?1, retry_count = ?2, status_code = ?3, response = ?4 "
                                        "WHERE id = ?5",
                                        error_message, std::int64_t{retry_count}, status_code, response, id);
  if (!done) return fail(std::move(done).error());
  return ok();
}

// ---- Queries ----
// The id breaks ties between rows of the same second: ids only grow, so the later row of a
// second comes first, as it would with finer time stamps.

Result<std::vector<KillLogEntry>> query_kill_logs(const Database& db, std::size_t limit) {
  static const std::string sql = select_from<KillLogEntry>() + "ORDER BY killed_at DESC, id DESC LIMIT ?1";
  return query_rows<KillLogEntry>(db, sql, limit);
}

Result<std::vector<IdleKillLogEntry>> query_idle_kill_logs(const Database& db, std::size_t limit) {
  static const std::string sql = select_from<IdleKillLogEntry>() + "ORDER BY killed_at DESC, id DESC LIMIT ?1";
  return query_rows<IdleKillLogEntry>(db, sql, limit);
}

Result<std::vector<PortHistoryEntry>> query_port_history(const Database& db, std::optional<std::uint16_t> port,
                                                         std::size_t limit) {
  static const std::string select = select_from<PortHistoryEntry>();
  if (port) {
    static const std::string sql = select + "WHERE port = ?1 ORDER BY recorded_at DESC, id DESC LIMIT ?2";
    return query_rows<PortHistoryEntry>(db, sql, limit, std::int64_t{*port});
  }
  static const std::string sql = select + "ORDER BY recorded_at DESC, id DESC LIMIT ?1";
  return query_rows<PortHistoryEntry>(db, sql, limit);
}

Result<std::vector<WebhookLogEntry>> query_webhook_logs(const Database& db, std::size_t limit) {
  static const std::string sql = select_from<WebhookLogEntry>() + "ORDER BY created_at DESC, id DESC LIMIT ?1";
  return query_rows<WebhookLogEntry>(db, sql, limit);
}

}  // namespace tarnwick::core
