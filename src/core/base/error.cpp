/*
 * Builds the errors that carry a number besides their text, and puts together the texts by which a
 * failure is shown. Kind, payload and contexts are stored apart and joined only on request: the
 * display text is prefix plus payload, the chain sets the contexts before it and a wrapped cause
 * after it, and the report lays out that chain.
 */
#include "core/base/error.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace tarnwick::core {
namespace {

std::string_view prefix(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::ScanFailed:
      return "scan failed: ";
    case Error::Kind::ProcessFailed:
      return "process operation failed: ";
    case Error::Kind::PermissionDenied:
      return "permission denied: ";
    case Error::Kind::ProcessNotFound:
      return "process not found: pid ";
    case Error::Kind::ConfigError:
      return "config error: ";
    case Error::Kind::Config:
      return "config: ";
    case Error::Kind::Database:
      return "database error: ";
    case Error::Kind::Webhook:
      return "webhook error: ";
    case Error::Kind::Kubernetes:
      return "kubernetes error: ";
    case Error::Kind::Tunnel:
      return "tunnel error: ";
    case Error::Kind::Io:
      return "io error: ";
    case Error::Kind::Serialization:
      return "serialization error: ";
    case Error::Kind::Sqlite:
      return "sqlite error: ";
    case Error::Kind::Plain:
      return "";
  }
  // The switch has no default, so a compiler can warn about a kind added without a prefix; this
  // return serves values outside the enumeration.
  return "";
}

// Lines after the first of a multi-line cause keep the cause's indentation.
std::string indented(const std::string& text, const std::string& indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

Error Error::process_not_found(std::uint32_t pid) {
  Error error(Kind::ProcessNotFound, std::to_string(pid));
  error.pid_ = pid;
  return error;
}

Error Error::io(std::error_code code) {
  // Only the number is used, not the code's category, so a code from a category with other
  // numbering would get the wrong text.
  Error error(Kind::Io, os_error_text(code.value()));
  error.code_ = code.value();
  return error;
}

Error Error::io(int errno_value, std::string text) {
  Error error(Kind::Io, std::move(text));
  error.code_ = errno_value;
  return error;
}

Error Error::sqlite(int sqlite_code, std::string sqlite_message) {
  Error error(Kind::Sqlite, std::move(sqlite_message));
  error.code_ = sqlite_code;
  return error;
}

Error Error::context(std::string message) && {
  // The newest context goes to the front, where to_string and chain expect the outermost message.
  contexts_.insert(contexts_.begin(), std::move(message));
  return std::move(*this);
}

std::string Error::display() const { return std::string(prefix(kind_)) + message_; }

std::string Error::to_string() const { return contexts_.empty() ? display() : contexts_.front(); }

std::vector<std::string> Error::chain() const {
  std::vector<std::string> messages = contexts_;
  // The display text is added in every case, so the chain is never empty and report may take its
  // front.
  messages.push_back(display());
  // A wrapped text thus appears twice, once behind the kind's prefix and once alone.
  if (auto wrapped = cause()) messages.push_back(std::move(*wrapped));
  return messages;
}

std::string Error::report() const {
  const std::vector<std::string> messages = chain();
  std::string out = "Error: " + messages.front() + "\n";
  if (messages.size() == 1) return out;
  out += "\nCaused by:\n";
  if (messages.size() == 2) return out + "    " + indented(messages[1], "    ") + "\n";
  for (std::size_t i = 1; i < messages.size(); ++i) {
    char number[32];
    // Five columns, a colon and a blank make seven characters, which the seven blanks for
    // continuation lines must match. The first cause is messages[1] and gets number 0.
    std::snprintf(number, sizeof number, "%5zu: ", i - 1);
    out += number + indented(messages[i], "       ") + "\n";
  }
  return out;
}

std::optional<std::string> Error::cause() const {
  switch (kind_) {
    case Kind::Io:
    case Kind::Serialization:
    case Kind::Sqlite:
      return message_;
    default:
      return std::nullopt;
  }
}

std::string Error::os_error_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace tarnwick::core
