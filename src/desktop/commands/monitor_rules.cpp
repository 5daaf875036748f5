/*
 * Presents the idle section of the settings file as one flat list of rules and edits it through
 * rule IDs. Rules are not stored in that form: listing builds each ID from a prefix and a list
 * index, port or process name, and delete_rule and mark_rule take it apart again. Automatic
 * termination is kept in separate lists of marks, so an entry and its mark have to be changed
 * together. Edits pass through edit_rules, which loads, changes and saves the file before it
 * updates the supervisor; listing reads the file alone.
 */
#include "desktop/commands/monitor_rules.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/settings/file.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;

constexpr const char* kTarget = "velmora::commands::monitor_rules";
// These prefixes both build the IDs and take them apart. None is the beginning of another, so the
// order in which they are tried does not matter. An index follows the first two, the key of the
// timeout map the other two.
constexpr std::string_view kWhitelist = "whitelist-";
constexpr std::string_view kBlacklist = "blacklist-";
constexpr std::string_view kPortTimeout = "port-timeout-";
constexpr std::string_view kProcessTimeout = "process-timeout-";

// One or more decimal digits after at most one "+", nothing else, within `Number`.
template <typename Number>
std::optional<Number> read_decimal(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed first. The digit check then refuses
  // empty text, blanks and a second sign: "+80" gives 80, "++80" nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for the type sets `error`, and trailing text leaves `end` short of the end.
  // As a port, "70000" fails the first way and "80a" the second.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> read_port(std::string_view text) { return read_decimal<std::uint16_t>(text); }
std::optional<std::uint64_t> read_position(std::string_view text) { return read_decimal<std::uint64_t>(text); }

// The rest of `id` after `prefix`, when it begins with it.
std::optional<std::string_view> after(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  // An ID that is only the prefix gives an empty view, not nothing, so its kind is still
  // recognised. The view points into `id` and is valid only as long as that text.
  return id.substr(prefix.size());
}

template <typename T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Marks `value` once, or removes every mark of it.
template <typename T>
void set_mark(std::vector<T>& marks, const T& value, bool marked) {
  if (!marked) {
    std::erase(marks, value);
  } else if (!contains(marks, value)) {
    marks.push_back(value);
  }
}

std::string field_error(std::string_view field, const std::string& complaint) {
  return complaint + " for key `" + std::string(field) + "`";
}

// Reads one field from `value` (null when absent).
template <typename T>
core::TextResult<T> read_field(const Json* value, std::string_view field) {
  // An absent member arrives as a null pointer, and the decoder of the type decides whether that
  // is acceptable.
  auto decoded = ArgDecoder<T>::decode(value);
  if (!decoded) return core::fail(field_error(field, decoded.error()));
  return decoded;
}

core::OrderedJson rule_item(std::string id, std::string pattern, const char* rule_type,
                            std::optional<std::uint64_t> timeout_secs, bool auto_terminate) {
  core::OrderedJson item = core::OrderedJson::object();
  item["id"] = std::move(id);
  item["pattern"] = std::move(pattern);
  item["rule_type"] = rule_type;
  // The key is always present; whitelist and blacklist rules have no time and get null.
  item["timeout_secs"] = timeout_secs ? core::OrderedJson(*timeout_secs) : core::OrderedJson(nullptr);
  item["auto_terminate"] = auto_terminate;
  return item;
}

// An edit of the idle section: nothing, or the text that ends the command unsaved.
using Edit = std::function<core::TextResult<void>(core::IdleConfig&)>;

// Gives back two things: the settings through `config`, which is left alone on failure, and the
// manager, so that an edit can save through the one it loaded with.
core::TextResult<core::ConfigManager> open_settings(core::AppConfig& config) {
  auto manager = core::ConfigManager::locate();
  if (!manager) return core::fail("配置管理器创建失败: " + manager.error().to_string());
  auto loaded = manager->load();
  if (!loaded) return core::fail("配置加载失败: " + loaded.error().to_string());
  config = std::move(*loaded);
  return std::move(*manager);
}

// Load, edit, save, then hand the section to the supervisor. The settings edit lock is held from
// load to hand-over, so that no overlapping edit of the file can lose this change or lose its
// own, and the supervisor gets the sections in the order they were saved.
CommandResult edit_rules(Desktop& app, const Edit& edit) {
  const auto editing = core::lock_settings_edits();
  core::AppConfig config;
  auto manager = open_settings(config);
  if (!manager) return core::fail(manager.error());
  // Only the local copy has been edited so far, so a refused edit leaves both the file and the
  // supervisor as they were.
  if (auto edited = edit(config.idle); !edited) return core::fail(edited.error());
  if (auto saved = manager->save(config); !saved) return core::fail("配置保存失败: " + saved.error().to_string());

  // The file is already saved at this point. An error from here on is reported, but the edit stays
  // in the file.
  auto idle = app.resources.idle_manager();
  if (!idle) return core::fail(idle.error());
  // Taken while the settings edit lock is held. Code that needs both locks must take them in this
  // order, or two threads could wait for each other.
  auto guard = (*idle)->lock();
  if (!guard) return core::fail("锁定失败: " + guard.error());
  if (auto updated = (*guard)->update_config(config.idle); !updated) {
    return core::fail("更新 IdleManager 配置失败: " + updated.error().to_string());
  }
  return answer_null();
}

core::TextResult<void> add_rule(core::IdleConfig& idle, const MonitorRuleConfig& rule) {
  if (rule.rule_type == "timeout") {
    // Checked before anything is changed; the other rule types do not look at the time.
    if (!rule.timeout_secs) return core::fail("超时规则必须指定超时时间");
    const std::uint64_t secs = *rule.timeout_secs;
    // The pattern alone decides between port and process: "8080" and "+8080" both set port 8080,
    // while "70000" does not fit a port and is stored as a process name.
    if (auto port = read_port(rule.pattern)) {
      // Replaces the time of a port that already has one, so adding a rule again is also the way
      // to change it.
      idle.port_timeouts.insert_or_assign(*port, secs);
      core::log::info(kTarget, "Added port timeout: " + std::to_string(*port) + " -> " + std::to_string(secs) + "s");
      // Also clears an earlier mark when the rule comes without automatic termination.
      set_mark(idle.auto_terminate_ports, *port, rule.auto_terminate);
    } else {
      idle.process_timeouts.insert_or_assign(rule.pattern, secs);
      core::log::info(kTarget, "Added process timeout: " + rule.pattern + " -> " + std::to_string(secs) + "s");
      set_mark(idle.auto_terminate_processes, rule.pattern, rule.auto_terminate);
    }
  } else if (rule.rule_type == "whitelist") {
    // A pattern that is already listed counts as success. Whitelist entries have no mark, so
    // `auto_terminate` is not used here.
    if (!contains(idle.whitelist, rule.pattern)) {
      idle.whitelist.push_back(rule.pattern);
      core::log::info(kTarget, "Added whitelist pattern: " + rule.pattern);
    }
  } else if (rule.rule_type == "blacklist") {
    if (!contains(idle.blacklist, rule.pattern)) {
      idle.blacklist.push_back(rule.pattern);
      core::log::info(kTarget, "Added blacklist pattern: " + rule.pattern);
    }
    // Stands outside the duplicate check, so adding a known pattern again still updates its mark.
    set_mark(idle.auto_terminate_blacklist, rule.pattern, rule.auto_terminate);
  } else {
    return core::fail("未知规则类型: " + rule.rule_type);
  }
  return {};
}

// True when `id` named a rule, which is then gone with its mark.
bool delete_rule(core::IdleConfig& idle, std::string_view id) {
  if (auto rest = after(id, kWhitelist)) {
    const auto at = read_position(*rest);
    // Has to precede the iterator arithmetic. With two entries, 0 and 1 pass and 2 is refused.
    if (!at || *at >= idle.whitelist.size()) return false;
    // Later entries move up by one: after "whitelist-0" is deleted, the former "whitelist-1"
    // answers to "whitelist-0". IDs listed before a delete may therefore name another rule; the
    // same holds for the blacklist.
    idle.whitelist.erase(idle.whitelist.begin() + static_cast<std::ptrdiff_t>(*at));
    core::log::info(kTarget, "Deleted whitelist rule at index " + std::to_string(*at));
    return true;
  }
  if (auto rest = after(id, kBlacklist)) {
    const auto at = read_position(*rest);
    if (!at || *at >= idle.blacklist.size()) return false;
    const auto entry = idle.blacklist.begin() + static_cast<std::ptrdiff_t>(*at);
    // The mark goes first, because `*entry` is the pattern to look for and the next line removes
    // it from the list.
    std::erase(idle.auto_terminate_blacklist, *entry);
    idle.blacklist.erase(entry);
    core::log::info(kTarget, "Deleted blacklist rule at index " + std::to_string(*at));
    return true;
  }
  if (auto rest = after(id, kPortTimeout)) {
    const auto port = read_port(*rest);
    // erase returns how many entries it removed, so one call both looks the port up and deletes
    // it.
    if (!port || idle.port_timeouts.erase(*port) == 0) return false;
    std::erase(idle.auto_terminate_ports, *port);
    core::log::info(kTarget, "Deleted port timeout rule for port " + std::to_string(*port));
    return true;
  }
  if (auto rest = after(id, kProcessTimeout)) {
    // Whatever follows the prefix is taken as the name, dashes and digits included, so there is no
    // malformed ID of this kind, only an unknown name.
    const std::string name(*rest);
    if (idle.process_timeouts.erase(name) == 0) return false;
    std::erase(idle.auto_terminate_processes, name);
    core::log::info(kTarget, "Deleted process timeout rule for " + name);
    return true;
  }
  return false;
}

// Changes marks only and leaves the entries alone. Unlike delete_rule it tells an unreadable index
// or port from a rule that does not exist, with a separate text for each.
core::TextResult<void> mark_rule(core::IdleConfig& idle, std::string_view id, bool enabled) {
  if (auto rest = after(id, kBlacklist)) {
    const auto at = read_position(*rest);
    if (!at) return core::fail("无效的黑名单规则 ID");
    if (*at >= idle.blacklist.size()) return core::fail("黑名单规则未找到");
    // The mark stores the pattern, not the index, so it stays with its entry when deletions shift
    // the positions.
    set_mark(idle.auto_terminate_blacklist, idle.blacklist[*at], enabled);
    return {};
  }
  if (auto rest = after(id, kPortTimeout)) {
    const auto port = read_port(*rest);
    if (!port) return core::fail("无效的端口超时规则 ID");
    if (!idle.port_timeouts.contains(*port)) return core::fail("端口超时规则未找到");
    set_mark(idle.auto_terminate_ports, *port, enabled);
    return {};
  }
  if (auto rest = after(id, kProcessTimeout)) {
    const std::string name(*rest);
    if (!idle.process_timeouts.contains(name)) return core::fail("进程超时规则未找到");
    set_mark(idle.auto_terminate_processes, name, enabled);
    return {};
  }
  // Recognised only to give a more exact refusal; whether the index exists is not checked.
  if (after(id, kWhitelist)) return core::fail("白名单规则不支持自动终止");
  return core::fail("未知规则 ID");
}

}  // namespace

