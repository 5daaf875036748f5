/*
 * Turns the model enums into their text names and back. The parse functions try each enumerator
 * and compare its to_string result with the input, so both directions agree. When nothing matches,
 * the error's text comes from unknown_variant_message, whose list of names is written out by hand
 * at each call and has to be kept in step with the enumerators.
 */
#include "core/models.h"

namespace tarnwick::core {

std::string_view to_string(Protocol protocol) { return protocol == Protocol::Tcp ? "tcp" : "udp"; }

std::string_view to_string(ProcessType type) {
  switch (type) {
    case ProcessType::NodeJs: return "node_js";
    case ProcessType::Python: return "python";
    case ProcessType::Docker: return "docker";
    case ProcessType::Database: return "database";
    case ProcessType::WebServer: return "web_server";
    case ProcessType::System: return "system";
    case ProcessType::Unknown: return "unknown";
  }
  // Reached only when the value matches no enumerator, for instance after a cast from an integer.
  return "unknown";
}

Result<ProcessType> parse_process_type(std::string_view text) {
  // An enumerator absent from this array could be written by to_string but never parsed back.
  static constexpr ProcessType kAll[] = {ProcessType::NodeJs,    ProcessType::Python, ProcessType::Docker,
                                         ProcessType::Database,  ProcessType::WebServer,
                                         ProcessType::System,    ProcessType::Unknown};
  for (ProcessType type : kAll) {
    if (to_string(type) == text) return type;
  }
  return Error::serialization(unknown_variant_message(
      text, {"node_js", "python", "docker", "database", "web_server", "system", "unknown"}));
}

std::string_view to_string(MatchTarget target) {
  switch (target) {
    case MatchTarget::Name: return "name";
    case MatchTarget::Cmdline: return "cmdline";
    case MatchTarget::ExePath: return "exe_path";
  }
  return "name";
}

Result<MatchTarget> parse_match_target(std::string_view text) {
  for (MatchTarget target : {MatchTarget::Name, MatchTarget::Cmdline, MatchTarget::ExePath}) {
    if (to_string(target) == text) return target;
  }
  return Error::serialization(unknown_variant_message(text, {"name", "cmdline", "exe_path"}));
}

// For "x" and the names a and b the result is: unknown variant `x`, expected one of `a`, `b`.
std::string unknown_variant_message(std::string_view text, std::initializer_list<std::string_view> expected) {
  std::string message = "unknown variant `" + std::string(text) + "`, expected one of ";
  bool first = true;
  for (std::string_view name : expected) {
    if (!first) message += ", ";
    first = false;
    message += "`" + std::string(name) + "`";
  }
  return message;
}

}  // namespace tarnwick::core
