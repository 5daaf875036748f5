#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/uuid.h"
#include "core/ports/models.h"

// The records of the settings document `AppConfig`, with their defaults and the decoding rules
// that the TOML and JSON forms share.
//
// Every record lists its fields through a static `fields(self, field)` that calls
// `field(key, member, presence)` in the document's key order; the readers and writers of both
// forms walk records that way, so key names and order live in one place.
// Every member has an initialiser, so designated initialisers may name only what they change.
namespace tarnwick::core {

// Durations in the settings are whole seconds. Unsigned 64-bit, so a value that the TOML form
// cannot hold (above the largest signed 64-bit integer) can still arrive through JSON and is
// refused when the document is written as TOML.
using Seconds = std::chrono::duration<std::uint64_t>;

// Whether an absent key fails the read (`Required`) or takes the record's default.
enum class Presence { Optional, Required };

enum class IdleDetectionMethod { NetworkActivity, CpuUsage, Both };
std::string_view to_string(IdleDetectionMethod method);  // "network_activity", "cpu_usage", "both"
Result<IdleDetectionMethod> parse_idle_detection_method(std::string_view text);

enum class MissingDataStrategy { AssumeIdle, AssumeActive, Unknown };
std::string_view to_string(MissingDataStrategy strategy);  // "assume_idle", "assume_active", "unknown"
Result<MissingDataStrategy> parse_missing_data_strategy(std::string_view text);

std::string default_method();      // "POST"
std::string default_param_type();  // "query"

// The shortest text that reads back as `number` at its own width, with ".0" added to a whole
// number so that it still reads as a float: "1.0", "0.1", "1e+20", "inf".
std::string float_text(float number);
std::string float_text(double number);

struct ScanConfig {
  static constexpr std::string_view kName = "ScanConfig";

  Seconds refresh_interval{2};
  Seconds cache_ttl{2};
  bool cache_enabled = true;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("refresh_interval", self.refresh_interval, Presence::Optional);
    field("cache_ttl", self.cache_ttl, Presence::Optional);
    field("cache_enabled", self.cache_enabled, Presence::Optional);
  }
  friend bool operator==(const ScanConfig&, const ScanConfig&) = default;
};

struct UiConfig {
  static constexpr std::string_view kName = "UiConfig";

  std::string theme = "dark";
  std::string language = "zh-CN";
  bool show_system_processes = false;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("theme", self.theme, Presence::Optional);
    field("language", self.language, Presence::Optional);
    field("show_system_processes", self.show_system_processes, Presence::Optional);
  }
  friend bool operator==(const UiConfig&, const UiConfig&) = default;
};

// One user-defined process-type rule.
struct DetectionRule {
  static constexpr std::string_view kName = "DetectionRule";

  std::string pattern{};
  ProcessType process_type = ProcessType::Unknown;
  MatchTarget match_target = MatchTarget::Name;
  bool case_insensitive = true;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("pattern", self.pattern, Presence::Required);
    field("process_type", self.process_type, Presence::Required);
    field("match_target", self.match_target, Presence::Optional);
    field("case_insensitive", self.case_insensitive, Presence::Optional);
  }
  friend bool operator==(const DetectionRule&, const DetectionRule&) = default;
};

struct ProcessConfig {
  static constexpr std::string_view kName = "ProcessConfig";

  Seconds terminate_timeout{5};
  Seconds graceful_timeout{3};
  std::vector<DetectionRule> custom_type_rules{};

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("terminate_timeout", self.terminate_timeout, Presence::Optional);
    field("graceful_timeout", self.graceful_timeout, Presence::Optional);
    field("custom_type_rules", self.custom_type_rules, Presence::Optional);
  }
  friend bool operator==(const ProcessConfig&, const ProcessConfig&) = default;
};

struct WatchNotifyConfig {
  static constexpr std::string_view kName = "WatchNotifyConfig";

