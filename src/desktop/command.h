#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "desktop/args.h"
#include "desktop/desktop.h"

// What a command body speaks, shared by the bodies and the router that runs them: the answer
// (the JSON text of a value, or the error text the page's call is rejected with), the decoders
// of the arguments (desktop/args.h) and the one reader of request records.
namespace tarnwick::desktop {

// The JSON text of a command's value.
struct JsonText {
  std::string text;
};

// A command's answer: the JSON text of its value, or its error text.
using CommandResult = core::TextResult<JsonText>;

CommandResult answer(const core::OrderedJson& value);
CommandResult answer(const nlohmann::json& value);
inline CommandResult answer_null() { return JsonText{"null"}; }

// How a request record's members arrive, and how its complaints are worded (its `kForm`).
enum class FieldsForm {
  // An object, or an array of exactly one element per member in the listed order; a null member
  // goes to its reader (a required text refuses it); "<complaint> for key `<key>`".
  ObjectOrArray,
  // An object only; a null member counts as absent; "`<key>`: <complaint>".
  Object,
};

namespace fields {

// The members of `value` in the order of `keys`, absent ones (and, for an object-only record,
// null ones) as null pointers; or why the value as a whole is refused.
core::TextResult<std::vector<const nlohmann::json*>> members(const nlohmann::json* value, std::string_view type,
                                                             FieldsForm form,
                                                             const std::vector<std::string_view>& keys);
std::string missing(std::string_view key);
std::string complaint(FieldsForm form, std::string_view key, std::string_view complaint);

// The readers of one present member that is not null (an object-or-array record's required
// text gets its null too).
core::TextResult<void> read(const nlohmann::json& value, std::string& member);
core::TextResult<void> read(const nlohmann::json& value, bool& member);
// A whole JSON number in the signed 32-bit range; 5.0 is a float and refused.
core::TextResult<void> read(const nlohmann::json& value, std::int32_t& member);
core::TextResult<void> read(const nlohmann::json& value, std::vector<std::string>& member);

// The first failure of reading `value` into `member`, or nothing.
template <typename M>
std::optional<std::string> read_member(const nlohmann::json* value, std::string_view key, FieldsForm form, M& member) {
  if (value == nullptr) return missing(key);
  if (auto read_value = read(*value, member); !read_value) return complaint(form, key, read_value.error());
  return std::nullopt;
}

// An optional member left out or null is none.
template <typename M>
std::optional<std::string> read_member(const nlohmann::json* value, std::string_view key, FieldsForm form,
                                       std::optional<M>& member) {
  member.reset();
  if (value == nullptr || value->is_null()) return std::nullopt;
  M present{};
  if (auto read_value = read(*value, present); !read_value) return complaint(form, key, read_value.error());
  member = std::move(present);
  return std::nullopt;
}

std::string shown(const std::string& text);
std::string shown(bool flag);
std::string shown(std::int32_t number);
std::string shown(const std::vector<std::string>& list);
template <typename M>
std::string shown(const std::optional<M>& value) {
  return value ? "Some(" + shown(*value) + ")" : "None";
}

}  // namespace fields

// Reads the request record T: `T::kName` its name in complaints, `T::kForm` its form, and
// `T::fields(self, field)` calling `field(key, member)` for every member in order; a member
// that is not optional is required. The first failure is the answer.
template <typename T>
core::TextResult<T> decode_fields(const nlohmann::json* value) {
  T request;
  std::vector<std::string_view> keys;
  T::fields(request, [&keys](std::string_view key, const auto&) { keys.push_back(key); });
  auto members = fields::members(value, T::kName, T::kForm, keys);
  if (!members) return core::fail(std::move(members).error());
  std::optional<std::string> failure;
  std::size_t index = 0;
  T::fields(request, [&](std::string_view key, auto& member) {
    const nlohmann::json* found = (*members)[index++];
    if (!failure) failure = fields::read_member(found, key, T::kForm, member);
  });
  if (failure) return core::fail(std::move(*failure));
  return request;
}

// A request record is a command argument of its own: read by `decode_fields`.
template <typename T>
concept RequestRecord = requires(T& request) {
  { T::kName } -> std::convertible_to<std::string_view>;
  { T::kForm } -> std::convertible_to<FieldsForm>;
  T::fields(request, [](std::string_view, auto&) {});
};

template <RequestRecord T>
struct ArgDecoder<T> {
  static constexpr ArgType type = ArgType::Object;
  static core::TextResult<T> decode(const nlohmann::json* value) { return decode_fields<T>(value); }
};

// The log form of a request record: "Name { key: value, ... }" in the listed order, texts
// quoted, optional members as Some(…) or None. `text_form` gives the text shown for a text
// member (by its key), so that an address can show less than it holds.
template <typename T, typename TextForm>
std::string debug_fields(const T& request, TextForm&& text_form) {
  std::string out = std::string(T::kName) + " {";
  const char* separator = " ";
  T::fields(request, [&](std::string_view key, const auto& member) {
    using Member = std::decay_t<decltype(member)>;
    std::string value;
    if constexpr (std::is_same_v<Member, std::string>) {
      value = fields::shown(text_form(key, member));
    } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
      value = member ? "Some(" + fields::shown(text_form(key, *member)) + ")" : "None";
    } else {
      value = fields::shown(member);
    }
    out.append(separator).append(key).append(": ").append(value);
    separator = ", ";
  });
  return out + " }";
}

template <typename T>
std::string debug_fields(const T& request) {
  return debug_fields(request, [](std::string_view, const std::string& text) { return text; });
}

}  // namespace tarnwick::desktop
