/*
 * Turns one JSON value, or its absence, into a typed argument or a complaint that says what was
 * found and what was expected. The integer decoders share `decode_unsigned` and differ in limit
 * and type name, while the optional ones settle absence and null first and then apply the rules of
 * the plain type. Complaints name neither key nor command; `invalid_argument` adds both
 * afterwards. No state is kept between calls.
 */
#include "desktop/args.h"

#include "core/base/json.h"
#include "core/settings/json.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;

// Names a value's JSON type for a complaint. Scalars are shown with their content, so the text
// \"80\" reads as string \"80\", but arrays and objects only by kind, which keeps the message
// short and avoids writing out deep nesting.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + core::compact_json(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return {"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

std::string missing() { return {"missing required key"}; }

std::string too_deep() { return {"invalid value: " + core::too_deep_text()}; }

// The wording is fixed to integers, so callers pass only values already known to be integers:
// right in type, wrong in range.
std::string invalid_value(const Json& value, std::string_view expected) {
  return {"invalid value: integer `" + value.dump() + "`, expected " + std::string(expected)};
}

}  // namespace

std::string_view to_string(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::U16:
      return "u16";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
    case ArgType::Bool:
      return "bool";
    case ArgType::OptionalText:
      return "optional text";
    case ArgType::OptionalU64:
      return "optional u64";
    case ArgType::Json:
      return "json";
    case ArgType::Object:
      return "object";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new one is not handled.
  return "?";
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view complaint) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(complaint);
}

// Checks type and range together against the caller's `max`. With 65535 and \"u16\", 65535 passes,
// while 65536 gives \"invalid value: integer `65536`, expected u16\".
core::TextResult<std::uint64_t> decode_unsigned(const Json* value, std::uint64_t max, std::string_view name) {
  if (value == nullptr) return core::fail(missing());
  // nlohmann keeps numbers written with a fraction, a decimal point or an exponent as floats,
  // so 5.0 and 5e0 are rejected like 2.5.
  if (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    // A non-negative number may be stored as signed when it was built in code rather than parsed;
    // the test above admits both forms, and the conversion loses nothing.
    const auto number = value->get<std::uint64_t>();
    if (number > max) return core::fail(invalid_value(*value, name));
    return number;
  }
  // Only negative integers are left here, so -1 is reported as a bad value, whereas 5.0 or a text
  // falls through to the wrong-type complaint.
  if (value->is_number_integer()) return core::fail(invalid_value(*value, name));
  return core::fail(invalid_type(*value, name));
}

core::TextResult<std::string> ArgDecoder<std::string>::decode(const Json* value) {
  if (value == nullptr) return core::fail(missing());
  if (!value->is_string()) return core::fail(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

core::TextResult<std::uint16_t> ArgDecoder<std::uint16_t>::decode(const Json* value) {
  auto number = decode_unsigned(value, 0xFFFF, "u16");
  if (!number) return core::fail(number.error());
  // The limit passed above guarantees that this cast drops no bits.
  return static_cast<std::uint16_t>(*number);
}

core::TextResult<std::uint32_t> ArgDecoder<std::uint32_t>::decode(const Json* value) {
  auto number = decode_unsigned(value, 0xFFFFFFFFu, "u32");
  if (!number) return core::fail(number.error());
  return static_cast<std::uint32_t>(*number);
}

core::TextResult<std::uint64_t> ArgDecoder<std::uint64_t>::decode(const Json* value) {
  // The range check cannot fail at this limit. A parsed 18446744073709551616 is already a float in
  // nlohmann and is refused by type.
  return decode_unsigned(value, UINT64_MAX, "u64");
}

core::TextResult<bool> ArgDecoder<bool>::decode(const Json* value) {
  if (value == nullptr) return core::fail(missing());
  if (!value->is_boolean()) return core::fail(invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

core::TextResult<std::optional<std::string>> ArgDecoder<std::optional<std::string>>::decode(const Json* value) {
  // Absent and null both succeed as an empty optional; any other value must satisfy the plain text
  // rules.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto text = ArgDecoder<std::string>::decode(value);
  if (!text) return core::fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

core::TextResult<std::optional<std::uint64_t>> ArgDecoder<std::optional<std::uint64_t>>::decode(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  auto number = decode_unsigned(value, UINT64_MAX, "u64");
  if (!number) return core::fail(number.error());
  return std::optional<std::uint64_t>(*number);
}

core::TextResult<Json> ArgDecoder<Json>::decode(const Json* value) {
  // Only absence fails here: an explicit null is a valid JSON value and is passed on.
  if (value == nullptr) return core::fail(missing());
  // The depth check has to come before the return, because copying the value recurses once per
  // level.
  if (!core::nested_within(*value)) return core::fail(too_deep());
  return *value;
}

core::TextResult<ObjectArg> ArgDecoder<ObjectArg>::decode(const Json* value) {
  if (value == nullptr) return core::fail(missing());
  // A sequence is let through as well, since a record may arrive as its members in order.
  if (!value->is_object() && !value->is_array()) return core::fail(invalid_type(*value, "a map or a sequence"));
  if (!core::nested_within(*value)) return core::fail(too_deep());
  return ObjectArg{*value};
}

core::TextResult<core::AppConfig> ArgDecoder<core::AppConfig>::decode(const Json* value) {
  if (value == nullptr) return core::fail(missing());
  // Null and wrong shapes are left to the settings reader, whose message becomes the complaint.
  auto config = core::from_json<core::AppConfig>(*value);
  if (!config) return core::fail(config.error().message());
  return std::move(*config);
}

}  // namespace tarnwick::desktop