  bool notify_on_opened = true;
  bool notify_on_closed = true;
  bool notify_on_changed = true;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("notify_on_opened", self.notify_on_opened, Presence::Optional);
    field("notify_on_closed", self.notify_on_closed, Presence::Optional);
    field("notify_on_changed", self.notify_on_changed, Presence::Optional);
  }
  friend bool operator==(const WatchNotifyConfig&, const WatchNotifyConfig&) = default;
};

// One watched port.
struct WatchEntry {
  static constexpr std::string_view kName = "WatchEntry";

  std::uint16_t port = 0;
  bool enabled = false;
  WatchNotifyConfig notify_config{};

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("port", self.port, Presence::Required);
    field("enabled", self.enabled, Presence::Required);
    field("notify_config", self.notify_config, Presence::Optional);
  }
  friend bool operator==(const WatchEntry&, const WatchEntry&) = default;
};

// One port category.
struct Category {
  static constexpr std::string_view kName = "Category";

  Uuid id{};
  std::string name{};
  std::optional<std::string> color{};  // "#RRGGBB"
  std::optional<std::string> icon{};
  bool hidden = false;
  std::int32_t sort_order = 0;
  bool is_preset = false;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id, Presence::Required);
    field("name", self.name, Presence::Required);
    field("color", self.color, Presence::Optional);
    field("icon", self.icon, Presence::Optional);
    field("hidden", self.hidden, Presence::Optional);
    field("sort_order", self.sort_order, Presence::Optional);
    field("is_preset", self.is_preset, Presence::Optional);
  }
  friend bool operator==(const Category&, const Category&) = default;
};

// The categories of one port.
struct PortCategoryMapping {
  static constexpr std::string_view kName = "PortCategoryMapping";

  std::uint16_t port = 0;
  std::vector<Uuid> category_ids{};

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("port", self.port, Presence::Required);
    field("category_ids", self.category_ids, Presence::Required);
  }
  friend bool operator==(const PortCategoryMapping&, const PortCategoryMapping&) = default;
};

// Per-port idle timeouts. Its keys are written as decimal text in byte order of that text
// (10000 before 3000) and read back by the port-key rules of the decoder.
using PortTimeouts = std::map<std::uint16_t, std::uint64_t>;
// The entries keyed by their decimal text, so iteration gives the written order of both forms.
std::map<std::string, std::uint64_t> port_timeouts_by_text(const PortTimeouts& timeouts);
// Per-process-name idle timeouts.
using ProcessTimeouts = std::map<std::string, std::uint64_t>;

struct IdleConfig {
  static constexpr std::string_view kName = "IdleConfig";

  bool enabled = false;
  std::uint64_t global_timeout_secs = 300;
  PortTimeouts port_timeouts{};
  std::vector<std::uint16_t> auto_terminate_ports{};
  ProcessTimeouts process_timeouts{};
  std::vector<std::string> auto_terminate_processes{};
  std::vector<std::string> whitelist{};
  std::vector<std::string> blacklist{};
  std::vector<std::string> auto_terminate_blacklist{};
  std::uint64_t grace_period_secs = 30;
  IdleDetectionMethod detection_method = IdleDetectionMethod::Both;
  float cpu_threshold = 1.0f;
  std::uint64_t network_threshold = 100;
  float power_saving_multiplier = 0.5f;
  MissingDataStrategy missing_data_strategy = MissingDataStrategy::AssumeIdle;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("enabled", self.enabled, Presence::Optional);
    field("global_timeout_secs", self.global_timeout_secs, Presence::Optional);
    field("port_timeouts", self.port_timeouts, Presence::Optional);
    field("auto_terminate_ports", self.auto_terminate_ports, Presence::Optional);
    field("process_timeouts", self.process_timeouts, Presence::Optional);
    field("auto_terminate_processes", self.auto_terminate_processes, Presence::Optional);
    field("whitelist", self.whitelist, Presence::Optional);
    field("blacklist", self.blacklist, Presence::Optional);
    field("auto_terminate_blacklist", self.auto_terminate_blacklist, Presence::Optional);
    field("grace_period_secs", self.grace_period_secs, Presence::Optional);
    field("detection_method", self.detection_method, Presence::Optional);
    field("cpu_threshold", self.cpu_threshold, Presence::Optional);
    field("network_threshold", self.network_threshold, Presence::Optional);
    field("power_saving_multiplier", self.power_saving_multiplier, Presence::Optional);
    field("missing_data_strategy", self.missing_data_strategy, Presence::Optional);
  }
  friend bool operator==(const IdleConfig&, const IdleConfig&) = default;
};

