/*
 * Writing and reading take separate routes. Writing walks `Record::fields` and picks a
 * `member_json` overload by each member's static type; nested records and lists lead back into
 * `to_json`. Reading copies the parsed JSON into a format-neutral `ConfigValue` tree and leaves
 * the rules on types, ranges and required keys to `decode_record`. The template bodies live here
 * and not in the header, so a record can be converted elsewhere only if it is listed in the
 * instantiations at the end.
 */
#include "core/settings/json.h"

#include <string>
#include <type_traits>
#include <vector>

namespace tarnwick::core {
namespace {

using Type = ConfigValue::Type;

// No settings record nests anywhere near this deep. Deeper values are not converted, so that
// hostile nesting (the JSON parser itself takes any depth) cannot exhaust the stack here.
constexpr std::size_t kMaxDepth = 128;

// For an object, `keys[i]` names `elements[i]`, a pairing the decoder relies on; for an array
// `keys` stays empty. `position` is not set, so errors from JSON carry a key path but no line or
// column.
ConfigValue to_config_value(const nlohmann::json& json, std::size_t depth = 0) {
  ConfigValue value;
  // Scalars at the limit still convert, since they recurse no further. The text is what an error
  // quotes if a record field holds such a value.
  if (depth >= kMaxDepth && (json.is_object() || json.is_array())) {
    value.type = Type::Other;
    value.text = "a value nested too deeply";
    return value;
  }
  switch (json.type()) {
    case nlohmann::json::value_t::object:
      value.type = Type::Table;
      for (const auto& [key, member] : json.items()) {
        value.keys.push_back(key);
        value.elements.push_back(to_config_value(member, depth + 1));
      }
      break;
    case nlohmann::json::value_t::array:
      value.type = Type::Array;
      for (const auto& element : json) value.elements.push_back(to_config_value(element, depth + 1));
      break;
    case nlohmann::json::value_t::string:
      value.type = Type::String;
      value.text = json.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      value.type = Type::Integer;
      value.magnitude = json.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      value.type = Type::Integer;
      const auto number = json.get<std::int64_t>();
      value.negative = number < 0;
      // Negating after the cast keeps the smallest value defined: -9223372036854775808 wraps to a
      // magnitude of 9223372036854775808, while negating the signed number would overflow.
      value.magnitude = value.negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
      break;
    }
    case nlohmann::json::value_t::number_float:
      value.type = Type::Float;
      value.number = json.get<double>();
      break;
    case nlohmann::json::value_t::boolean:
      value.type = Type::Boolean;
      value.boolean = json.get<bool>();
      break;
    case nlohmann::json::value_t::null:
      value.type = Type::Null;
      break;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      value.type = Type::Other;
      value.text = "binary data";
      break;
  }
  return value;
}

OrderedJson member_json(bool flag) { return flag; }
OrderedJson member_json(const std::string& text) { return text; }
OrderedJson member_json(std::uint16_t number) { return number; }
OrderedJson member_json(std::int32_t number) { return number; }
OrderedJson member_json(std::uint64_t number) { return number; }
OrderedJson member_json(float number) { return number; }
OrderedJson member_json(Seconds span) { return span.count(); }
OrderedJson member_json(const Uuid& id) { return id.to_string(); }
OrderedJson member_json(ProcessType type) { return to_string(type); }
OrderedJson member_json(MatchTarget target) { return to_string(target); }
OrderedJson member_json(IdleDetectionMethod method) { return to_string(method); }
OrderedJson member_json(MissingDataStrategy strategy) { return to_string(strategy); }

OrderedJson member_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// Members ascending by their decimal text, as in the TOML form.
OrderedJson member_json(const PortTimeouts& timeouts) {
  // Starting from an explicit object makes an empty map come out as `{}`. A default-constructed
  // value would be null, which the decoder refuses for a map.
  OrderedJson object = OrderedJson::object();
  for (const auto& [port, seconds] : port_timeouts_by_text(timeouts)) object[port] = seconds;
  return object;
}

OrderedJson member_json(const ProcessTimeouts& timeouts) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [name, seconds] : timeouts) object[name] = seconds;
  return object;
}

template <SettingsRecord Record>
OrderedJson member_json(const Record& record) {
  return to_json(record);
}

// Ordinary lookup sees just the overloads declared above, and argument-dependent lookup does not
// search the unnamed namespace, so this template has to follow the overloads its elements use.
template <typename T>
OrderedJson member_json(const std::vector<T>& list) {
  OrderedJson array = OrderedJson::array();
  for (const T& element : list) array.push_back(member_json(element));
  return array;
}

}  // namespace

template <SettingsRecord Record>
OrderedJson to_json(const Record& record) {
  OrderedJson object = OrderedJson::object();
  // Presence plays no part in writing: optional fields are written even at their defaults, and the
  // order of `fields` is the order of the keys.
  Record::fields(record, [&](std::string_view key, const auto& member, Presence) {
    object[std::string(key)] = member_json(member);
  });
  return object;
}

template <SettingsRecord Record>
Result<Record> from_json(const nlohmann::json& value) {
  return decode_record<Record>(to_config_value(value));
}

#define TARNWICK_CONFIG_JSON(Record)                  \
  template OrderedJson to_json(const Record& record); \
  template Result<Record> from_json(const nlohmann::json& value);

TARNWICK_CONFIG_JSON(ScanConfig)
TARNWICK_CONFIG_JSON(UiConfig)
TARNWICK_CONFIG_JSON(DetectionRule)
TARNWICK_CONFIG_JSON(ProcessConfig)
TARNWICK_CONFIG_JSON(WatchNotifyConfig)
TARNWICK_CONFIG_JSON(WatchEntry)
TARNWICK_CONFIG_JSON(Category)
TARNWICK_CONFIG_JSON(PortCategoryMapping)
TARNWICK_CONFIG_JSON(IdleConfig)
TARNWICK_CONFIG_JSON(WebhookConfigEntry)
TARNWICK_CONFIG_JSON(AppConfig)

#undef TARNWICK_CONFIG_JSON

}  // namespace tarnwick::core
