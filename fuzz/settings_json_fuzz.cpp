// Feeds arbitrary request bodies to the decoding of the "save_config" command: the argument
// object parsed as the browser shell parses it, its "config" member read into the settings
// document. Besides not crashing and answering an error value for whatever it refuses: the
// document it reads, in the JSON form the shell's "get_config" returns, reads back the same.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/settings/json.h"
#include "desktop/args.h"
#include "property.h"

using namespace tarnwick;
using tarnwick::fuzz::require;
using tarnwick::fuzz::require_equal;

namespace {

// Non-finite floats are written as null, which does not read back as a float; NaN is never
// equal to itself. Such documents only need to write without failing.
bool all_finite(const core::AppConfig& config) {
  return std::isfinite(config.idle.cpu_threshold) && std::isfinite(config.idle.power_saving_multiplier);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
  if (!args.is_object()) return 0;
  const auto config = desktop::decode_arg<core::AppConfig>(args, "save_config", "config");
  if (!config) {
    require(config.error().starts_with("invalid args `config` for command `save_config`: "),
            "a refusal is the shell's invalid-argument text", config.error());
    return 0;
  }

  const std::string written = core::to_json(*config).dump();
  if (!all_finite(*config)) return 0;
  const auto again = core::from_json<core::AppConfig>(nlohmann::json::parse(written));
  require(again.has_value(), "the JSON form of a document reads back", written);
  require(*again == *config, "the JSON form of a document reads back as the same record", written);
  require_equal(core::to_json(*again).dump(), written, "writing the document read back gives the same text");
  return 0;
}
