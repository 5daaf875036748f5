#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/settings/records.h"

namespace re2 {
class RE2;
}

// The range checks of the idle settings and the compiled whitelist and blacklist patterns that
// the idle supervisor matches process names against.
namespace tarnwick::core {

// Checks, in this order, 10 <= `global_timeout_secs` <= 86400, 0.1 <= `power_saving_multiplier`
// <= 2.0 and 0.0 <= `cpu_threshold` <= 100.0 (inclusive, as 32-bit floats; NaN fails). The first
// failing check gives a `ConfigError` with its English text.
Result<void> validate(const IdleConfig& config);

struct CompiledBlacklistRule {
  std::shared_ptr<const re2::RE2> regex;  // shared: copies of the rules reuse the compiled form
  bool auto_terminate = false;            // the pattern's text is one of `auto_terminate_blacklist`
};

struct CompiledRules {
  std::vector<std::shared_ptr<const re2::RE2>> whitelist;  // in list order
  std::vector<CompiledBlacklistRule> blacklist;            // in list order

  // Compiles the blacklist, then the whitelist, each in list order, case-sensitive and not
  // anchored. The first pattern that does not compile gives the `ConfigError`
  // "无效的正则表达式 '<pattern>': <the engine's description>".
  static Result<CompiledRules> create(const std::vector<std::string>& whitelist,
                                      const std::vector<std::string>& blacklist,
                                      const std::vector<std::string>& auto_terminate_blacklist);

  // Whether a whitelist pattern matches anywhere in `name`.
  bool whitelisted(std::string_view name) const;
  // The first blacklist rule in list order that matches anywhere in `name`; null for none.
  const CompiledBlacklistRule* blacklist_match(std::string_view name) const;
};

}  // namespace tarnwick::core
