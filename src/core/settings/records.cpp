/*
 * Turns a format-neutral `ConfigValue` tree into settings records, and supplies text forms for
 * enums, floats and port keys. `decode_record` starts from a default record and passes it to
 * `Decoder`, whose `decode` overloads recurse by the static type of each member. Records are
 * walked through their own `fields` function, so key names, order and presence have one source,
 * and optional fields that the input leaves out keep their defaults. The key path grows with the
 * recursion; the first error ends decoding and carries that path, plus the source position when
 * there is one.
 */
#include "core/settings/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/base/enum_text.h"

namespace tarnwick::core {

namespace {

// One table serves both naming and parsing, so the two directions cannot drift apart. The row
// count is part of the type: a new enumerator needs a row and a larger count.
constexpr EnumTexts kDetectionMethods(std::array<std::pair<IdleDetectionMethod, std::string_view>, 3>{{
    {IdleDetectionMethod::NetworkActivity, "network_activity"},
    {IdleDetectionMethod::CpuUsage, "cpu_usage"},
    {IdleDetectionMethod::Both, "both"},
}});

constexpr EnumTexts kMissingDataStrategies(std::array<std::pair<MissingDataStrategy, std::string_view>, 3>{{
    {MissingDataStrategy::AssumeIdle, "assume_idle"},
    {MissingDataStrategy::AssumeActive, "assume_active"},
    {MissingDataStrategy::Unknown, "unknown"},
}});

}  // namespace

std::string_view to_string(IdleDetectionMethod method) { return kDetectionMethods.name(method); }
Result<IdleDetectionMethod> parse_idle_detection_method(std::string_view text) { return kDetectionMethods.parse(text); }

std::string_view to_string(MissingDataStrategy strategy) { return kMissingDataStrategies.name(strategy); }
Result<MissingDataStrategy> parse_missing_data_strategy(std::string_view text) {
  return kMissingDataStrategies.parse(text);
}

std::string default_method() { return "POST"; }
std::string default_param_type() { return "query"; }

namespace {

// `to_chars` without a precision gives the shortest text that reads back as the same value of the
// given type. The type must therefore stay as it is: 0.1f gives `0.1`, but widened to double it
// would give `0.10000000149011612`. The buffer has ample room, as the longest such text of a
// double takes 24 characters.
template <typename Float>
std::string shortest_float_text(Float number) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Keeps a whole number recognisable as a float: 5.0 comes out of `to_chars` as `5` and becomes
  // `5.0`. A dot, an exponent (`1e+20`), `nan` or `inf` already does that, and a suffix would
  // spoil it.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// The map sorts by character, so 10000 comes before 3000 and 3000 before 8080. Different ports
// have different decimal texts, so `emplace` drops no entry.
std::map<std::string, std::uint64_t> port_timeouts_by_text(const PortTimeouts& timeouts) {
  std::map<std::string, std::uint64_t> by_text;
  for (const auto& [port, seconds] : timeouts) by_text.emplace(std::to_string(port), seconds);
  return by_text;
}

std::string float_text(float number) { return shortest_float_text(number); }
std::string float_text(double number) { return shortest_float_text(number); }

namespace {

using Type = ConfigValue::Type;

template <typename Record>
std::size_t field_count() {
  // The field values do not matter; an instance is needed only because `fields` walks a record
  // object.
  Record record{};
  std::size_t count = 0;
  Record::fields(record, [&](std::string_view, auto&, Presence) { ++count; });
  return count;
}

// Number of leading fields that are required, so an array form must hold at least that many.
template <typename Record>
std::size_t required_prefix() {
  Record record{};
  std::size_t index = 0;
  std::size_t needed = 0;
  Record::fields(record, [&](std::string_view, auto&, Presence presence) {
    ++index;
    // Keeps the position of the last required field, so an optional field standing before a
    // required one counts as well. For `WatchEntry`, with `port` and `enabled` required and
    // `notify_config` optional, the result is 2.
    if (presence == Presence::Required) needed = index;
  });
  return needed;
}

// Sign and magnitude are kept apart so that one type covers both the smallest signed and the
// largest unsigned 64-bit integer; the text is put together without converting to either.
std::string integer_text(const ConfigValue& value) {
  return (value.negative ? "-" : "") + std::to_string(value.magnitude);
}

// The decoder's wording of what it found, as in "invalid type: string \"2\", expected u64".
std::string describe(const ConfigValue& value) {
  switch (value.type) {
    case Type::Table:
      return "map";
    case Type::Array:
      return "sequence";
    case Type::String:
      return "string \"" + value.text + "\"";
    case Type::Integer:
      return "integer `" + integer_text(value) + "`";
    case Type::Float:
      return "floating point `" + float_text(value.number) + "`";
    case Type::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Type::Null:
      return "null";
    case Type::Other:
      return value.text;
  }
  return "value";
}

// The integer-parse messages for a bad key of `port_timeouts`.
Result<std::uint16_t> parse_port_key(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Tests `key` and not `digits`, so a lone `+` is reported as an invalid digit and only a truly
  // empty key as empty.
  if (key.empty()) return fail(Error::serialization("cannot parse integer from empty string"));
  // Every character is checked before any arithmetic, so `99999x` is reported as an invalid digit
  // and not as too large. A minus sign is refused here too, while leading zeros pass.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(Error::serialization("invalid digit found in string"));
  }
  std::uint32_t port = 0;
  for (char c : digits) {
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps `port` at 65535 or less before the next multiplication, so
    // however long the key is, the 32-bit value cannot overflow. For `65536`, 6553 * 10 + 6
    // exceeds the limit at the last digit.
    if (port > std::numeric_limits<std::uint16_t>::max()) {
      return fail(Error::serialization("number too large to fit in target type"));
    }
  }
  return static_cast<std::uint16_t>(port);
}

// Holds no state. As class members the overloads can call one another whatever their order, which
// the mutual recursion of records, lists and maps needs. A failed `decode` may leave its target
// partly filled, so callers must discard the target on error.
class Decoder {
 public:
  template <SettingsRecord Record>
  Result<void> decode(const ConfigValue& value, Record& record, const std::string& path) {
    if (value.type == Type::Table) {
      return each_field(
          record, path,
          [&](std::string_view key) -> const ConfigValue* {
            // The first of several equal keys wins. Keys that no field asks for are never looked
            // at, which is why unknown settings cause no error.
            for (std::size_t i = 0; i < value.keys.size(); ++i) {
              if (value.keys[i] == key) return &value.elements[i];
            }
            return nullptr;
          },
          [&](std::string_view key) { return error_at(value, path, "missing field `" + std::string(key) + "`"); });
    }
    if (value.type == Type::Array) {
      const std::size_t count = field_count<Record>();
      const std::size_t needed = required_prefix<Record>();
      const std::size_t given = value.elements.size();
      // Checking the length up front gives one message about the whole array in place of a
      // complaint about a single field. Sixteen elements for the fifteen fields of `IdleConfig`
      // yield `invalid length 16 ... at most 15 elements`.
      if (given > count || given < needed) {
        std::string expected =
            given > count ? "at most " + std::to_string(count) : "at least " + std::to_string(needed);
        return fail(error_at(value, path,
                             "invalid length " + std::to_string(given) + ", expected struct " +
                                 std::string(Record::kName) + " with " + expected + " elements"));
      }
      std::size_t index = 0;
      return each_field(
          record, path,
          [&](std::string_view) -> const ConfigValue* {
            const std::size_t at = index++;
            // Past the end of the array only optional fields remain, because the length check has
            // covered the last required one; they keep their defaults.
            return at < given ? &value.elements[at] : nullptr;
          },
          [&](std::string_view key) { return error_at(value, path, "missing field `" + std::string(key) + "`"); });
    }
    return fail(invalid_type(value, path, "struct " + std::string(Record::kName)));
  }

