/*
 * Checks the numeric idle settings and turns lists of regular expressions into compiled rules for
 * matching process names. Patterns are compiled once in create, and the two lookups then scan
 * their list from the front and stop at the first hit. A bad setting or pattern comes back as a
 * config error and not as an exception.
 */
#include "core/idle/rules.h"

#include <re2/re2.h>

#include <set>

namespace tarnwick::core {

namespace {

// Written so that NaN, for which every comparison is false, fails.
bool within(float value, float low, float high) { return value >= low && value <= high; }

Result<std::shared_ptr<const re2::RE2>> compile(const std::string& pattern) {
  // The engine's defaults (case-sensitive, not anchored); only its logging to standard error
  // is turned off, since the failure reaches the caller as an error.
  RE2::Options options;
  options.set_log_errors(false);
  // RE2 does not throw on a bad pattern but records the failure in the object, so ok() has to be
  // asked before the regex is used.
  auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!regex->ok()) return fail(Error::config_error("无效的正则表达式 '" + pattern + "': " + regex->error()));
  return regex;
}

// PartialMatch accepts a hit anywhere in the name. "node" therefore matches "my-node-app", and an
// empty pattern matches any name.
bool matches(const re2::RE2& regex, std::string_view name) {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), regex);
}

}  // namespace

Result<void> validate(const IdleConfig& config) {
  if (config.global_timeout_secs < 10 || config.global_timeout_secs > 86400) {
    return fail(Error::config_error("global_timeout_secs must be between 10 and 86400"));
  }
  if (!within(config.power_saving_multiplier, 0.1f, 2.0f)) {
    return fail(Error::config_error("power_saving_multiplier must be between 0.1 and 2.0"));
  }
  if (!within(config.cpu_threshold, 0.0f, 100.0f)) {
    return fail(Error::config_error("cpu_threshold must be between 0.0 and 100.0"));
  }
  return ok();
}

Result<CompiledRules> CompiledRules::create(const std::vector<std::string>& whitelist,
                                            const std::vector<std::string>& blacklist,
                                            const std::vector<std::string>& auto_terminate_blacklist) {
  // Holds views into the caller's strings, which is enough because the set is gone when create
  // returns. It compares pattern texts exactly and is never matched against process names. An
  // entry that is not also in the blacklist has no effect.
  const std::set<std::string_view> automatic(auto_terminate_blacklist.begin(), auto_terminate_blacklist.end());
  CompiledRules rules;
  for (const std::string& pattern : blacklist) {
    auto regex = compile(pattern);
    // One bad pattern fails the whole set, and the rules compiled so far are dropped.
    if (!regex) return fail(std::move(regex).error());
    rules.blacklist.push_back({std::move(*regex), automatic.contains(pattern)});
  }
  for (const std::string& pattern : whitelist) {
    auto regex = compile(pattern);
    if (!regex) return fail(std::move(regex).error());
    rules.whitelist.push_back(std::move(*regex));
  }
  return rules;
}

bool CompiledRules::whitelisted(std::string_view name) const {
  for (const auto& regex : whitelist) {
    if (matches(*regex, name)) return true;
  }
  return false;
}

// The returned pointer refers into this object's blacklist, so it must not be kept once the rules
// are replaced, changed or destroyed.
const CompiledBlacklistRule* CompiledRules::blacklist_match(std::string_view name) const {
  for (const CompiledBlacklistRule& rule : blacklist) {
    if (matches(*rule.regex, name)) return &rule;
  }
  return nullptr;
}

}  // namespace tarnwick::core
