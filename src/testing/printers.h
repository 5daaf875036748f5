#pragma once

// Test failures print settings records in their JSON form, so that `EXPECT_EQ` on two records
// shows both sides. GoogleTest finds these by argument-dependent lookup.

#include <ostream>

#include "core/settings/json.h"
#include "core/settings/records.h"

namespace tarnwick::core {

template <SettingsRecord Record>
void PrintTo(const Record& record, std::ostream* out) {
  *out << to_json(record).dump();
}

}  // namespace tarnwick::core
