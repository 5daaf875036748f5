#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/history/database.h"

// The rows of the history database: one record type per written table, the statements that
// add and update rows, and the newest-first queries. Every operation holds one pooled
// connection for one statement (a batch of port rows: for one transaction). In records built for insertion `id` and the
// time fields are absent (the table fills them); records read back carry them as stored.
//
// Every record lists its table's columns through a static `fields(self, field)` that calls
// `field(name, member, filled)` in the table's column order; the insert statement, the column
// list of the queries and the reading of a row all walk that list.
namespace tarnwick::core {

// Who writes a column: the insert statement, the table itself (the id and the time stamps), or
// the insert when the record holds a value and the table's clock when it holds none (the time of
// a change, which a row written late must still carry).
enum class Filled { ByInsert, ByTable, ByInsertOrTable };

// One process ended by the user (table `kill_logs`).
struct KillLogEntry {
  static constexpr std::string_view kName = "KillLogEntry";
  static constexpr std::string_view kTable = "kill_logs";

  std::optional<std::int64_t> id;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::optional<std::string> process_name;
  bool force_kill = false;
  bool success = true;
  std::optional<std::string> error_message;
  std::optional<std::string> killed_at;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id, Filled::ByTable);
    field("port", self.port, Filled::ByInsert);
    field("pid", self.pid, Filled::ByInsert);
    field("process_name", self.process_name, Filled::ByInsert);
    field("force_kill", self.force_kill, Filled::ByInsert);
    field("success", self.success, Filled::ByInsert);
    field("error_message", self.error_message, Filled::ByInsert);
    field("killed_at", self.killed_at, Filled::ByTable);
  }

  static KillLogEntry make(std::uint16_t port, std::uint32_t pid, std::optional<std::string_view> process_name,
                           bool force_kill);
  // The record marked failed with this message (replacing an earlier one).
  KillLogEntry with_error(std::string_view error) const;
  // Adds the row; returns its new id.
  Result<std::int64_t> insert(const Database& db) const;

  bool operator==(const KillLogEntry&) const = default;
};

// One process ended by the idle supervision (table `idle_kill_logs`).
struct IdleKillLogEntry {
  static constexpr std::string_view kName = "IdleKillLogEntry";
  static constexpr std::string_view kTable = "idle_kill_logs";

  std::optional<std::int64_t> id;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::optional<std::string> process_name;
  std::int64_t idle_duration_secs = 0;
  bool success = true;
  std::optional<std::string> error_message;
  std::optional<std::string> killed_at;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id, Filled::ByTable);
    field("port", self.port, Filled::ByInsert);
    field("pid", self.pid, Filled::ByInsert);
    field("process_name", self.process_name, Filled::ByInsert);
    field("idle_duration_secs", self.idle_duration_secs, Filled::ByInsert);
    field("success", self.success, Filled::ByInsert);
    field("error_message", self.error_message, Filled::ByInsert);
    field("killed_at", self.killed_at, Filled::ByTable);
  }

  // Idle times beyond the signed 64-bit range are stored as its maximum.
  static IdleKillLogEntry make(std::uint16_t port, std::uint32_t pid, std::optional<std::string_view> process_name,
                               std::uint64_t idle_duration_secs);
  Result<std::int64_t> insert(const Database& db) const;

  bool operator==(const IdleKillLogEntry&) const = default;
};

enum class PortEventKind { Opened, Closed, ProcessChanged };

// "opened", "closed" or "process_changed".
std::string_view port_event_name(PortEventKind kind);

// One port that opened or closed (table `port_history`).
struct PortHistoryEntry {
  static constexpr std::string_view kName = "PortHistoryEntry";
  static constexpr std::string_view kTable = "port_history";

