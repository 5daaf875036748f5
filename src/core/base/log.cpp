/*
 * Filters, formats and writes the log events of a process. An event enters through `emit`, which
 * holds the global lock shared while it asks the filter, stamps the time and calls the sink; the
 * sink turns the event into one line with `format_line` and writes it out. Several threads may
 * therefore be inside the same sink at once, and each sink brings its own locking. Installing or
 * replacing the logger takes the same lock exclusively, so it waits until running events are
 * written. Before a logger is installed, events are dropped.
 */
#include "core/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "core/base/ascii.h"
#include "core/base/file_read.h"
#include "core/base/file_write.h"
#include "core/base/text.h"
#include "core/base/utc.h"

namespace tarnwick::core::log {
namespace {

// --- filter ---------------------------------------------------------------------------------

// Whether `word` names a level; `level` is then that level, or none for "off".
bool parse_level(std::string_view word, std::optional<Level>& level) {
  const std::string lower = ascii::to_lower(word);
  static constexpr std::pair<std::string_view, Level> kLevels[] = {{"trace", Level::Trace},
                                                                   {"debug", Level::Debug},
                                                                   {"info", Level::Info},
                                                                   {"warn", Level::Warn},
                                                                   {"error", Level::Error}};
  for (const auto& [name, value] : kLevels) {
    if (lower == name) {
      level = value;
      return true;
    }
  }
  // Reached both for "off" and for words that are no level. The two leave `level` empty, so only
  // the return value tells them apart.
  level.reset();
  return lower == "off";
}

// Module paths and the names programs give their events; anything else (blanks, brackets of
// span selectors, quotes) is a typing error that should fall back rather than filter oddly.
bool is_target(std::string_view word) {
  // An empty target marks the default directive, so "=info" has to be refused here rather than
  // stored as one.
  if (word.empty()) return false;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Whether `directive` names `target` itself or a module path above it.
bool selects(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  // A prefix alone is not enough: "tarnwick_daemon" is a prefix of "tarnwick_daemonx", but the
  // rest "x" does not start with "::".
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// --- line format ----------------------------------------------------------------------------

const char* level_word(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      // Four-letter levels get a leading blank, so that the targets after them start in the same
      // column.
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point time) {
  const UtcStamp stamp = utc_stamp(time);
  char micros[16];
  // The division cuts and never rounds: 999999999 ns become ".999999Z", so the fraction cannot
  // spill into the next second. `%06u` keeps leading zeros, 42 µs being ".000042Z".
  std::snprintf(micros, sizeof micros, ".%06uZ", stamp.nanos / 1000);
  out += stamp.seconds;
  out += micros;
}

// The message is unquoted: only the characters that a terminal would act on are escaped.
void append_message(std::string& out, std::string_view message) {
  // Declared outside the `if` because `message` is made to view it and the loop below still reads
  // from there.
  std::string repaired;
  if (!text::is_valid_utf8(message)) {
    // The log reader takes the file as UTF-8 and refuses it whole otherwise.
    repaired = text::from_utf8_lossy(message);
    message = repaired;
  }
  char buffer[16];
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == 0x1b || c == 0x07 || c == 0x08 || c == 0x0c || c == 0x7f) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else if (c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(message[i + 1]));
      out += buffer;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Shortest text that reads back as the same double: positional between 1e-4 and 1e16 (with
// ".0" on whole values), else "1e16" / "1.5e-7".
void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The sign goes out first and the rest works on the magnitude. `signbit` also sees the sign of
  // negative zero, which `value < 0` would miss, hence "-0.0".
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  char buffer[64];
  // Without a precision `to_chars` gives the fewest digits that read back exactly. The text is
  // then split into bare digits and an exponent: 1234567.0 gives "1.234567e+06", so `digits` is
  // "1234567" and `exponent` 6.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exponent = 0;
  // `from_chars` accepts a minus sign but no plus sign, so a '+' is stepped over.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                  exponent);
  // 1.5e-7 has digits "15" and exponent -7 and is put together again as "1.5e-7"; 1e16 has one
  // digit and gets no point.
  if (magnitude < 1e-4 || magnitude >= 1e16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0.";
    // The exponent counts the places up to the first digit, one more than the zeros needed: 0.001
    // has exponent -3, so two zeros and then "1".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // The number of digits before the point. 3.25 has exponent 0, so one digit, then "25"; 1e15
    // has a single digit and needs 16, so 15 zeros are added before ".0".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
}

void append_value(std::string& out, const FieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          append_double(out, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          out += text::debug_quote(v);
        } else if constexpr (std::is_same_v<V, std::vector<std::string>> ||
                             std::is_same_v<V, std::vector<std::uint64_t>>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            if constexpr (std::is_same_v<V, std::vector<std::string>>) {
              out += text::debug_quote(v[i]);
            } else {
              out += std::to_string(v[i]);
            }
          }
          out += ']';
        } else {
          // Only the signed and unsigned 64-bit integers are left here. `bool` has its own branch
          // above because `to_string` would print it as 1 or 0.
          out += std::to_string(v);
        }
      },
      value);
}

// --- sinks ----------------------------------------------------------------------------------

constexpr std::size_t kBufferSize = 1024;

// Writes everything, at most one buffer per call; false when the descriptor refuses.
bool write_buffered(int fd, std::string_view data) {
  while (!data.empty()) {
    const std::size_t chunk = data.size() < kBufferSize ? data.size() : kBufferSize;
    const ssize_t written = ::write(fd, data.data(), chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take less than it was offered, so the loop goes on from what was really taken. A
    // text of 2500 bytes goes out as 1024, 1024 and 452 when each write takes its whole chunk.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Through stdio, so that lines stay in order with what the program itself prints there.
void write_stdout(std::string_view line) {
  // Holds the stream over both calls, so that no other thread prints between the line and its
  // flush. The lock is recursive, so the calls inside may take it again.
  flockfile(stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

class FileSink final : public Sink {
 public:
  explicit FileSink(std::filesystem::path path) : path_(std::move(path)) {}

  void write(const Event& event) override {
    // Formatted before a lock is taken, so that other threads wait only for the file work.
    const std::string line = format_line(event);
    // Short lines are one append each and may go concurrently; a long line holds the others
    // off so that its pieces stay together.
    std::shared_lock<std::shared_mutex> shared(lock_, std::defer_lock);
    // Both guards start unlocked and exactly one is locked below; its destructor releases it on
    // each way out.
    std::unique_lock<std::shared_mutex> exclusive(lock_, std::defer_lock);
    if (line.size() <= kBufferSize) {
      shared.lock();
    } else {
      exclusive.lock();
    }
    int fd;
    do {
      fd = open_log_file(path_);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && is_refusal(errno)) {
      // `exchange` returns the old value, so of several threads refused at once just one writes
      // the report.
      if (!refusal_reported_.exchange(true)) write_buffered(STDERR_FILENO, refusal_report(path_, errno));
      write_stdout(line);
      return;
    }
    if (fd < 0) {
      write_buffered(STDERR_FILENO, line);
      return;
    }
    // After a failed write the whole line goes to standard error, even if its first pieces reached
    // the file.
    if (!write_buffered(fd, line)) write_buffered(STDERR_FILENO, line);
    ::close(fd);
  }

 private:
  std::filesystem::path path_;
  std::shared_mutex lock_;
  // Set by the first refusal and not cleared while the sink lives, even if something else later
  // stands at the path.
  std::atomic<bool> refusal_reported_{false};
};

class StdoutSink final : public Sink {
 public:
  void write(const Event& event) override { write_stdout(format_line(event)); }
};

// --- the process-wide logger ----------------------------------------------------------------

struct Logger {
  Filter filter;
  std::unique_ptr<Sink> sink;
};

// `lock` guards the pointer and what it points to; a null `logger` means that none is installed.
struct Global {
  std::shared_mutex lock;
  std::unique_ptr<Logger> logger;
};

// Never destroyed: threads may still log while the process exits.
Global& global() {
  static Global* instance = new Global;
  return *instance;
}

}  // namespace

Filter::Filter(Level level) { directives_.push_back({"", level}); }

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  while (true) {
    const std::size_t comma = directives.find(',');
    const std::string_view item = text::trim(directives.substr(0, comma));
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      if (equals != std::string_view::npos) {
        const std::string_view target = text::trim(item.substr(0, equals));
        std::optional<Level> level;
        // The split is at the first '=', so "a=b=c" asks for a level "b=c" and fails. One bad
        // directive refuses the whole text.
        if (!is_target(target) || !parse_level(text::trim(item.substr(equals + 1)), level)) return std::nullopt;
        filter.directives_.push_back({std::string(target), level});
      } else if (std::optional<Level> level; parse_level(item, level)) {
        // Levels are tried before targets, so a bare "debug" sets the default level and does not
        // name a module.
        filter.directives_.push_back({"", level});
      } else if (is_target(item)) {
        filter.directives_.push_back({std::string(item), Level::Trace});
      } else {
        return std::nullopt;
      }
    }
    // Must come before the advance: `npos + 1` wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

Filter Filter::from_env(const char* variable, Level fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return Filter(fallback);
  auto parsed = parse(value);
  return parsed ? std::move(*parsed) : Filter(fallback);
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& directive : directives_) {
    // Selecting directives are all prefixes of one target, so equal sizes mean equal texts. `>=`
    // lets the later one win: "error,warn" passes warnings.
    if (selects(directive.target, target) && (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  // A directive without a level is "off" and drops even errors. The comparison relies on the order
  // in which `Level` declares its values.
  return best != nullptr && best->level && level >= *best->level;
}

int open_log_file(const std::filesystem::path& path) {
  auto fd = open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, Links::Refuse, 0600);
  if (!fd) {
    errno = fd.error().code();
    return -1;
  }
  // The lines name ports, processes and webhook addresses: a log that a restore or a chmod
  // opened to others is closed to them again.
  if (auto kept = keep_private(*fd); !kept) {
    ::close(*fd);
    // Set after the close, which may change `errno` itself; the callers decide by this value what
    // to do with the line.
    errno = kept.error().code();
    return -1;
  }
  return *fd;
}

bool is_refusal(int errno_value) { return errno_value == ELOOP || errno_value == EINVAL; }

std::string refusal_report(const std::filesystem::path& path, int errno_value) {
  return "Log file " + text::debug_quote(path.native()) + " is " + regular_file_error_text(errno_value) +
         ": the log goes to standard output instead\n";
}

std::unique_ptr<Sink> file_sink(std::filesystem::path path) { return std::make_unique<FileSink>(std::move(path)); }

std::unique_ptr<Sink> stdout_sink() { return std::make_unique<StdoutSink>(); }

std::string format_line(const Event& event) {
  std::string out;
  // An estimate that saves reallocations; a longer line simply grows the string.
  out.reserve(64 + event.target.size() + event.message.size() + 16 * event.fields.size());
  append_timestamp(out, event.time);
  out += ' ';
  out += level_word(event.level);
  out += ' ';
  out += event.target;
  out += ": ";
  append_message(out, event.message);
  for (const Field& field : event.fields) {
    out += ' ';
    out += field.name;
    out += '=';
    append_value(out, field.value);
  }
  out += '\n';
  return out;
}

bool install(Filter filter, std::unique_ptr<Sink> sink) {
  if (!sink) return false;
  Global& g = global();
  std::unique_lock<std::shared_mutex> hold(g.lock);
  // Check and assignment share one exclusive hold, so of two racing calls only one can succeed.
  if (g.logger) return false;
  g.logger = std::make_unique<Logger>(Logger{std::move(filter), std::move(sink)});
  return true;
}

bool install_desktop() { return install(Filter::from_env(kFilterVariable, Level::Error), stdout_sink()); }

bool enabled(Level level, std::string_view target) {
  Global& g = global();
  std::shared_lock<std::shared_mutex> hold(g.lock);
  return g.logger && g.logger->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  Global& g = global();
  std::shared_lock<std::shared_mutex> hold(g.lock);
  // Asked again even if the caller checked `enabled`, since the logger may have changed in
  // between, and before the texts are copied for the event.
  if (!g.logger || !g.logger->filter.enabled(level, target)) return;
  Event event{level, std::string(target), std::string(message), std::move(fields), std::chrono::system_clock::now()};
  // The lock is still held here, which keeps the sink alive during the write. A sink must not log
  // through these functions itself: taking the lock again on the same thread is undefined.
  g.logger->sink->write(event);
}

void reset_for_testing(Filter filter, std::unique_ptr<Sink> sink) {
  Global& g = global();
  std::unique_lock<std::shared_mutex> hold(g.lock);
  if (sink) {
    g.logger = std::make_unique<Logger>(Logger{std::move(filter), std::move(sink)});
  } else {
    g.logger.reset();
  }
}

}  // namespace tarnwick::core::log
