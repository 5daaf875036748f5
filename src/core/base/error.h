#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::core {

// The core library's failure value: one of its fourteen kinds with one payload each (`Plain`: a
// caller's own text), under the contexts its callers added on the way up.
// Its display text is user-visible output: commands put it behind their own prefixes and the
// kill log stores it, so the prefixes below are fixed.
class Error {
 public:
  enum class Kind {
    ScanFailed,        // a scan tool (lsof, ps) could not be started
    ProcessFailed,     // a signal or a termination went wrong for a reason other than the two below
    PermissionDenied,  // a protected process id, or a signal the system refused
    ProcessNotFound,   // the process to act on does not exist
    ConfigError,       // the user's settings: the settings file, categories, event names, rules
    Config,            // the program's own set-up: the database location, the HTTP client
    Database,          // the history store: its pool, its connections, a row that cannot be read
    Webhook,           // a webhook delivery
    Kubernetes,        // reserved: nothing in this system raises it
    Tunnel,            // reserved: nothing in this system raises it
    Io,                // a system input/output call, wrapping its errno
    Serialization,     // a JSON or TOML reader or writer
    Sqlite,            // an SQLite statement, wrapping the library's result code and message
    Plain,             // a failure of a program above the core, told in its own words alone
  };

  static Error scan_failed(std::string text) { return Error(Kind::ScanFailed, std::move(text)); }
  static Error process_failed(std::string text) { return Error(Kind::ProcessFailed, std::move(text)); }
  static Error permission_denied(std::string text) { return Error(Kind::PermissionDenied, std::move(text)); }
  static Error process_not_found(std::uint32_t pid);
  static Error config_error(std::string text) { return Error(Kind::ConfigError, std::move(text)); }
  static Error config(std::string text) { return Error(Kind::Config, std::move(text)); }
  static Error database(std::string text) { return Error(Kind::Database, std::move(text)); }
  static Error webhook(std::string text) { return Error(Kind::Webhook, std::move(text)); }
  static Error kubernetes(std::string text) { return Error(Kind::Kubernetes, std::move(text)); }
  static Error tunnel(std::string text) { return Error(Kind::Tunnel, std::move(text)); }
  // A system input/output error; `code` is an errno value in the generic or system category.
  static Error io(std::error_code code);
  static Error io_errno(int errno_value) { return io(std::error_code(errno_value, std::system_category())); }
  // The same in words of our own, where the errno's text would mislead (a FIFO refused as EINVAL).
  static Error io(int errno_value, std::string text);
  // A JSON reader or writer error, carried by its message.
  static Error serialization(std::string json_message) { return Error(Kind::Serialization, std::move(json_message)); }
  // An SQLite library error: its result code and the library's message.
  static Error sqlite(int sqlite_code, std::string sqlite_message);
  // A failure that has no kind of the core's (the service's start-up: "Unable to fork: ...", or
  // a system error's text under a PID-file message): its text is its display text.
  static Error plain(std::string text) { return Error(Kind::Plain, std::move(text)); }

  // The same failure under a new outermost message saying what the caller was doing.
  Error context(std::string message) &&;
  // The messages `context` added, outermost first.
  const std::vector<std::string>& contexts() const { return contexts_; }

  Kind kind() const { return kind_; }
  // The payload text (for `ProcessNotFound` the pid in decimal; for the wrapped kinds the
  // wrapped error's message).
  const std::string& message() const { return message_; }
  std::uint32_t pid() const { return pid_; }
  // errno for `Io`, the SQLite result code for `Sqlite`, 0 otherwise.
  int code() const { return code_; }

  // The outermost message: the latest context, else the display text (the kind's fixed prefix
  // followed by the payload). Log lines and command answers show this much.
  std::string to_string() const;
  // Every message, outermost first: the contexts, the display text, then the wrapped error's
  // own text when there is one.
  std::vector<std::string> chain() const;
  // The chain as a failed program reports it on standard error, line feed included:
  //   "Error: <outermost>\n" and, with causes, "\nCaused by:\n" and one indented line per cause
  //   (a single cause indented by four blanks; several numbered from 0 in a five-column field).
  std::string report() const;
  // The wrapped error's own text for `Io`, `Serialization` and `Sqlite`; nothing otherwise.
  std::optional<std::string> cause() const;

  // The operating system's text for an errno value, as "<description> (os error N)".
  static std::string os_error_text(int errno_value);

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  std::string display() const;

  Kind kind_;
  std::string message_;
  std::vector<std::string> contexts_;
  std::uint32_t pid_ = 0;
  int code_ = 0;
};

}  // namespace tarnwick::core
