/*
 * Converts the settings document to and from TOML text. Reading parses with toml++, copies the
 * node tree into `ConfigValue` and hands that to `decode_record`, which applies the decoding
 * rules. Writing goes through `TomlWriter`, which walks the records by their `fields` functions
 * and appends to one buffer. Its formatting functions return plain text and note a failure on the
 * side, so an error surfaces only once the walk is over.
 */
#include "core/settings/toml.h"

#include <toml++/toml.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>
#include <vector>

#include "core/base/text.h"

namespace tarnwick::core {
namespace {

using Type = ConfigValue::Type;

std::string position_text(const toml::source_position& position) {
  if (position.line == 0) return "";
  return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

// Dates and times have no place in the settings; the decoder names them when it refuses them.
template <typename Value>
std::string describe_other(std::string_view kind, const Value& value) {
  std::ostringstream out;
  out << value;
  return std::string(kind) + " `" + out.str() + "`";
}

// Copies a node and everything below it, so the result does not depend on the parsed tree. A table
// pushes one key and one element per entry, which keeps `keys[i]` matched to `elements[i]`.
ConfigValue to_config_value(const toml::node& node) {
  ConfigValue value;
  value.position = position_text(node.source().begin);
  switch (node.type()) {
    case toml::node_type::table:
      value.type = Type::Table;
      for (const auto& [key, child] : *node.as_table()) {
        value.keys.emplace_back(key.str());
        value.elements.push_back(to_config_value(child));
      }
      break;
    case toml::node_type::array:
      value.type = Type::Array;
      for (const toml::node& child : *node.as_array()) value.elements.push_back(to_config_value(child));
      break;
    case toml::node_type::string:
      value.type = Type::String;
      value.text = node.as_string()->get();
      break;
    case toml::node_type::integer: {
      value.type = Type::Integer;
      const std::int64_t number = node.as_integer()->get();
      // For -5 the cast gives 2^64 - 5, and subtracting that from 0 wraps round to 5. The most
      // negative value gives 2^63, which a signed 64-bit integer could not hold.
      value.negative = number < 0;
      // Magnitude by unsigned arithmetic, so that the most negative value does not overflow.
      value.magnitude = value.negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
      break;
    }
    case toml::node_type::floating_point:
      value.type = Type::Float;
      value.number = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      value.type = Type::Boolean;
      value.boolean = node.as_boolean()->get();
      break;
    case toml::node_type::date:
      value.type = Type::Other;
      value.text = describe_other("date", node.as_date()->get());
      break;
    case toml::node_type::time:
      value.type = Type::Other;
      value.text = describe_other("time", node.as_time()->get());
      break;
    case toml::node_type::date_time:
      value.type = Type::Other;
      value.text = describe_other("date-time", node.as_date_time()->get());
      break;
    case toml::node_type::none:
      value.type = Type::Other;
      value.text = "nothing";
      break;
  }
  return value;
}

// True for vectors of records, which become `[[...]]` blocks. Vectors of numbers, strings or UUIDs
// stay false and are written inline as arrays.
template <typename T>
struct IsRecordList : std::false_type {};
template <SettingsRecord Record>
struct IsRecordList<std::vector<Record>> : std::true_type {};

// Fields written under a header of their own rather than as `key = value`.
template <typename T>
constexpr bool kIsTable = SettingsRecord<T> || std::is_same_v<T, PortTimeouts> || std::is_same_v<T, ProcessTimeouts>;

// Tells whether a key may stand without quotes. `node.exe` may not, because TOML would read the
// dot as a step into a nested table; an empty key needs quotes too.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Good for one document: the buffer is moved out at the end and a recorded error is never cleared.
class TomlWriter {
 public:
  Result<std::string> write(const AppConfig& config) {
    table_body(config, "");
    // The qualification is needed because the member `fail` hides the namespace function inside
    // this class.
    if (error_) return core::fail(*error_);
    return std::move(out_);
  }

 private:
  // A table's plain values first, then its sub-tables and arrays of tables, each in key order.
  template <SettingsRecord Record>
  void table_body(const Record& record, const std::string& path) {
    // Plain values must come before any header, since TOML assigns each `key = value` line to the
    // latest header. `favorites` follows `scan` in key order, yet is written first; after `[scan]`
    // it would belong to that table.
    Record::fields(record, [&](std::string_view key, const auto& member, Presence) {
      using Member = std::decay_t<decltype(member)>;
      if constexpr (kIsTable<Member>) {
        return;
      } else if constexpr (IsRecordList<Member>::value) {
        // An empty list yields no `[[...]]` block in the second pass, so its key is written here.
        // A non-empty one must be skipped, or the key would be defined twice.
        if (member.empty()) line(key, "[]");
      } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
        // TOML has no null, so an unset optional is expressed by leaving out its key.
        if (member) line(key, value_text(*member, child_path(path, key)));
      } else {
        line(key, value_text(member, child_path(path, key)));
      }
    });
    Record::fields(record, [&](std::string_view key, const auto& member, Presence) {
      using Member = std::decay_t<decltype(member)>;
      // Headers carry the full path from the root. For a watched port, `[[watch_list]]` is
      // followed by `[watch_list.notify_config]`, which TOML attaches to the latest element. The
      // path goes in unquoted, so field names have to be bare keys.
      const std::string child = child_path(path, key);
      if constexpr (SettingsRecord<Member>) {
        header("[" + child + "]");
        table_body(member, child);
      } else if constexpr (std::is_same_v<Member, PortTimeouts>) {
        header("[" + child + "]");
        // Keys in byte order of their decimal text: 10000 before 3000.
        for (const auto& [port, seconds] : port_timeouts_by_text(member))
          line(port, value_text(seconds, child + "." + port));
      } else if constexpr (std::is_same_v<Member, ProcessTimeouts>) {
        header("[" + child + "]");
        for (const auto& [name, seconds] : member) {
          // Process names are free text, so one that is not a bare key is quoted and escaped like
          // a string value.
          line(is_bare_key(name) ? name : value_text(name, child), value_text(seconds, child + "." + name));
        }
      } else if constexpr (IsRecordList<Member>::value) {
        for (const auto& element : member) {
          header("[[" + child + "]]");
          table_body(element, child);
        }
      }
    });
  }

  // Two or more elements go on lines of their own, each with a trailing comma, which TOML allows
  // in arrays. All elements share the list's path, so an error names the list and not the index.
  template <typename T>
  std::string value_text(const std::vector<T>& list, const std::string& path) {
    if (list.empty()) return "[]";
    if (list.size() == 1) return "[" + value_text(list.front(), path) + "]";
    std::string text = "[\n";
    for (const T& element : list) text += "    " + value_text(element, path) + ",\n";
    return text + "]";
  }

  std::string value_text(const std::string& text, const std::string& path) {
    if (!text::is_valid_utf8(text)) fail("text for key `" + path + "` is not valid UTF-8");
    std::string quoted = "\"";
    for (char c : text) {
      switch (c) {
        case '"':
          quoted += "\\\"";
          break;
        case '\\':
          quoted += "\\\\";
          break;
        case '\b':
          quoted += "\\b";
          break;
        case '\t':
          quoted += "\\t";
          break;
        case '\n':
          quoted += "\\n";
          break;
        case '\f':
          quoted += "\\f";
          break;
        case '\r':
          quoted += "\\r";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            quoted += escape;
          } else {
            quoted += c;
          }
      }
    }
    return quoted + "\"";
  }