// A missing time is written as None and a time of 60 as Some(60); both strings are quoted by
// debug_quote.
std::string debug_text(const MonitorRuleConfig& rule) {
  return "MonitorRuleConfig { pattern: " + core::text::debug_quote(rule.pattern) +
         ", rule_type: " + core::text::debug_quote(rule.rule_type) + ", timeout_secs: " +
         (rule.timeout_secs ? "Some(" + std::to_string(*rule.timeout_secs) + ")" : std::string("None")) +
         ", auto_terminate: " + (rule.auto_terminate ? "true" : "false") + " }";
}

// Accepts a rule in two shapes. The object
// {"pattern":"8080","rule_type":"timeout","timeout_secs":60} and the array ["8080","timeout",60]
// give the same result; other members of an object are ignored.
core::TextResult<MonitorRuleConfig> ArgDecoder<MonitorRuleConfig>::decode(const Json* value) {
  auto given = ArgDecoder<ObjectArg>::decode(value);
  if (!given) return core::fail(given.error());
  // This reference and the pointers collected in `fields` lead into `given`, which therefore has
  // to stay alive until the last field is read.
  const Json& json = given->value;
  // The members in field order; null where one is absent.
  std::vector<const Json*> fields(4, nullptr);
  static constexpr std::string_view kFields[] = {"pattern", "rule_type", "timeout_secs", "auto_terminate"};
  if (json.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto it = json.find(kFields[i]); it != json.end()) fields[i] = &*it;
    }
  } else {
    // By position only the last element, `auto_terminate`, may be left out. Two elements are
    // refused with "at least 3", five with "at most 4".
    if (json.size() < 3 || json.size() > 4) {
      return core::fail("invalid length " + std::to_string(json.size()) + ", expected struct MonitorRuleConfig with " +
                        (json.size() < 3 ? "at least 3" : "at most 4") + " elements");
    }
    for (std::size_t i = 0; i < json.size(); ++i) fields[i] = &json[i];
  }
  // Only the pattern and the type are required by name here. An absent time is left to the decoder
  // of the optional type.
  for (std::size_t i = 0; i < 2; ++i) {
    if (fields[i] == nullptr) return core::fail("missing field `" + std::string(kFields[i]) + "`");
  }
  MonitorRuleConfig rule;
  auto pattern = read_field<std::string>(fields[0], kFields[0]);
  if (!pattern) return core::fail(pattern.error());
  rule.pattern = std::move(*pattern);
  auto rule_type = read_field<std::string>(fields[1], kFields[1]);
  if (!rule_type) return core::fail(rule_type.error());
  rule.rule_type = std::move(*rule_type);
  auto timeout = read_field<std::optional<std::uint64_t>>(fields[2], kFields[2]);
  if (!timeout) return core::fail(timeout.error());
  rule.timeout_secs = *timeout;
  // Only an absent member keeps the default of MonitorRuleConfig; one that is present, even as
  // null, has to pass the bool decoder.
  if (fields[3] != nullptr) {
    auto flag = read_field<bool>(fields[3], kFields[3]);
    if (!flag) return core::fail(flag.error());
    rule.auto_terminate = *flag;
  }
  return rule;
}

