// Feeds arbitrary text to the reader of the settings file (config.toml). Besides not
// crashing and answering an error value for whatever it refuses: every document it reads can
// be written again, and what is written reads back as the same document.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings/toml.h"
#include "property.h"

using namespace tarnwick::core;
using tarnwick::fuzz::require;
using tarnwick::fuzz::require_equal;

namespace {

// NaN is never equal to itself, so documents holding one are compared by their text only.
bool has_nan(const AppConfig& config) {
  return std::isnan(config.idle.cpu_threshold) || std::isnan(config.idle.power_saving_multiplier);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<AppConfig> config = app_config_from_toml(text);
  if (!config) return 0;

  const Result<std::string> written = to_toml(*config);
  require(written.has_value(), "a document read from TOML can be written as TOML",
          written ? "" : written.error().message());
  const Result<AppConfig> again = app_config_from_toml(*written);
  require(again.has_value(), "the written document reads back",
          *written + (again ? "" : "\n" + again.error().message()));
  if (!has_nan(*config)) require(*again == *config, "the written document reads back as the same record", *written);
  const Result<std::string> rewritten = to_toml(*again);
  require(rewritten.has_value(), "the document read back can be written");
  require_equal(*rewritten, *written, "writing the document read back gives the same text");
  return 0;
}
