#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

// The JSON object of a record that lists its members once, through a static
// `fields(self, field)` calling `field(key, member)` in the order the object is written in.
// A member is written as the JSON value of its type; an absent optional one as null.
namespace tarnwick::core {

template <typename T>
concept JsonRecord = requires(T& record) {
  T::fields(record, [](std::string_view, auto&) {});
};

namespace record_json_detail {

template <typename T>
OrderedJson member(const T& value) {
  return OrderedJson(value);
}
template <typename T>
OrderedJson member(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson();
}

}  // namespace record_json_detail

template <JsonRecord Record>
OrderedJson record_json(const Record& record) {
  OrderedJson object = OrderedJson::object();
  Record::fields(record, [&](std::string_view key, const auto& value) {
    object[std::string(key)] = record_json_detail::member(value);
  });
  return object;
}

}  // namespace tarnwick::core
