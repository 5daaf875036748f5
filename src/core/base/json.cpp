#include "core/base/json.h"

namespace tarnwick::core {

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void compact_json_into(const OrderedJson& value, std::string& out) {
  out.clear();
  // What `dump` does, written into `out` rather than into a new string.
  nlohmann::detail::serializer<OrderedJson> serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                       OrderedJson::error_handler_t::replace);
  serializer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

bool nested_within(const nlohmann::json& value, std::size_t levels) {
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  for (const nlohmann::json& element : value) {
    if (!nested_within(element, levels - 1)) return false;
  }
  return true;
}

std::string too_deep_text() { return "nested more than " + std::to_string(kMaxNesting) + " levels deep"; }

nlohmann::json to_generic(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, member] : value.items()) object[key] = to_generic(member);
      return object;
    }
    case OrderedJson::value_t::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& element : value) array.push_back(to_generic(element));
      return array;
    }
    case OrderedJson::value_t::string:
      return value.get_ref<const std::string&>();
    case OrderedJson::value_t::boolean:
      return value.get<bool>();
    case OrderedJson::value_t::number_integer:
      return value.get<std::int64_t>();
    case OrderedJson::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case OrderedJson::value_t::number_float:
      return static_cast<double>(value.get<float>());
    default:
      return nullptr;
  }
}

}  // namespace tarnwick::core
