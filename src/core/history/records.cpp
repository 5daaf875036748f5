#include "core/history/records.h"

#include <sqlite3.h>

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::core {
namespace {

using sqlite::Statement;

std::optional<std::string> copy(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::int64_t as_flag(bool value) { return value ? 1 : 0; }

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

  bool flag(int column) { return integer<std::int32_t>(column) != 0; }

  std::optional<std::int32_t> optional_int32(int column) {
    std::optional<std::int64_t> value = take(statement_.column_optional_int64(column), std::optional<std::int64_t>());
    if (!value) return std::nullopt;
    return integer<std::int32_t>(column);
  }

  std::string text(int column) { return take(statement_.column_text(column), std::string()); }

  std::optional<std::string> optional_text(int column) {
    return take(statement_.column_optional_text(column), std::optional<std::string>());
  }

  const std::optional<Error>& error() const { return error_; }

 private:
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

// The columns one query reads, in the order of its SELECT list. The SELECT text is built from
// `names` and the parser asks `index` for each field by name, so the two cannot disagree: a
// name that is not listed does not compile.
template <std::size_t N>
struct Columns {
  std::array<std::string_view, N> names;

  consteval int index(std::string_view name) const {
    std::size_t i = 0;
    while (names[i] != name) ++i;  // reading past the end is what rejects an unlisted name
    return static_cast<int>(i);
  }

  std::string select_list() const {
    std::string list;
    for (std::string_view name : names) list.append(list.empty() ? "" : ", ").append(name);
    return list;
  }
};
// Spelled out for compilers that do not deduce an aggregate's arguments (clang before 17).
template <std::size_t N>
Columns(std::array<std::string_view, N>) -> Columns<N>;

template <typename Record>
using RowParser = Record (*)(RowReader&);

// Runs a query on its own pooled connection and turns every row into a record. A failed
// prepare or bind is the library's error; a row that cannot be read or stepped to fails the
// whole query with `read_failure` in front of the reason.
template <typename Record, typename... Args>
Result<std::vector<Record>> query_rows(const Database& db, std::string_view sql, std::string_view read_failure,
                                       RowParser<Record> parse, std::size_t limit, const Args&... args) {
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
    if (!row) return fail(Error::database(std::string(read_failure) + row.error().message()));
    if (!*row) return records;
    RowReader reader(*statement);
    Record record = parse(reader);
    if (reader.error()) return fail(Error::database(std::string(read_failure) + reader.error()->message()));
    records.push_back(std::move(record));
  }
}

constexpr Columns kKillLogColumns{std::to_array<std::string_view>(
    {"id", "port", "pid", "process_name", "force_kill", "success", "error_message", "killed_at"})};

KillLogEntry parse_kill_log(RowReader& row) {
  constexpr const auto& c = kKillLogColumns;
  KillLogEntry entry;
  entry.id = row.int64(c.index("id"));
  entry.port = row.integer<std::uint16_t>(c.index("port"));
  entry.pid = row.integer<std::uint32_t>(c.index("pid"));
  entry.process_name = row.optional_text(c.index("process_name"));
  entry.force_kill = row.flag(c.index("force_kill"));
  entry.success = row.flag(c.index("success"));
  entry.error_message = row.optional_text(c.index("error_message"));
  entry.killed_at = row.optional_text(c.index("killed_at"));
  return entry;
}

constexpr Columns kIdleKillLogColumns{std::to_array<std::string_view>(
    {"id", "port", "pid", "process_name", "idle_duration_secs", "success", "error_message", "killed_at"})};

IdleKillLogEntry parse_idle_kill_log(RowReader& row) {
  constexpr const auto& c = kIdleKillLogColumns;
  IdleKillLogEntry entry;
  entry.id = row.int64(c.index("id"));
  entry.port = row.integer<std::uint16_t>(c.index("port"));
  entry.pid = row.integer<std::uint32_t>(c.index("pid"));
  entry.process_name = row.optional_text(c.index("process_name"));
  entry.idle_duration_secs = row.int64(c.index("idle_duration_secs"));
  entry.success = row.flag(c.index("success"));
  entry.error_message = row.optional_text(c.index("error_message"));
  entry.killed_at = row.optional_text(c.index("killed_at"));
  return entry;
}

constexpr Columns kPortHistoryColumns{
    std::to_array<std::string_view>({"id", "port", "pid", "process_name", "event_type", "recorded_at"})};

PortHistoryEntry parse_port_history(RowReader& row) {
  constexpr const auto& c = kPortHistoryColumns;
  PortHistoryEntry entry;
  entry.id = row.int64(c.index("id"));
  entry.port = row.integer<std::uint16_t>(c.index("port"));
  entry.pid = row.integer<std::uint32_t>(c.index("pid"));
  entry.process_name = row.optional_text(c.index("process_name"));
  entry.event_type = row.text(c.index("event_type"));
  entry.recorded_at = row.optional_text(c.index("recorded_at"));
  return entry;
}

constexpr Columns kWebhookLogColumns{
    std::to_array<std::string_view>({"id", "event_type", "port", "process_name", "url", "status_code", "response",
                                     "error_message", "retry_count", "created_at", "completed_at"})};

WebhookLogEntry parse_webhook_log(RowReader& row) {
  constexpr const auto& c = kWebhookLogColumns;
  WebhookLogEntry entry;
  entry.id = row.int64(c.index("id"));
  entry.event_type = row.text(c.index("event_type"));
  entry.port = row.integer<std::uint16_t>(c.index("port"));
  entry.process_name = row.optional_text(c.index("process_name"));
  entry.url = row.text(c.index("url"));
  entry.status_code = row.optional_int32(c.index("status_code"));
  entry.response = row.optional_text(c.index("response"));
  entry.error_message = row.optional_text(c.index("error_message"));
  entry.retry_count = row.integer<std::int32_t>(c.index("retry_count"));
  entry.created_at = row.optional_text(c.index("created_at"));
  entry.completed_at = row.optional_text(c.index("completed_at"));
  return entry;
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

Result<std::int64_t> KillLogEntry::insert(const Database& db) const {
  return write_row(db,
                   "INSERT INTO kill_logs (port, pid, process_name, force_kill, success, error_message) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   std::int64_t{port}, std::int64_t{pid}, process_name, as_flag(force_kill), as_flag(success),
                   error_message);
}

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

Result<std::int64_t> IdleKillLogEntry::insert(const Database& db) const {
  return write_row(db,
                   "INSERT INTO idle_kill_logs (port, pid, process_name, idle_duration_secs, success, error_message) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   std::int64_t{port}, std::int64_t{pid}, process_name, idle_duration_secs, as_flag(success),
                   error_message);
}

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
  entry.port = port;
  entry.pid = pid;
  entry.process_name = copy(process_name);
  entry.event_type = std::string(port_event_name(kind));
  return entry;
}

Result<std::int64_t> PortHistoryEntry::insert(const Database& db) const {
  return write_row(db,
                   "INSERT INTO port_history (port, pid, process_name, event_type) "
                   "VALUES (?1, ?2, ?3, ?4)",
                   std::int64_t{port}, std::int64_t{pid}, process_name, event_type);
}

WebhookLogEntry WebhookLogEntry::make(std::string_view event_type, std::uint16_t port, std::string_view url) {
  WebhookLogEntry entry;
  entry.event_type = std::string(event_type);
  entry.port = port;
  entry.url = std::string(url);
  return entry;
}

Result<std::int64_t> WebhookLogEntry::insert(const Database& db) const {
  return write_row(db,
                   "INSERT INTO webhook_logs (event_type, port, process_name, url, status_code, "
                   "response, error_message, retry_count) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                   event_type, std::int64_t{port}, process_name, url, status_code, response, error_message,
                   std::int64_t{retry_count});
}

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
  static const std::string sql =
      "SELECT " + kKillLogColumns.select_list() + " FROM kill_logs ORDER BY killed_at DESC, id DESC LIMIT ?1";
  return query_rows<KillLogEntry>(db, sql, "读取终止日志失败: ", parse_kill_log, limit);
}

Result<std::vector<IdleKillLogEntry>> query_idle_kill_logs(const Database& db, std::size_t limit) {
  static const std::string sql =
      "SELECT " + kIdleKillLogColumns.select_list() + " FROM idle_kill_logs ORDER BY killed_at DESC, id DESC LIMIT ?1";
  return query_rows<IdleKillLogEntry>(db, sql, "读取空闲终止日志失败: ", parse_idle_kill_log, limit);
}

Result<std::vector<PortHistoryEntry>> query_port_history(const Database& db, std::optional<std::uint16_t> port,
                                                         std::size_t limit) {
  constexpr std::string_view kFailure = "读取端口历史失败: ";
  static const std::string select = "SELECT " + kPortHistoryColumns.select_list() + " FROM port_history ";
  if (port) {
    static const std::string sql = select + "WHERE port = ?1 ORDER BY recorded_at DESC, id DESC LIMIT ?2";
    return query_rows<PortHistoryEntry>(db, sql, kFailure, parse_port_history, limit, std::int64_t{*port});
  }
  static const std::string sql = select + "ORDER BY recorded_at DESC, id DESC LIMIT ?1";
  return query_rows<PortHistoryEntry>(db, sql, kFailure, parse_port_history, limit);
}

Result<std::vector<WebhookLogEntry>> query_webhook_logs(const Database& db, std::size_t limit) {
  static const std::string sql =
      "SELECT " + kWebhookLogColumns.select_list() + " FROM webhook_logs ORDER BY created_at DESC, id DESC LIMIT ?1";
  return query_rows<WebhookLogEntry>(db, sql, "读取日志失败: ", parse_webhook_log, limit);
}

}  // namespace tarnwick::core