namespace commands {

// Reads the file on each call and never asks the supervisor, so the rules can be listed even when
// the supervisor could not be created.
CommandResult get_monitor_rules(Desktop&) {
  core::AppConfig config;
  if (auto opened = open_settings(config); !opened) return core::fail(opened.error());
  const core::IdleConfig& idle = config.idle;
  core::OrderedJson rules = core::OrderedJson::array();
  // The position becomes the ID, so it has to be the index in the stored list, which delete_rule
  // uses unchanged.
  for (std::size_t i = 0; i < idle.whitelist.size(); ++i) {
    rules.push_back(
        rule_item(std::string(kWhitelist) + std::to_string(i), idle.whitelist[i], "whitelist", std::nullopt, false));
  }
  for (std::size_t i = 0; i < idle.blacklist.size(); ++i) {
    rules.push_back(rule_item(std::string(kBlacklist) + std::to_string(i), idle.blacklist[i], "blacklist", std::nullopt,
                              contains(idle.auto_terminate_blacklist, idle.blacklist[i])));
  }
  // Here the map key is part of the ID, so these IDs stay valid when other rules are added or
  // deleted.
  for (const auto& [port, secs] : idle.port_timeouts) {
    rules.push_back(rule_item(std::string(kPortTimeout) + std::to_string(port), std::to_string(port), "timeout", secs,
                              contains(idle.auto_terminate_ports, port)));
  }
  for (const auto& [name, secs] : idle.process_timeouts) {
    rules.push_back(rule_item(std::string(kProcessTimeout) + name, name, "timeout", secs,
                              contains(idle.auto_terminate_processes, name)));
  }
  core::log::debug(kTarget, "Found " + std::to_string(rules.size()) + " monitor rules");
  core::OrderedJson response = core::OrderedJson::object();
  response["rules"] = std::move(rules);
  return answer(response);
}

CommandResult add_monitor_rule(Desktop& app, MonitorRuleConfig rule) {
  // edit_rules runs the edit before it returns, so capturing `rule` by reference is enough.
  return edit_rules(app, [&](core::IdleConfig& idle) { return add_rule(idle, rule); });
}

CommandResult delete_monitor_rule(Desktop& app, std::string id) {
  return edit_rules(app, [&](core::IdleConfig& idle) -> core::TextResult<void> {
    // Failing here makes edit_rules stop before saving. An unknown prefix, an unreadable index and
    // a missing rule all get this one text.
    if (!delete_rule(idle, id)) return core::fail("规则 " + id + " 未找到");
    return {};
  });
}

CommandResult set_monitor_rule_auto_terminate(Desktop& app, std::string id, bool enabled) {
  return edit_rules(app, [&](core::IdleConfig& idle) { return mark_rule(idle, id, enabled); });
}

}  // namespace commands

}  // namespace tarnwick::desktop