  std::optional<std::int64_t> id;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::optional<std::string> process_name;
  std::string event_type;
  std::optional<std::string> recorded_at;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id, Filled::ByTable);
    field("port", self.port, Filled::ByInsert);
    field("pid", self.pid, Filled::ByInsert);
    field("process_name", self.process_name, Filled::ByInsert);
    field("event_type", self.event_type, Filled::ByInsert);
    field("recorded_at", self.recorded_at, Filled::ByInsertOrTable);
  }

  // Stamped with the time of the call, the moment of the change, in the table's own text
  // ("2025-03-04 05:06:07", UTC): rows queued while the database was locked keep it.
  static PortHistoryEntry make(std::uint16_t port, std::uint32_t pid, std::optional<std::string_view> process_name,
                               PortEventKind kind);
  Result<std::int64_t> insert(const Database& db) const;
  // Adds every row on one connection in one transaction, in order: all of them or, on failure,
  // none. A thousand rows cost one commit rather than a thousand.
  static Result<void> insert_all(const Database& db, std::span<const PortHistoryEntry> rows);

  bool operator==(const PortHistoryEntry&) const = default;
};

// One webhook delivery (table `webhook_logs`).
struct WebhookLogEntry {
  static constexpr std::string_view kName = "WebhookLogEntry";
  static constexpr std::string_view kTable = "webhook_logs";

  std::optional<std::int64_t> id;
  std::string event_type;  // the event's dotted name, such as "port.killed"
  std::uint16_t port = 0;
  std::optional<std::string> process_name;
  std::string url;  // as configured, without the parameters delivery adds
  std::optional<std::int32_t> status_code;
  std::optional<std::string> response;
  std::optional<std::string> error_message;
  std::int32_t retry_count = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> completed_at;  // set when a delivery succeeded

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id, Filled::ByTable);
    field("event_type", self.event_type, Filled::ByInsert);
    field("port", self.port, Filled::ByInsert);
    field("process_name", self.process_name, Filled::ByInsert);
    field("url", self.url, Filled::ByInsert);
    field("status_code", self.status_code, Filled::ByInsert);
    field("response", self.response, Filled::ByInsert);
    field("error_message", self.error_message, Filled::ByInsert);
    field("retry_count", self.retry_count, Filled::ByInsert);
    field("created_at", self.created_at, Filled::ByTable);
    field("completed_at", self.completed_at, Filled::ByTable);
  }

  static WebhookLogEntry make(std::string_view event_type, std::uint16_t port, std::string_view url);
  Result<std::int64_t> insert(const Database& db) const;

  // Both updates pick the row by id alone; an id that matches no row changes nothing and
  // still succeeds. `mark_completed` stamps `completed_at` and keeps the error and retry count
  // of an earlier `mark_failed`; `mark_failed` leaves `completed_at` alone.
  static Result<void> mark_completed(const Database& db, std::int64_t id, std::int32_t status_code,
                                     const std::optional<std::string>& response);
  static Result<void> mark_failed(const Database& db, std::int64_t id, std::string_view error_message,
                                  std::int32_t retry_count, std::optional<std::int32_t> status_code,
                                  const std::optional<std::string>& response);

  bool operator==(const WebhookLogEntry&) const = default;
};

// A row record of the history database (one of the four above).
template <typename T>
concept HistoryRow = requires(T& row) {
  { T::kName } -> std::convertible_to<std::string_view>;
  { T::kTable } -> std::convertible_to<std::string_view>;
  T::fields(row, [](std::string_view, auto&, Filled) {});
};

// The newest rows first, at most `limit` of them. Rows of the same second come newest
// insertion first. A row that cannot be read fails the whole query with a `Database` error
// whose message is the reason, under the context "failed to read a row of <table>"; the
// pool's and the library's failures carry no context.
Result<std::vector<KillLogEntry>> query_kill_logs(const Database& db, std::size_t limit);
Result<std::vector<IdleKillLogEntry>> query_idle_kill_logs(const Database& db, std::size_t limit);
// Rows of `port` only when one is given.
Result<std::vector<PortHistoryEntry>> query_port_history(const Database& db, std::optional<std::uint16_t> port,
                                                         std::size_t limit);
Result<std::vector<WebhookLogEntry>> query_webhook_logs(const Database& db, std::size_t limit);

}  // namespace tarnwick::core
