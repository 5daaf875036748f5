#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Structured logging shared by both programs: each event has a level, a target (the module
// path of the code that logs it, such as "tarnwick_daemon::service"), a message and named
// fields. One process-wide logger holds a filter and a sink.
namespace tarnwick::core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// A field value. Integers keep their signedness; texts are written quoted; lists of texts in
// square brackets.
using FieldValue =
    std::variant<bool, std::int64_t, std::uint64_t, double, std::string, std::vector<std::string>>;

struct Field {
  template <typename T>
  Field(std::string field_name, T&& field_value) : name(std::move(field_name)), value(convert(std::forward<T>(field_value))) {}

  std::string name;
  FieldValue value;

 private:
  template <typename T>
  static FieldValue convert(T&& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      return v;
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
      return static_cast<std::int64_t>(v);
    } else if constexpr (std::is_integral_v<D>) {
      return static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_floating_point_v<D>) {
      return static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, std::vector<std::string>>) {
      return std::forward<T>(v);
    } else {
      return std::string(std::forward<T>(v));
    }
  }
};

struct Event {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::chrono::system_clock::time_point time;
};

// Which events pass: a default level plus `target=level` directives. A directive's target
// selects every target it is a module-path prefix of; the longest matching directive wins.
class Filter {
 public:
  // A filter that passes `level` and above everywhere.
  explicit Filter(Level level);

  // The syntax of TARNWICK_LOG: comma-separated directives, each a level ("trace",
  // "debug", "info", "warn", "error", "off"; any letter case), a target (all levels) or
  // "target=level". Empty directives are skipped. Anything else fails the whole text.
  static std::optional<Filter> parse(std::string_view directives);

  // The filter read from an environment variable; `fallback` when the variable is unset,
  // empty or not a valid filter.
  static Filter from_env(const char* variable, Level fallback);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;            // empty: the default level
    std::optional<Level> level;    // none: "off"
  };
  Filter() = default;
  std::vector<Directive> directives_;
};

// Where formatted events go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

// Opens the file anew for every event (create, append, mode 0666 less the umask) and closes
// it after the line, so that the file may be emptied or deleted at any time. When the open
// fails the line goes to standard error; the program carries on.
std::unique_ptr<Sink> file_sink(std::filesystem::path path);
// Writes every line to standard output.
std::unique_ptr<Sink> stdout_sink();

// The line of one event, ended by a line feed:
// "2026-12-15T18:18:21.123456Z  INFO tarnwick_daemon::service: Ports changed opened=1 closed=0"
std::string format_line(const Event& event);

// Installs the process-wide logger. Returns false, changing nothing, when one is installed.
bool install(Filter filter, std::unique_ptr<Sink> sink);

// The desktop application's logging: standard output, the filter of TARNWICK_LOG, errors
// only when the variable is unset, empty or invalid.
bool install_desktop();

// Whether an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Logs one event (a no-op when no logger is installed or the filter drops it).
void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

inline void trace(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Trace, target, std::move(message), std::move(fields));
}
inline void debug(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Debug, target, std::move(message), std::move(fields));
}
inline void info(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Info, target, std::move(message), std::move(fields));
}
inline void warn(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Warn, target, std::move(message), std::move(fields));
}
inline void error(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  emit(Level::Error, target, std::move(message), std::move(fields));
}

// For tests: replaces the installed logger (or removes it with a null sink).
void reset_for_testing(Filter filter, std::unique_ptr<Sink> sink);

}  // namespace tarnwick::core::log
