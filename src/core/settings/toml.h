#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/settings/records.h"

// The TOML form of the settings document: the file "config.toml".
namespace tarnwick::core {

// Parses TOML text and decodes it. Failures are `Serialization` errors: a syntax error names
// its line and column, a decoding error the key path and the position of the offending value.
Result<AppConfig> app_config_from_toml(std::string_view text);

// Writes the document in the fixed layout of the settings file: the root's plain values first,
// then each section under its header in key order, each header after one blank line; arrays of
// two or more elements one element per line. Fails (`Serialization`) on an unsigned integer above
// the largest TOML integer or a text that is not valid UTF-8.
Result<std::string> to_toml(const AppConfig& config);

}  // namespace tarnwick::core
