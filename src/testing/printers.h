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

// Both kinds of record list their members through `fields`, so the concepts alone cannot tell
// them apart: a history row names its table.
template <SettingsRecord Record>
requires(!HistoryRow<Record>) void PrintTo(const Record& record, std::ostream* out) { *out << to_json(record).dump(); }

namespace printers {

inline void field(std::ostream& out, std::string_view name, const std::string& value) {
  out << name << "=\"" << value << "\" ";
}
inline void field(std::ostream& out, std::string_view name, bool value) {
  out << name << "=" << (value ? "true" : "false") << " ";
}
template <typename Number>
void field(std::ostream& out, std::string_view name, Number value) {
  out << name << "=" << +value << " ";
}
template <typename T>
void field(std::ostream& out, std::string_view name, const std::optional<T>& value) {
  if (value) {
    field(out, name, *value);
  } else {
    out << name << "=NULL ";
  }
}

}  // namespace printers

template <HistoryRow Row>
void PrintTo(const Row& row, std::ostream* out) {
  *out << Row::kName << "{ ";
  Row::fields(row, [&](std::string_view name, const auto& member, Filled) { printers::field(*out, name, member); });
  *out << "}";
}

}  // namespace tarnwick::core
