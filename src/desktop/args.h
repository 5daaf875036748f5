#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/settings/records.h"

// The decoding of command arguments from the argument object, one rule set for every command:
// a member is found by its exact key; a missing member, null for a required one, another JSON
// type, an integer outside the type's range, a negative number for an unsigned type and a
// number with a fraction, a decimal point or an exponent for an integer are rejected. A JSON
// or object argument nested more than 128 levels deep is rejected too.
namespace tarnwick::desktop {

enum class ArgType { Text, U16, U32, U64, Bool, OptionalText, OptionalU64, Json, Object };

std::string_view to_string(ArgType type);

// A JSON object read later by its command's own rules.
struct ObjectArg {
  nlohmann::json value;
};

// How one argument type is read; `value` is null when the member is absent. A failure is the
// reader's complaint, which `invalid_argument` puts into the shell's text.
template <typename T>
struct ArgDecoder;

core::TextResult<std::uint64_t> decode_unsigned(const nlohmann::json* value, std::uint64_t max, std::string_view name);

template <>
struct ArgDecoder<std::string> {
  static constexpr ArgType type = ArgType::Text;
  static core::TextResult<std::string> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<std::uint16_t> {
  static constexpr ArgType type = ArgType::U16;
  static core::TextResult<std::uint16_t> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<std::uint32_t> {
  static constexpr ArgType type = ArgType::U32;
  static core::TextResult<std::uint32_t> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<std::uint64_t> {
  static constexpr ArgType type = ArgType::U64;
  static core::TextResult<std::uint64_t> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<bool> {
  static constexpr ArgType type = ArgType::Bool;
  static core::TextResult<bool> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<std::optional<std::string>> {
  static constexpr ArgType type = ArgType::OptionalText;
  static core::TextResult<std::optional<std::string>> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<std::optional<std::uint64_t>> {
  static constexpr ArgType type = ArgType::OptionalU64;
  static core::TextResult<std::optional<std::uint64_t>> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<nlohmann::json> {
  static constexpr ArgType type = ArgType::Json;
  static core::TextResult<nlohmann::json> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<ObjectArg> {
  static constexpr ArgType type = ArgType::Object;
  static core::TextResult<ObjectArg> decode(const nlohmann::json* value);
};
template <>
struct ArgDecoder<core::AppConfig> {
  static constexpr ArgType type = ArgType::Object;
  static core::TextResult<core::AppConfig> decode(const nlohmann::json* value);
};

// The shell's invalid-argument text: "invalid args `key` for command `name`: " + complaint.
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view complaint);

// Reads argument `key` of `args` (an object) for `command`.
template <typename T>
core::TextResult<T> decode_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const auto it = args.find(key);
  const nlohmann::json* value = it == args.end() ? nullptr : &*it;
  auto decoded = ArgDecoder<T>::decode(value);
  if (!decoded) return core::fail(invalid_argument(command, key, decoded.error()));
  return decoded;
}

}  // namespace tarnwick::desktop