  template <typename T>
  Result<void> decode(const ConfigValue& value, std::vector<T>& list, const std::string& path) {
    if (value.type != Type::Array) return fail(invalid_type(value, path, "a sequence"));
    // A given list replaces the previous contents and is not merged with them.
    list.clear();
    list.reserve(value.elements.size());
    for (std::size_t i = 0; i < value.elements.size(); ++i) {
      // Each element starts from its type's defaults, so optional fields missing in one entry do
      // not inherit values from the entry before. The index goes into the path, as in
      // `categories[0].color`.
      T element{};
      auto decoded = decode(value.elements[i], element, path + "[" + std::to_string(i) + "]");
      if (!decoded) return decoded;
      list.push_back(std::move(element));
    }
    return ok();
  }

  Result<void> decode(const ConfigValue& value, PortTimeouts& map, const std::string& path) {
    if (value.type != Type::Table) return fail(invalid_type(value, path, "a map"));
    // Keys in ascending byte order, so that of two keys naming one port ("80", "080") the one
    // sorting last wins whatever order the source gave.
    std::vector<std::size_t> order(value.keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return value.keys[a] < value.keys[b]; });
    map.clear();
    for (std::size_t i : order) {
      const std::string child = path + "." + value.keys[i];
      auto port = parse_port_key(value.keys[i]);
      // The key itself is at fault, so the path includes it, as in `idle.port_timeouts.65536`,
      // while the position is that of the enclosing table because keys have none of their own.
      if (!port) return fail(error_at(value, child, port.error().message()));
      std::uint64_t seconds = 0;
      auto decoded = decode(value.elements[i], seconds, child);
      if (!decoded) return decoded;
      // `insert_or_assign` is what lets the later of two keys for one port win; `insert` would
      // keep the earlier one.
      map.insert_or_assign(*port, seconds);
    }
    return ok();
  }

