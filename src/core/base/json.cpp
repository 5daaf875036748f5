/*
 * Parses JSON text under a nesting limit, writes values as compact text and converts ordered
 * values to the library's default type. For parsing, parse_within lets the library send its events
 * to BoundedBuilder, which counts the open arrays and objects and hands the events on to the
 * library's own value builder until one level too many ends the parse. nested_within applies the
 * same limit to a value that is already built.
 */
#include "core/base/json.h"

namespace tarnwick::core {

namespace {

// Builds the value as the library's own parser does, and stops the parse at the first array or
// object that would open a level past the limit.
class BoundedBuilder {
 public:
  using Json = nlohmann::json;

  // Without exceptions the inner builder answers a syntax error with false, which parse_within
  // turns into a refusal. It writes through a reference to `root`, which must outlive it.
  BoundedBuilder(Json& root, std::size_t levels) : builder_(root, /*allow_exceptions_=*/false), levels_(levels) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return builder_.string(value); }
  bool binary(Json::binary_t& value) { return builder_.binary(value); }
  bool key(Json::string_t& value) { return builder_.key(value); }
  // The level is checked first, so a refused container is never built.
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  // A template because the library reports different exception types here, such as one for a
  // syntax error and one for a number out of range.
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& failure) {
    return builder_.parse_error(position, token, failure);
  }

  bool too_deep() const { return too_deep_; }

 private:
  // With a limit of 2, "[[" raises the depth from 0 to 2 and a third "[" is refused. Siblings do
  // not add up, since closing a container lowers the depth again; with a limit of 0 only scalars
  // pass.
  bool enter() {
    if (depth_ == levels_) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t levels_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<nlohmann::json, JsonRefusal> parse_within(std::string_view text, std::size_t levels) {
  nlohmann::json value;
  BoundedBuilder builder(value, levels);
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return value;
  // Both refusals reach this point as a plain false; the builder's flag tells them apart.
  return fail(builder.too_deep() ? JsonRefusal::TooDeep : JsonRefusal::Malformed);
}

std::string compact_json(const nlohmann::json& value) {
  // An indent of -1 puts everything on one line, and `replace` stands in for the default handler,
  // which throws on ill-formed UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void compact_json_into(const OrderedJson& value, std::string& out) {
  // The serializer appends, so old text would otherwise stay in front.
  out.clear();
  // What `dump` does, written into `out` rather than into a new string.
  nlohmann::detail::serializer<OrderedJson> serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                       OrderedJson::error_handler_t::replace);
  serializer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

bool nested_within(const nlohmann::json& value, std::size_t levels) {
  // Scalars are let through before the count is checked: in [[1]] with 2 levels, the 1 is reached
  // with none left. An empty array still uses up a level.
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
    // Kept apart from signed integers, so that values above the signed 64-bit maximum survive.
    case OrderedJson::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case OrderedJson::value_t::number_float:
      return static_cast<double>(value.get<float>());
    default:
      return nullptr;
  }
}

}  // namespace tarnwick::core
