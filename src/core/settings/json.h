#pragma once

#include <nlohmann/json.hpp>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/settings/records.h"

// The JSON form of the settings records, in which the desktop shell's commands return and take
// the document: every key present in key order, absent optionals as null, maps as objects.
namespace tarnwick::core {

template <SettingsRecord Record>
OrderedJson to_json(const Record& record);

// Reads a record by the rules of `decode_record`; a failure's message names the key path.
template <SettingsRecord Record>
Result<Record> from_json(const nlohmann::json& value);

}  // namespace tarnwick::core
