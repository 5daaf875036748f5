#pragma once

#include <chrono>
#include <concepts>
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

// The environment variable that holds the log filter of both programs.
inline constexpr const char* kFilterVariable = "TARNWICK_LOG";

enum class Level { Trace, Debug, Info, Warn, Error };

// A field value. Integers keep their signedness; texts are written quoted; lists of texts and
// of unsigned numbers in square brackets.
using FieldValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, std::vector<std::string>,
                                std::vector<std::uint64_t>>;

struct Field {
  template <typename T>
  Field(std::string field_name, T&& field_value)
      : name(std::move(field_name)), value(convert(std::forward<T>(field_value))) {}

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
    } else if constexpr (std::is_same_v<D, std::vector<std::string>> || std::is_same_v<D, std::vector<std::uint64_t>>) {
      return std::forward<T>(v);
    } else {
      return std::string(std::forward<T>(v));
    }
  }
};

using Fields = std::vector<Field>;

// A callable that builds an event's fields, so that they cost nothing while the filter drops
// the event: `log::debug(target, "message", [&] { return log::Fields{{"path", path}}; })`.
template <typename F>
concept FieldBuilder = std::is_invocable_r_v<Fields, F&>;

struct Event {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::chrono::system_clock::time_point time;
};

// Which events pass: a default level plus `target=level` directives. A directive's target
// selects itself and every target below it in the module path ("tarnwick_daemon" selects
// "tarnwick_daemon::service", not "tarnwick_daemonx"); the longest matching directive wins,
// the later one among equals. Events that no directive selects are dropped.
class Filter {
 public:
  // A filter that passes `level` and above everywhere.
  explicit Filter(Level level);

  // The syntax of TARNWICK_LOG: comma-separated directives, each a level ("trace",
  // "debug", "info", "warn", "error", "off"; any letter case), a target (all levels) or
  // "target=level". Blanks around directives and empty directives are skipped. A text
  // without any directive, or with one that is none of these, is not a filter.
  static std::optional<Filter> parse(std::string_view directives);

  // The filter read from an environment variable; a filter of `fallback` when the variable
  // is unset, empty or not a valid filter.
  static Filter from_env(const char* variable, Level fallback);

  // Allocates nothing, so that it may guard every event.
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;          // empty: the default level
    std::optional<Level> level;  // none: "off"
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

// Opens the file anew for every event (as `open_log_file` does) and closes
// it after the line, so that the file may be emptied or deleted at any time. The line goes
// out through a 1024-byte buffer: a line of up to 1024 bytes in one write, which no other
// writer of the file can split; longer lines in several writes, which other threads of this
// process do not interleave. A symbolic link at the path is never followed (it could send
// the lines into any file the program may write), and a FIFO or anything else that is no
// regular file is never opened (it could hold the writer): such lines go to standard output,
// and the refusal is reported once on standard error. When the open fails otherwise the line
// goes to standard error; the program carries on.
std::unique_ptr<Sink> file_sink(std::filesystem::path path);
// Writes every line to standard output.
std::unique_ptr<Sink> stdout_sink();

// The line of one event, ended by a line feed:
// "2026-12-15T18:18:21.123456Z  INFO tarnwick_daemon::service: Ports changed opened=1 closed=0"
// The message is written unquoted with escape, bell, backspace, form feed, delete ("\x1b")
// and U+0080..U+009F ("\u{80}") escaped; text fields quoted as `text::debug_quote` does;
// doubles in their shortest round-trip form ("0.5", "12.0", "1e16").
std::string format_line(const Event& event);

// Installs the process-wide logger. Returns false, changing nothing, when one is installed
// (or when `sink` is null).
bool install(Filter filter, std::unique_ptr<Sink> sink);

// The desktop application's logging: standard output, the filter of TARNWICK_LOG, errors
// only when the variable is unset, empty or invalid. False when a logger is installed.
bool install_desktop();

// Opens a log file for appending one line (create, append, closed on exec) as
// `open_regular_file` does: never through a symbolic link (ELOOP) and never waiting on a FIFO
// (EINVAL, as for anything else that is no regular file). The file is the user's alone: created
// 0600, and set to 0600 when it is the user's own and allows more. The descriptor, or -1 with
// `errno` set.
int open_log_file(const std::filesystem::path& path);

// Whether `open_log_file` failed for what stands at the path (a symbolic link, a FIFO or
// another file that is neither a regular file nor a folder) rather than for a system error.
bool is_refusal(int errno_value);
// What is reported (on standard error, with its line feed) when such a refusal sends the log
// to standard output instead.
std::string refusal_report(const std::filesystem::path& path, int errno_value);

// Whether an event of this level and target would be written; check it before building a
// costly message (fields have the `FieldBuilder` forms below).
bool enabled(Level level, std::string_view target);

// Logs one event, stamped with the current time (a no-op when no logger is installed or the
// filter drops it). Safe to call from any thread.
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

// The same, with fields built only when the filter lets the event through.
template <FieldBuilder Build>
void emit(Level level, std::string_view target, std::string_view message, Build&& build) {
  if (enabled(level, target)) emit(level, target, message, Fields(build()));
}

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
  emit(Level::Trace, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  emit(Level::Debug, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  emit(Level::Info, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  emit(Level::Warn, target, message, std::move(fields));
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  emit(Level::Error, target, message, std::move(fields));
}

template <FieldBuilder Build>
void trace(std::string_view target, std::string_view message, Build&& build) {
  emit(Level::Trace, target, message, std::forward<Build>(build));
}
template <FieldBuilder Build>
void debug(std::string_view target, std::string_view message, Build&& build) {
  emit(Level::Debug, target, message, std::forward<Build>(build));
}
template <FieldBuilder Build>
void info(std::string_view target, std::string_view message, Build&& build) {
  emit(Level::Info, target, message, std::forward<Build>(build));
}
template <FieldBuilder Build>
void warn(std::string_view target, std::string_view message, Build&& build) {
  emit(Level::Warn, target, message, std::forward<Build>(build));
}
template <FieldBuilder Build>
void error(std::string_view target, std::string_view message, Build&& build) {
  emit(Level::Error, target, message, std::forward<Build>(build));
}

// For tests: replaces the installed logger (or removes it with a null sink).
void reset_for_testing(Filter filter, std::unique_ptr<Sink> sink);

}  // namespace tarnwick::core::log
