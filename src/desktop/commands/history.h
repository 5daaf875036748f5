#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/history/database.h"
#include "desktop/command.h"
#include "desktop/commands/history_time.h"

// The history view: kills, idle terminations, webhook deliveries and port events merged into
// one newest-first list, its CSV export, and emptying the four tables.
namespace tarnwick::desktop::commands {

struct HistoryEntry {
  std::string id{};            // source prefix + the row's id
  std::int64_t timestamp = 0;  // milliseconds since 1970-01-01 UTC
  std::string action{};
  std::string process_name{};
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  bool success = false;

  // The members in the order of the record's JSON object (`core::record_json`).
  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id);
    field("timestamp", self.timestamp);
    field("action", self.action);
    field("processName", self.process_name);
    field("pid", self.pid);
    field("port", self.port);
    field("success", self.success);
  }
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The newest `limit` rows of each table, merged newest first (ties keep kill, idle, webhook,
// port order) and cut to `limit`; a failed query is the whole answer.
core::TextResult<std::vector<HistoryEntry>> build_history_records(const core::Database& db, std::size_t limit);

// The export: a header and one line per record, each ending in a line feed; text cells are
// defused against spreadsheet formulas and quoted as RFC 4180 does where they hold a comma, a
// double quote, CR or LF.
std::string history_csv(const std::vector<HistoryEntry>& records);

CommandResult get_history(Desktop& app);
CommandResult export_history_csv(Desktop& app);
CommandResult clear_history(Desktop& app);

}  // namespace tarnwick::desktop::commands