  Result<void> decode(const ConfigValue& value, ProcessTimeouts& map, const std::string& path) {
    if (value.type != Type::Table) return fail(invalid_type(value, path, "a map"));
    map.clear();
    for (std::size_t i = 0; i < value.keys.size(); ++i) {
      std::uint64_t seconds = 0;
      auto decoded = decode(value.elements[i], seconds, path + "." + value.keys[i]);
      if (!decoded) return decoded;
      // Process names are taken as they are, with no check or normalisation. Should a name occur
      // twice, the later one wins, unlike in a record, where the first does.
      map.insert_or_assign(value.keys[i], seconds);
    }
    return ok();
  }

  Result<void> decode(const ConfigValue& value, std::optional<std::string>& text, const std::string& path) {
    if (value.type == Type::Null) {
      text.reset();
      return ok();
    }
    // Decodes into a local first, so that a value of the wrong type leaves the optional as it was
    // instead of engaged with an empty string.
    std::string present;
    auto decoded = decode(value, present, path);
    if (decoded) text = std::move(present);
    return decoded;
  }

  Result<void> decode(const ConfigValue& value, std::string& text, const std::string& path) {
    if (value.type != Type::String) return fail(invalid_type(value, path, "a string"));
    text = value.text;
    return ok();
  }

  Result<void> decode(const ConfigValue& value, bool& flag, const std::string& path) {
    if (value.type != Type::Boolean) return fail(invalid_type(value, path, "a boolean"));
    flag = value.boolean;
    return ok();
  }

  template <typename Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>) Result<void> decode(const ConfigValue& value,
                                                                                              Integer& number,
                                                                                              const std::string& path) {
    // Builds the type name used in messages from the width: a 2-byte unsigned type gives `u16`, a
    // 4-byte signed one `i32`.
    const std::string expected = (std::is_signed_v<Integer> ? "i" : "u") + std::to_string(sizeof(Integer) * 8);
    if (value.type != Type::Integer) return fail(invalid_type(value, path, expected));
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    if (!value.negative) {
      // The comparison is made in 64 bits, before the narrowing cast. 70000 for a `u16` is refused
      // here; cast first, it would quietly become 4464.
      if (value.magnitude > max) return fail(invalid_value(value, path, expected));
      number = static_cast<Integer>(value.magnitude);
      return ok();
    }
    if constexpr (std::is_signed_v<Integer>) {
      // The most negative value has a magnitude one above the largest positive one.
      if (value.magnitude <= max + 1) {
        // Subtracting 1 before the negation and again after it avoids overflow at the lower end.
        // For an `i32` of -2147483648 the steps are 2147483647, -2147483647, -2147483648; for an
        // `i64` the magnitude 2^63 would not fit the signed type at all.
        number = static_cast<Integer>(-static_cast<std::int64_t>(value.magnitude - 1) - 1);
        return ok();
      }
    }
    // Reached by any negative number for an unsigned type and by one below the minimum of a signed
    // type.
    return fail(invalid_value(value, path, expected));
  }

  Result<void> decode(const ConfigValue& value, Seconds& span, const std::string& path) {
    std::uint64_t seconds = 0;
    auto decoded = decode(value, seconds, path);
    // Assigned only on success. Going through the integer overload means that fractions such as
    // 2.5 are refused, not rounded.
    if (decoded) span = Seconds(seconds);
    return decoded;
  }

  // A 32-bit float is read from any number. A finite number beyond its range (1e308) is out of
  // range: it would be stored as infinity, which the JSON form cannot carry back.
  Result<void> decode(const ConfigValue& value, float& number, const std::string& path) {
    if (value.type == Type::Float) {
      number = static_cast<float>(value.number);
      // The input's own finiteness is tested too, so only a finite number that became infinite in
      // the cast is refused; an input that is already infinite or NaN passes.
      if (std::isfinite(value.number) && !std::isfinite(number)) {
        return core::fail(invalid_value(value, path, "a finite f32"));
      }
    } else if (value.type == Type::Integer) {
      // No range check is needed, as the largest 64-bit magnitude is far below the float limit.
      // Precision can be lost, though: 16777217 becomes 16777216.
      const auto magnitude = static_cast<float>(value.magnitude);
      number = value.negative ? -magnitude : magnitude;
    } else {
      return fail(invalid_type(value, path, "f32"));
    }
    return ok();
  }

