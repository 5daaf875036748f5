#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/args.h"
#include "desktop/command.h"

// The rules of idle supervision (per-port and per-process timeouts, whitelist and blacklist
// patterns, and their auto-terminate marks) shown as one flat list and edited by made-up ids:
// "whitelist-" / "blacklist-" + the position in its list, "port-timeout-" + the port,
// "process-timeout-" + the process name. Every edit saves the settings file first and then
// hands the new idle section to the running supervisor.
namespace tarnwick::desktop {

// The rule that "add_monitor_rule" receives.
struct MonitorRuleConfig {
  std::string pattern;
  std::string rule_type;  // "timeout", "whitelist" or "blacklist"
  std::optional<std::uint64_t> timeout_secs;
  bool auto_terminate = false;

  friend bool operator==(const MonitorRuleConfig&, const MonitorRuleConfig&) = default;
};

// `MonitorRuleConfig { pattern: "3000", rule_type: "timeout", timeout_secs: Some(600), auto_terminate: false }`
std::string debug_text(const MonitorRuleConfig& rule);

// An object with `pattern` and `rule_type` (required texts), `timeout_secs` (a whole
// non-negative number or null) and `auto_terminate` (boolean, default false), other members
// ignored; or an array of those values in that order, of three or four elements.
template <>
struct ArgDecoder<MonitorRuleConfig> {
  static constexpr ArgType type = ArgType::Object;
  static core::TextResult<MonitorRuleConfig> decode(const nlohmann::json* value);
};

namespace commands {

// Whitelist, then blacklist entries in list order, then port timeouts (ascending) and process
// timeouts (by name).
CommandResult get_monitor_rules(Desktop& app);
CommandResult add_monitor_rule(Desktop& app, MonitorRuleConfig rule);
CommandResult delete_monitor_rule(Desktop& app, std::string id);
// Sets or clears the auto-terminate mark of a blacklist entry or a timeout; the rule itself
// stays as it is.
CommandResult set_monitor_rule_auto_terminate(Desktop& app, std::string id, bool enabled);

}  // namespace commands

}  // namespace tarnwick::desktop
