// Feeds arbitrary argument objects to the decoders of the commands' arguments, as the browser
// shell hands them over. Besides not crashing (a body nested thousands of levels deep once
// exhausted the stack) and answering an error value, never an exception: each decoder accepts
// exactly the values its rules allow and gives them unchanged.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/args.h"
#include "property.h"

using namespace tarnwick::desktop;
using Json = nlohmann::json;
using tarnwick::fuzz::require;

namespace {

// The member's value as an unsigned number when it is a non-negative integer.
std::optional<std::uint64_t> whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// How many levels of arrays and objects the value has, counted without recursion so that any
// depth the parser takes can be measured.
std::size_t levels_of(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& element : *current) pending.emplace_back(&element, depth + 1);
  }
  return deepest;
}

template <typename T>
void check_unsigned(const Json* value, std::uint64_t max) {
  const auto decoded = ArgDecoder<T>::decode(value);
  const auto number = value ? whole_number(*value) : std::nullopt;
  const bool allowed = number && *number <= max;
  require(decoded.has_value() == allowed,
          "an unsigned argument is accepted exactly when it is a whole number in range");
  if (decoded) require(*decoded == *number, "an accepted number is given unchanged");
}

void check_member(const Json* value) {
  check_unsigned<std::uint16_t>(value, 0xFFFF);
  check_unsigned<std::uint32_t>(value, 0xFFFFFFFFu);
  check_unsigned<std::uint64_t>(value, UINT64_MAX);

  const auto text = ArgDecoder<std::string>::decode(value);
  require(text.has_value() == (value && value->is_string()), "a text argument is accepted exactly when it is a string");
  if (text) require(*text == value->get<std::string>(), "an accepted text is given unchanged");

  const auto flag = ArgDecoder<bool>::decode(value);
  require(flag.has_value() == (value && value->is_boolean()), "a flag is accepted exactly when it is a boolean");

  const bool absent = value == nullptr || value->is_null();
  const auto optional_text = ArgDecoder<std::optional<std::string>>::decode(value);
  require(optional_text.has_value() == (absent || value->is_string()),
          "an optional text is accepted exactly when absent, null or a string");
  if (optional_text) require(optional_text->has_value() == !absent, "an absent optional text gives none");

  const auto optional_number = ArgDecoder<std::optional<std::uint64_t>>::decode(value);
  require(optional_number.has_value() == (absent || whole_number(*value).has_value()),
          "an optional number is accepted exactly when absent, null or a whole number");

  // Values nested deeper than 128 levels are refused: copying one would exhaust the stack.
  const bool shallow = value && levels_of(*value) <= 128;
  const auto json = ArgDecoder<Json>::decode(value);
  require(json.has_value() == shallow && (!json || *json == *value),
          "a JSON argument is any value up to 128 levels deep, unchanged");

  const auto object = ArgDecoder<ObjectArg>::decode(value);
  require(object.has_value() == (shallow && (value->is_object() || value->is_array())),
          "an object argument is accepted exactly when it is a map or a sequence up to 128 levels deep");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Json args = Json::parse(body, nullptr, false);
  if (args.is_discarded()) return 0;
  check_member(nullptr);
  check_member(&args);
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      check_member(&value);
      // The complaint names the command and the key it read.
      const auto port = decode_arg<std::uint16_t>(args, "kill_port", key);
      if (!port) {
        require(port.error().starts_with("invalid args `" + key + "` for command `kill_port`: "),
                "a refusal is the shell's invalid-argument text", port.error());
      }
    }
  }
  return 0;
}