  Result<void> decode(const ConfigValue& value, Uuid& id, const std::string& path) {
    if (value.type != Type::String) return fail(invalid_type(value, path, "a UUID string"));
    auto parsed = Uuid::parse(value.text);
    // Quotes the rejected text in place of the parser's own message, so that the user can find it
    // in the settings.
    if (!parsed) return fail(error_at(value, path, "invalid UUID \"" + value.text + "\""));
    id = *parsed;
    return ok();
  }

  Result<void> decode(const ConfigValue& value, ProcessType& type, const std::string& path) {
    return decode_enum(value, type, path, parse_process_type);
  }
  Result<void> decode(const ConfigValue& value, MatchTarget& target, const std::string& path) {
    return decode_enum(value, target, path, parse_match_target);
  }
  Result<void> decode(const ConfigValue& value, IdleDetectionMethod& method, const std::string& path) {
    return decode_enum(value, method, path, parse_idle_detection_method);
  }
  Result<void> decode(const ConfigValue& value, MissingDataStrategy& strategy, const std::string& path) {
    return decode_enum(value, strategy, path, parse_missing_data_strategy);
  }

 private:
  // Decodes every field of `record` from the value `find(key)` gives, stopping at the first
  // failure; an absent required field fails through `missing(key)`.
  template <SettingsRecord Record, typename Find, typename Missing>
  Result<void> each_field(Record& record, const std::string& path, Find&& find, Missing&& missing) {
    Result<void> result;
    Record::fields(record, [&](std::string_view key, auto& member, Presence presence) {
      // `fields` offers no way to stop early, so after a failure the remaining calls return at
      // once. This keeps the first error from being overwritten by a later one.
      if (!result) return;
      const ConfigValue* found = find(key);
      if (found == nullptr) {
        // An absent optional field is left untouched, so it keeps the default the record was
        // created with.
        if (presence == Presence::Required) result = fail(missing(key));
        return;
      }
      // The empty path stands for the document itself, so top-level keys get no leading dot:
      // `idle`, then `idle.port_timeouts`.
      result = decode(*found, member, path.empty() ? std::string(key) : path + "." + std::string(key));
    });
    return result;
  }

  template <typename Enum, typename Parse>
  Result<void> decode_enum(const ConfigValue& value, Enum& out, const std::string& path, Parse&& parse) {
    if (value.type != Type::String) return fail(invalid_type(value, path, "a string"));
    auto parsed = parse(value.text);
    // The parser's message, which can list the accepted names, is kept and gains the key path and
    // position.
    if (!parsed) return fail(error_at(value, path, parsed.error().message()));
    out = *parsed;
    return ok();
  }

  // Used when the kind of value is wrong, such as text where a number belongs. A value of the
  // right kind that is out of range goes to `invalid_value`, so 70000 for a `u16` is an invalid
  // value but 5.0 is an invalid type.
  static Error invalid_type(const ConfigValue& value, const std::string& path, const std::string& expected) {
    return error_at(value, path, "invalid type: " + describe(value) + ", expected " + expected);
  }
  static Error invalid_value(const ConfigValue& value, const std::string& path, const std::string& expected) {
    return error_at(value, path, "invalid value: " + describe(value) + ", expected " + expected);
  }

  // The message followed by where it happened: "... for key `scan.cache_ttl` at line 2, column 13".
  static Error error_at(const ConfigValue& value, const std::string& path, std::string message) {
    // The path is empty when the document or a record decoded alone is itself at fault, and the
    // position is empty for sources that record none, so either part can be missing.
    if (!path.empty()) message += " for key `" + path + "`";
    if (!value.position.empty()) message += " at " + value.position;
    return Error::serialization(std::move(message));
  }
};

}  // namespace

template <SettingsRecord Record>
Result<Record> decode_record(const ConfigValue& value) {
  // Value initialisation supplies the defaults. On failure the partly filled record is dropped
  // here and only the error goes out.
  Record record{};
  auto decoded = Decoder().decode(value, record, "");
  if (!decoded) return fail(std::move(decoded).error());
  return record;
}

// The template body is visible only here, so a record type needs a line in this list before other
// translation units can decode it; without one, the call compiles but does not link.
template Result<ScanConfig> decode_record(const ConfigValue&);
template Result<UiConfig> decode_record(const ConfigValue&);
template Result<DetectionRule> decode_record(const ConfigValue&);
template Result<ProcessConfig> decode_record(const ConfigValue&);
template Result<WatchNotifyConfig> decode_record(const ConfigValue&);
template Result<WatchEntry> decode_record(const ConfigValue&);
template Result<Category> decode_record(const ConfigValue&);
template Result<PortCategoryMapping> decode_record(const ConfigValue&);
template Result<IdleConfig> decode_record(const ConfigValue&);
template Result<WebhookConfigEntry> decode_record(const ConfigValue&);
template Result<AppConfig> decode_record(const ConfigValue&);

}  // namespace tarnwick::core