// One webhook target, stored as the user entered it (trimming and case folding happen when a
// delivery configuration is built from it).
struct WebhookConfigEntry {
  static constexpr std::string_view kName = "WebhookConfigEntry";

  std::string id{};
  std::string name{};
  std::string url{};
  bool enabled = true;
  std::vector<std::string> events{};
  std::string method = default_method();
  std::string param_type = default_param_type();

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id, Presence::Required);
    field("name", self.name, Presence::Required);
    field("url", self.url, Presence::Required);
    field("enabled", self.enabled, Presence::Optional);
    field("events", self.events, Presence::Optional);
    field("method", self.method, Presence::Optional);
    field("param_type", self.param_type, Presence::Optional);
  }
  friend bool operator==(const WebhookConfigEntry&, const WebhookConfigEntry&) = default;
};

// The whole settings document.
struct AppConfig {
  static constexpr std::string_view kName = "AppConfig";

  ScanConfig scan{};
  UiConfig ui{};
  ProcessConfig process{};
  std::vector<std::uint16_t> favorites{};
  std::vector<WatchEntry> watch_list{};
  std::vector<Category> categories{};
  std::vector<PortCategoryMapping> port_categories{};
  IdleConfig idle{};
  std::vector<WebhookConfigEntry> webhooks{};

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("scan", self.scan, Presence::Optional);
    field("ui", self.ui, Presence::Optional);
    field("process", self.process, Presence::Optional);
    field("favorites", self.favorites, Presence::Optional);
    field("watch_list", self.watch_list, Presence::Optional);
    field("categories", self.categories, Presence::Optional);
    field("port_categories", self.port_categories, Presence::Optional);
    field("idle", self.idle, Presence::Optional);
    field("webhooks", self.webhooks, Presence::Optional);
  }
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// A record of the settings document (one of the eleven above).
template <typename T>
concept SettingsRecord = requires(T& record) {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::fields(record, [](std::string_view, auto&, Presence) {});
};

// One value of a parsed settings document in the form that both readers hand to the decoder,
// so that TOML and JSON follow one set of decoding rules.
struct ConfigValue {
  enum class Type { Table, Array, String, Integer, Float, Boolean, Null, Other };

  Type type = Type::Null;
  bool boolean = false;
  // Integer: sign and magnitude, so that every signed and unsigned 64-bit value fits.
  bool negative = false;
  std::uint64_t magnitude = 0;
  double number = 0;  // Float
  // String: the text. Other: how the reader names the value, such as "date `1979-05-27`".
  std::string text{};
  // Table: `keys[i]` names `elements[i]`. Array: the elements.
  std::vector<std::string> keys{};
  std::vector<ConfigValue> elements{};
  // Where the value stands in its source ("line 3, column 7"); empty when unknown.
  std::string position{};
};

// Decodes a record leniently: unknown keys are ignored, absent keys take their defaults, absent
// required keys, wrong types, out-of-range numbers, unlisted enumeration texts and bad UUIDs or
// port keys fail. A record may also be given as an array of its values in key order. Failures
// are `Serialization` errors whose message names the problem and the key path.
template <SettingsRecord Record>
Result<Record> decode_record(const ConfigValue& value);

}  // namespace tarnwick::core