  std::string value_text(bool flag, const std::string&) { return flag ? "true" : "false"; }
  std::string value_text(std::int32_t number, const std::string&) { return std::to_string(number); }
  std::string value_text(std::uint16_t number, const std::string&) { return std::to_string(number); }
  std::string value_text(Seconds span, const std::string& path) { return value_text(span.count(), path); }

  // 9223372036854775808 is the first value refused. Its digits are still returned, but `write`
  // then reports the error instead of the text.
  std::string value_text(std::uint64_t number, const std::string& path) {
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail("integer " + std::to_string(number) + " for key `" + path +
           "` is above the largest TOML integer 9223372036854775807");
    }
    return std::to_string(number);
  }

  // Formatting at float width keeps 0.1 as `0.1`; widened to double first, it would show the
  // digits of its rounding error.
  std::string value_text(float number, const std::string&) { return float_text(number); }

  std::string value_text(const Uuid& id, const std::string& path) { return value_text(id.to_string(), path); }
  std::string value_text(ProcessType type, const std::string& path) { return quoted_name(to_string(type), path); }
  std::string value_text(MatchTarget target, const std::string& path) { return quoted_name(to_string(target), path); }
  std::string value_text(IdleDetectionMethod method, const std::string& path) {
    return quoted_name(to_string(method), path);
  }
  std::string value_text(MissingDataStrategy strategy, const std::string& path) {
    return quoted_name(to_string(strategy), path);
  }

  std::string quoted_name(std::string_view name, const std::string& path) {
    return value_text(std::string(name), path);
  }

  static std::string child_path(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  // Appends both parts as they are, so key and value must already be in TOML notation.
  void line(std::string_view key, const std::string& value) {
    out_.append(key).append(" = ").append(value).append("\n");
  }
  void header(const std::string& text) { out_.append("\n").append(text).append("\n"); }

  // Keeps the first failure; the text written after it is discarded.
  void fail(std::string message) {
    if (!error_) error_ = Error::serialization(std::move(message));
  }

  std::string out_;
  std::optional<Error> error_;
};

}  // namespace

// Syntax errors arrive as exceptions and are turned into a failed result here, while decoding
// failures already come back as one. Empty text parses to an empty table, which gives the default
// settings.
Result<AppConfig> app_config_from_toml(std::string_view text) {
  try {
    const toml::table root = toml::parse(text);
    return decode_record<AppConfig>(to_config_value(root));
  } catch (const toml::parse_error& error) {
    std::string message(error.description());
    const std::string where = position_text(error.source().begin);
    if (!where.empty()) message += " at " + where;
    return core::fail(Error::serialization(std::move(message)));
  }
}

Result<std::string> to_toml(const AppConfig& config) { return TomlWriter().write(config); }

}  // namespace tarnwick::core
