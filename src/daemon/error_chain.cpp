/*
 * Turns an error into a chain of messages, outermost first, and renders it as text. The from
 * overloads put the error's own message in front and its optional cause behind; context adds a
 * message ahead of those, and report takes the front as headline.
 */
#include "daemon/error_chain.h"

#include <cstdio>

namespace tarnwick::daemon {
namespace {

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

ErrorChain ErrorChain::from(const core::Error& error) {
  ErrorChain chain(error.to_string());
  if (auto cause = error.cause()) chain.messages_.push_back(*cause);
  return chain;
}

ErrorChain ErrorChain::from(const ipc::PidFileError& error) {
  ErrorChain chain(error.message);
  if (error.cause) chain.messages_.push_back(*error.cause);
  chain.service_running_ = error.service_running;
  return chain;
}

// Moving the whole object out keeps service_running_ with the messages.
ErrorChain ErrorChain::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

std::string ErrorChain::report() const {
  std::string out = "Error: " + messages_.front() + "\n";
  if (messages_.size() == 1) return out;
  out += "\nCaused by:\n";
  if (messages_.size() == 2) return out + "    " + indented(messages_[1], "    ") + "\n";
  for (std::size_t i = 1; i < messages_.size(); ++i) {
    char number[32];
    // Five digits' width plus ": " makes seven columns, matching the seven blanks below;
    // messages_[1] prints as "    0: ".
    std::snprintf(number, sizeof number, "%5zu: ", i - 1);
    out += number + indented(messages_[i], "       ") + "\n";
  }
  return out;
}

}  // namespace tarnwick::daemon
