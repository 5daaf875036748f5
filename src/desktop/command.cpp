/*
 * Supplies the untemplated parts behind `decode_fields` and `debug_fields`, plus the wrapping of
 * JSON values as command answers. For a request record, `members` first judges the value as a
 * whole and lines up one pointer per key; the `read` overloads then convert the members one by
 * one, and `missing` and `complaint` word the failures. The `shown` overloads serve the log form.
 */
#include "desktop/command.h"

#include <limits>

#include "core/base/json.h"
#include "core/base/text.h"

namespace tarnwick::desktop {

using Json = nlohmann::json;

CommandResult answer(const core::OrderedJson& value) { return JsonText{core::compact_json(value)}; }
CommandResult answer(const nlohmann::json& value) { return JsonText{core::compact_json(value)}; }

namespace fields {

// The result has one slot per key, in key order, which lets the caller match slots to members by
// counting. The pointers lead into `value`, so it must outlive them.
core::TextResult<std::vector<const Json*>> members(const Json* value, std::string_view type, FieldsForm form,
                                                   const std::vector<std::string_view>& keys) {
  if (form == FieldsForm::Object) {
    if (value == nullptr) return core::fail("missing required key");
    if (!value->is_object()) {
      return core::fail("invalid type: " + std::string(value->type_name()) + ", expected struct " + std::string(type));
    }
  } else if (auto shape = ArgDecoder<ObjectArg>::decode(value); !shape) {
    // Past this check the value is known to be present and either an object or an array, so it can
    // be dereferenced below.
    return core::fail(shape.error());
  }
  std::vector<const Json*> found(keys.size(), nullptr);
  if (value->is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto it = value->find(keys[i]);
      // In the object form a null is left as a null pointer, so a required member is reported as
      // missing; in the other form it goes on to the reader. Keys that are not listed are ignored.
      if (it != value->end() && !(form == FieldsForm::Object && it->is_null())) found[i] = &*it;
    }
    return found;
  }
  // Only arrays get here. Elements have no names, so the count must match exactly: two elements
  // for three keys give \"invalid length 2\".
  if (value->size() != keys.size()) {
    return core::fail("invalid length " + std::to_string(value->size()) + ", expected struct " + std::string(type) +
                      " with " + std::to_string(keys.size()) + " elements");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) found[i] = &(*value)[i];
  return found;
}

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string complaint(FieldsForm form, std::string_view key, std::string_view complaint) {
  if (form == FieldsForm::Object) return "`" + std::string(key) + "`: " + std::string(complaint);
  return std::string(complaint) + " for key `" + std::string(key) + "`";
}

core::TextResult<void> read(const Json& value, std::string& member) {
  auto text = ArgDecoder<std::string>::decode(&value);
  if (!text) return core::fail(std::move(text).error());
  // The member is assigned only after decoding succeeded, so a refused value leaves it as it was.
  member = std::move(*text);
  return {};
}

core::TextResult<void> read(const Json& value, bool& member) {
  auto flag = ArgDecoder<bool>::decode(&value);
  if (!flag) return core::fail(std::move(flag).error());
  member = *flag;
  return {};
}

core::TextResult<void> read(const Json& value, std::int32_t& member) {
  if (!value.is_number_integer())
    return core::fail("invalid type: " + std::string(value.type_name()) + ", expected i32");
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Unsigned values are compared as unsigned: 18446744073709551615 read as signed 64-bit would
  // become -1 and wrongly pass the range test.
  const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
                                               : value.get<std::int64_t>() >= kMin && value.get<std::int64_t>() <= kMax;
  if (!fits) return core::fail("invalid value: integer `" + value.dump() + "`, expected i32");
  member = static_cast<std::int32_t>(value.get<std::int64_t>());
  return {};
}

core::TextResult<void> read(const Json& value, std::vector<std::string>& member) {
  if (!value.is_array()) return core::fail(std::string("invalid type: expected a sequence of strings"));
  // Elements are gathered aside, so one that is not a text refuses the whole list and leaves
  // `member` untouched.
  std::vector<std::string> list;
  for (const Json& element : value) {
    auto text = ArgDecoder<std::string>::decode(&element);
    if (!text) return core::fail(std::move(text).error());
    list.push_back(std::move(*text));
  }
  member = std::move(list);
  return {};
}

std::string shown(const std::string& text) { return core::text::debug_quote(text); }
std::string shown(bool flag) { return flag ? "true" : "false"; }
std::string shown(std::int32_t number) { return std::to_string(number); }
std::string shown(const std::vector<std::string>& list) {
  std::string out = "[";
  // The separator goes before each element except the first, so an empty list is shown as [].
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + core::text::debug_quote(list[i]);
  return out + "]";
}

}  // namespace fields

}  // namespace tarnwick::desktop
