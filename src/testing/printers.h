#pragma once

// Test failures print records field by field, so that `EXPECT_EQ` on two records shows both
// sides: settings records in their JSON form, history rows as their named columns. GoogleTest
// finds these by argument-dependent lookup.

#include <optional>
#include <ostream>
#include <string>

#include "core/history/records.h"
#include "core/settings/json.h"
#include "core/settings/records.h"

namespace tarnwick::core {

template <SettingsRecord Record>
void PrintTo(const Record& record, std::ostream* out) {
  *out << to_json(record).dump();
}

namespace printers {

inline void field(std::ostream& out, const char* name, const std::string& value) {
  out << name << "=\"" << value << "\" ";
}
inline void field(std::ostream& out, const char* name, bool value) {
  out << name << "=" << (value ? "true" : "false") << " ";
}
template <typename Number>
void field(std::ostream& out, const char* name, Number value) {
  out << name << "=" << +value << " ";
}
template <typename T>
void field(std::ostream& out, const char* name, const std::optional<T>& value) {
  if (value) {
    field(out, name, *value);
  } else {
    out << name << "=NULL ";
  }
}

}  // namespace printers

inline void PrintTo(const KillLogEntry& e, std::ostream* out) {
  using printers::field;
  *out << "KillLogEntry{ ";
  field(*out, "id", e.id);
  field(*out, "port", e.port);
  field(*out, "pid", e.pid);
  field(*out, "process_name", e.process_name);
  field(*out, "force_kill", e.force_kill);
  field(*out, "success", e.success);
  field(*out, "error_message", e.error_message);
  field(*out, "killed_at", e.killed_at);
  *out << "}";
}

inline void PrintTo(const IdleKillLogEntry& e, std::ostream* out) {
  using printers::field;
  *out << "IdleKillLogEntry{ ";
  field(*out, "id", e.id);
  field(*out, "port", e.port);
  field(*out, "pid", e.pid);
  field(*out, "process_name", e.process_name);
  field(*out, "idle_duration_secs", e.idle_duration_secs);
  field(*out, "success", e.success);
  field(*out, "error_message", e.error_message);
  field(*out, "killed_at", e.killed_at);
  *out << "}";
}

inline void PrintTo(const PortHistoryEntry& e, std::ostream* out) {
  using printers::field;
  *out << "PortHistoryEntry{ ";
  field(*out, "id", e.id);
  field(*out, "port", e.port);
  field(*out, "pid", e.pid);
  field(*out, "process_name", e.process_name);
  field(*out, "event_type", e.event_type);
  field(*out, "recorded_at", e.recorded_at);
  *out << "}";
}

inline void PrintTo(const WebhookLogEntry& e, std::ostream* out) {
  using printers::field;
  *out << "WebhookLogEntry{ ";
  field(*out, "id", e.id);
  field(*out, "event_type", e.event_type);
  field(*out, "port", e.port);
  field(*out, "process_name", e.process_name);
  field(*out, "url", e.url);
  field(*out, "status_code", e.status_code);
  field(*out, "response", e.response);
  field(*out, "error_message", e.error_message);
  field(*out, "retry_count", e.retry_count);
  field(*out, "created_at", e.created_at);
  field(*out, "completed_at", e.completed_at);
  *out << "}";
}

}  // namespace tarnwick::core
