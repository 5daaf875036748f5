#include "desktop/commands/history.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/base/log.h"
#include "core/base/record_json.h"
#include "core/history/records.h"

namespace tarnwick::desktop::commands {

namespace {

constexpr const char* kTarget = "velmora::commands::history";
constexpr std::size_t kHistoryLimit = 1000;

namespace chr = std::chrono;

std::int64_t now_millis() {
  const auto since_epoch = chr::duration_cast<chr::milliseconds>(chr::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(since_epoch.count(), 0);
}

// An empty or unreadable time counts as now, so such a row sorts as newest.
std::int64_t row_time(const std::optional<std::string>& column) {
  if (column) {
    if (auto millis = parse_sqlite_datetime_to_millis(*column)) return *millis;
  }
  return now_millis();
}

std::string with_id(std::string_view prefix, const std::optional<std::int64_t>& id) {
  return std::string(prefix) + std::to_string(id.value_or(0));
}

// The record's time in UTC, "%Y-%m-%d %H:%M:%S"; outside the years the calendar types hold,
// the milliseconds themselves.
std::string csv_time(std::int64_t timestamp) {
  static const auto kEarliest = chr::sys_days{chr::year::min() / chr::January / 1};
  static const auto kLatest = chr::sys_days{chr::year::max() / chr::December / 31} + chr::days{1};
  const chr::sys_time<chr::milliseconds> instant{chr::milliseconds{timestamp}};
  if (instant < kEarliest || instant >= kLatest) return std::to_string(timestamp);

  const auto day = chr::floor<chr::days>(instant);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss clock{chr::floor<chr::seconds>(instant - day)};
  const int year = static_cast<int>(date.year());
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%s%04d-%02u-%02u %02d:%02d:%02d", year < 0 ? "-" : "",
                year < 0 ? -year : year, static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text.data();
}

// One record per the source's mapping: `unnamed` stands in for a missing process name.
template <typename Row>
HistoryEntry entry_of(const Row& row, std::string_view prefix, std::string_view action, std::string_view unnamed,
                      const std::optional<std::string>& time, std::uint32_t pid, bool success) {
  return HistoryEntry{.id = with_id(prefix, row.id),
                      .timestamp = row_time(time),
                      .action = std::string(action),
                      .process_name = row.process_name.value_or(std::string(unnamed)),
                      .pid = pid,
                      .port = row.port,
                      .success = success};
}

// The text of a failed read: `prefix` + the error's text. A row that the store could not read
// (a database error under its context) is told by the reason alone, as the prefix names the
// table; the webhook log's answer names it once more, as the database error `row_failure` +
// the reason, which is how scripts have always read it.
std::string read_failure(std::string_view prefix, const core::Error& error, std::string_view row_failure = {}) {
  if (error.kind() != core::Error::Kind::Database || error.contexts().empty()) {
    return std::string(prefix) + error.to_string();
  }
  if (row_failure.empty()) return std::string(prefix) + error.message();
  return std::string(prefix) + core::Error::database(std::string(row_failure) + error.message()).to_string();
}

// A text cell that a spreadsheet reads as that text: a leading '=', '+', '-', '@', tab or
// carriage return would start a formula, so a quote mark goes before it; a cell holding a comma,
// a double quote, CR or LF is quoted as RFC 4180 does, so that no process name (any program
// chooses its own) can split its line.
std::string csv_text(std::string_view text) {
  std::string cell;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

core::TextResult<std::vector<HistoryEntry>> build_history_records(const core::Database& db, std::size_t limit) {
  std::vector<HistoryEntry> records;

  auto kills = core::query_kill_logs(db, limit);
  if (!kills) return core::fail(read_failure("读取终止日志失败: ", kills.error()));
  for (const auto& row : *kills) {
    records.push_back(entry_of(row, "kill-", "kill", "未知进程", row.killed_at, row.pid, row.success));
  }

  auto idle_kills = core::query_idle_kill_logs(db, limit);
  if (!idle_kills) return core::fail(read_failure("读取空闲终止日志失败: ", idle_kills.error()));
  for (const auto& row : *idle_kills) {
    records.push_back(entry_of(row, "idle-kill-", "idle_kill", "未知进程", row.killed_at, row.pid, row.success));
  }

  auto webhooks = core::query_webhook_logs(db, limit);
  if (!webhooks) return core::fail(read_failure("读取 Webhook 日志失败: ", webhooks.error(), "读取日志失败: "));
  for (const auto& row : *webhooks) {
    const bool delivered = !row.error_message && row.status_code && *row.status_code >= 200 && *row.status_code <= 299;
    records.push_back(entry_of(row, "webhook-", "webhook", "Webhook", row.created_at, 0, delivered));
  }

  auto port_events = core::query_port_history(db, std::nullopt, limit);
  if (!port_events) return core::fail(read_failure("读取端口历史失败: ", port_events.error()));
  for (const auto& row : *port_events) {
    records.push_back(entry_of(row, "system-", "system", "系统", row.recorded_at, row.pid, true));
  }

  std::stable_sort(records.begin(), records.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.timestamp > b.timestamp; });
  if (records.size() > limit) records.resize(limit);
  return records;
}

std::string history_csv(const std::vector<HistoryEntry>& records) {
  std::string csv = "时间,操作类型,进程名,PID,端口,状态\n";
  for (const HistoryEntry& record : records) {
    csv += csv_time(record.timestamp) + "," + csv_text(record.action) + "," + csv_text(record.process_name) + "," +
           std::to_string(record.pid) + "," + std::to_string(record.port) + "," + (record.success ? "成功" : "失败") +
           "\n";
  }
  return csv;
}

CommandResult get_history(Desktop& app) {
  DatabaseHandle db = app.resources.database();
  if (!db) return core::fail(std::move(db).error());
  auto records = build_history_records(**db, kHistoryLimit);
  if (!records) return core::fail(std::move(records).error());
  core::OrderedJson list = core::OrderedJson::array();
  for (const HistoryEntry& record : *records) list.push_back(core::record_json(record));
  core::OrderedJson response = core::OrderedJson::object();
  response["records"] = std::move(list);
  return answer(response);
}

CommandResult export_history_csv(Desktop& app) {
  DatabaseHandle db = app.resources.database();
  if (!db) return core::fail(std::move(db).error());
  auto records = build_history_records(**db, kHistoryLimit);
  if (!records) return core::fail(std::move(records).error());
  return answer(core::OrderedJson(history_csv(*records)));
}

CommandResult clear_history(Desktop& app) {
  DatabaseHandle db = app.resources.database();
  if (!db) return core::fail(std::move(db).error());
  auto conn = (*db)->get_conn();
  if (!conn) return core::fail("获取数据库连接失败: " + conn.error().to_string());
  // Each statement commits by itself: a failure leaves the tables before it emptied.
  static constexpr std::array<std::string_view, 4> kTables = {"kill_logs", "idle_kill_logs", "webhook_logs",
                                                              "port_history"};
  for (std::string_view table : kTables) {
    if (auto done = (*conn)->execute("DELETE FROM " + std::string(table)); !done) {
      return core::fail("清空 " + std::string(table) + " 失败: " + done.error().message());
    }
  }
  core::log::info(kTarget, "History cleared");
  return answer_null();
}

}  // namespace tarnwick::desktop::commands
